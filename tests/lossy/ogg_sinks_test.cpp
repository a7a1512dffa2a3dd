// The Ogg Vorbis and Opus sinks write their header
// pages themselves, the cover's comment from the one copy every track
// shares: the files must be the very bytes that libvorbis with libogg, and
// libopusenc, write when they are given that comment themselves. Comments
// of sizes that end the comment header just before, on and just after a
// page's last segment, and of many pages. Comments that come at the end are
// written into the room kept for them.
#include <opusenc.h>
#include <vorbis/vorbisenc.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <system_error>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/formats/formats.h"
#include "extract/formats/opus/resampler.h"
#include "extract/plan/plan.h"
#include "extract/tags/loop_tags.h"
#include "extract/tags/track_tags.h"
#include "fixed_late_comments.h"

namespace kelbo::test {
namespace {

class MemoryStream final : public SeekableOutput {
 public:
  Status append(std::span<const std::byte> more) override {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return {};
  }
  Status overwrite(int64_t byte_offset, std::span<const std::byte> data) override {
    if (byte_offset < 0 || static_cast<std::size_t>(byte_offset) + data.size() > bytes.size()) {
      return Status::write_error(std::make_error_code(std::errc::invalid_argument));
    }
    std::copy(data.begin(), data.end(), bytes.begin() + byte_offset);
    return {};
  }
  Status read_back(int64_t /*byte_offset*/, std::span<std::byte> /*buffer*/) override {
    return Status::write_error(std::make_error_code(std::errc::operation_not_supported));
  }
  std::vector<std::byte> bytes;
};

void append(std::vector<std::byte>& to, const unsigned char* bytes, long count) {
  const auto* first = reinterpret_cast<const std::byte*>(bytes);
  to.insert(to.end(), first, first + count);
}

// Track 2 with its loop tags, and a second of a chord as its audio.
const TrackPlan k_plan = plan_track(1, {.passes = 1, .fade = {}, .loop_points = true});
constexpr int k_serial = 0x6b656c00 + 2;  // the sinks' serial number of track 2
constexpr std::size_t k_frames = k_frames_per_second;
constexpr std::size_t k_chunk_frames = 16384;  // as the sinks hand them on

std::vector<int16_t> chord() {
  std::vector<int16_t> samples(2 * k_frames);
  for (std::size_t i = 0; i < k_frames; ++i) {
    const double t = static_cast<double>(i) / k_frames_per_second;
    samples[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * std::numbers::pi * 440 * t));
    samples[2 * i + 1] = static_cast<int16_t>(7000 * std::sin(2 * std::numbers::pi * 554.37 * t));
  }
  return samples;
}

// The sink's file for the chord, with `tags` and the shared `last`; with
// `late`, from the file sink, which takes them at the end, and `status`
// says how that went.
std::vector<std::byte> sink_file(OutputFormat format, const std::vector<std::string>& tags,
                                 const std::string& last, const LateComments* late = nullptr,
                                 Status* status = nullptr) {
  const FormatSinks sinks = format_info(format).sinks;
  if (sinks.empty()) {
    ADD_FAILURE() << "no sinks";
    return {};
  }
  EncoderSettings settings;
  settings.tags = tags;
  if (!last.empty()) {
    settings.picture_comment = std::make_shared<const std::string>(last);
  }
  settings.late_comments = late;
  MemoryStream stream;
  const std::unique_ptr<AudioSink> sink = late != nullptr
                                              ? sinks.make_sink(stream, settings)
                                              : sinks.make_stream_sink(stream, settings);
  EXPECT_TRUE(sink->begin(k_plan).ok());
  const std::vector<int16_t> samples = chord();
  const auto audio = std::as_bytes(std::span(samples));
  for (std::size_t at = 0; at < audio.size(); at += k_chunk_frames * k_bytes_per_frame) {
    const std::size_t bytes = std::min(k_chunk_frames * k_bytes_per_frame, audio.size() - at);
    EXPECT_TRUE(sink->computed(0, audio.subspan(at, bytes)).ok());
  }
  const Status finished = sink->finish();
  if (status != nullptr) {
    *status = finished;
  } else {
    EXPECT_TRUE(finished.ok());
  }
  return stream.bytes;
}

// What libvorbis and libogg write themselves, every comment given to them.
std::vector<std::byte> vorbis_file(const std::vector<std::string>& comments) {
  vorbis_info info;
  vorbis_comment comment;
  vorbis_dsp_state dsp;
  vorbis_block block;
  ogg_stream_state stream;
  vorbis_info_init(&info);
  vorbis_comment_init(&comment);
  EXPECT_EQ(vorbis_encode_init_vbr(&info, 2, k_frames_per_second, 0.6F), 0);
  for (const std::string& text : comments) {
    vorbis_comment_add(&comment, text.c_str());
  }
  vorbis_analysis_init(&dsp, &info);
  vorbis_block_init(&dsp, &block);
  ogg_stream_init(&stream, k_serial);
  std::vector<std::byte> file;
  ogg_page page;
  const auto write = [&](bool flush) {
    while ((flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) != 0) {
      append(file, page.header, page.header_len);
      append(file, page.body, page.body_len);
    }
  };
  ogg_packet headers[3];
  vorbis_analysis_headerout(&dsp, &comment, &headers[0], &headers[1], &headers[2]);
  for (ogg_packet& header : headers) {
    ogg_stream_packetin(&stream, &header);
  }
  write(true);
  const auto analyse = [&] {
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
      vorbis_analysis(&block, nullptr);
      vorbis_bitrate_addblock(&block);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
        ogg_stream_packetin(&stream, &packet);
        write(false);
      }
    }
  };
  const std::vector<int16_t> samples = chord();
  for (std::size_t first = 0; first < k_frames; first += k_chunk_frames) {
    const std::size_t count = std::min(k_chunk_frames, k_frames - first);
    float** channels = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
    for (std::size_t i = 0; i < count; ++i) {
      channels[0][i] = static_cast<float>(samples[2 * (first + i)]) / 32768.0F;
      channels[1][i] = static_cast<float>(samples[2 * (first + i) + 1]) / 32768.0F;
    }
    vorbis_analysis_wrote(&dsp, static_cast<int>(count));
    analyse();
  }
  vorbis_analysis_wrote(&dsp, 0);
  analyse();
  ogg_stream_clear(&stream);
  vorbis_block_clear(&block);
  vorbis_dsp_clear(&dsp);
  vorbis_comment_clear(&comment);
  vorbis_info_clear(&info);
  return file;
}

// What libopusenc writes itself, every comment given to it, from the audio
// the sink hands it: the chord at 48 kHz from the sink's resampler. The
// identification header then says the input's rate, 44,100 Hz, as the
// sink's does, with the page's checksum as libogg computes it.
std::vector<std::byte> opus_file(const std::vector<std::string>& comments) {
  OggOpusComments* opus_comments = ope_comments_create();
  for (const std::string& text : comments) {
    EXPECT_EQ(ope_comments_add_string(opus_comments, text.c_str()), OPE_OK);
  }
  std::vector<std::byte> file;
  const OpusEncCallbacks callbacks = {
      [](void* user_data, const unsigned char* bytes, opus_int32 count) {
        append(*static_cast<std::vector<std::byte>*>(user_data), bytes, count);
        return 0;
      },
      [](void* /*user_data*/) { return 0; }};
  int error = OPE_OK;
  OggOpusEnc* encoder =
      ope_encoder_create_callbacks(&callbacks, &file, opus_comments, 48'000, 2, 0, &error);
  EXPECT_EQ(error, OPE_OK);
  EXPECT_EQ(ope_encoder_ctl(encoder, OPUS_SET_BITRATE(160'000)), OPE_OK);
  EXPECT_EQ(ope_encoder_ctl(encoder, OPUS_SET_VBR(1)), OPE_OK);
  EXPECT_EQ(ope_encoder_ctl(encoder, OPUS_SET_VBR_CONSTRAINT(0)), OPE_OK);
  EXPECT_EQ(ope_encoder_ctl(encoder, OPE_SET_SERIALNO(k_serial)), OPE_OK);
  const std::vector<int16_t> samples = chord();
  const auto audio = std::as_bytes(std::span(samples));
  auto resampler = std::make_unique<Resampler48k>();
  std::vector<float> resampled(2 * Resampler48k::k_max_output_frames);
  const auto write = [&](std::size_t frames) {
    EXPECT_EQ(ope_encoder_write_float(encoder, resampled.data(), static_cast<int>(frames)), OPE_OK);
  };
  constexpr std::size_t k_block_bytes = Resampler48k::k_max_input_frames * k_bytes_per_frame;
  for (std::size_t at = 0; at < audio.size(); at += k_block_bytes) {
    write(resampler->resample(audio.subspan(at, std::min(k_block_bytes, audio.size() - at)),
                              resampled));
  }
  write(resampler->finish(resampled));
  EXPECT_EQ(ope_encoder_drain(encoder), OPE_OK);
  ope_encoder_destroy(encoder);
  ope_comments_destroy(opus_comments);
  // The first page: its header, one segment, the 19 bytes of "OpusHead",
  // whose input rate is at 12.
  constexpr std::size_t k_head_at = 28;
  const uint32_t rate = k_frames_per_second;
  for (std::size_t i = 0; i < 4; ++i) {
    file[k_head_at + 12 + i] = static_cast<std::byte>(rate >> (8 * i) & 0xFFU);
  }
  ogg_page page{reinterpret_cast<unsigned char*>(file.data()), static_cast<long>(k_head_at),
                reinterpret_cast<unsigned char*>(file.data()) + k_head_at, 19};
  ogg_page_checksum_set(&page);
  return file;
}

// The bytes of the comment header the library writes for `comments`, as it
// stands before any padding or framing bit: the magic, the vendor string
// (read from `file`'s second page, where the header starts), the count and
// the comments.
std::size_t comment_list_bytes(const std::vector<std::byte>& file, std::size_t magic_bytes,
                               const std::vector<std::string>& comments) {
  // Past the first page (27 bytes and its segment table, then the body).
  std::size_t first_page = 27 + std::to_integer<std::size_t>(file[26]);
  for (std::size_t i = 0; i < std::to_integer<std::size_t>(file[26]); ++i) {
    first_page += std::to_integer<std::size_t>(file[27 + i]);
  }
  const std::size_t body = first_page + 27 + std::to_integer<std::size_t>(file[first_page + 26]);
  uint32_t vendor_bytes = 0;
  std::memcpy(&vendor_bytes, &file[body + magic_bytes], 4);
  std::size_t bytes = magic_bytes + 4 + vendor_bytes + 4;
  for (const std::string& text : comments) {
    bytes += 4 + text.size();
  }
  return bytes;
}

struct Library {
  OutputFormat format;
  std::vector<std::byte> (*file)(const std::vector<std::string>&);
  std::size_t magic_bytes;  // packet type 3 and "vorbis"; "OpusTags"
  // What the comment header holds after its comments: the framing bit; for
  // Opus the padding, 512 zeros and as many more as end the header on a
  // segment of 254 bytes, to be reckoned from the total.
  std::size_t tail_bytes;
  bool padded;
};

TEST(OggSinks, WriteTheBytesTheCodecLibrariesWriteWithTheLastCommentGivenToThem) {
  const std::vector<std::string> tags = {"ARTIST=Someone", "REPLAYGAIN_TRACK_GAIN=-1.00 dB"};
  const Library libraries[] = {{OutputFormat::ogg, vorbis_file, 7, 1, false},
                               {OutputFormat::opus, opus_file, 8, 0, true}};
  for (const Library& library : libraries) {
    SCOPED_TRACE(format_info(library.format).name);
    std::vector<std::string> comments = track_comments(
        k_plan,
        library.format == OutputFormat::opus ? LoopTagUnits::opus_samples : LoopTagUnits::frames,
        tags);
    // The header's bytes before the cover's comment, its length included.
    const std::size_t before =
        comment_list_bytes(library.file(comments), library.magic_bytes, comments) + 4 +
        library.tail_bytes;
    constexpr std::size_t k_page_body_bytes = std::size_t{255} * 255;
    struct Case {
      const char* name;
      // The comment header's, with the last comment (for Opus, the next
      // length that its padding gives); 0: no last comment.
      std::size_t header_bytes;
    } const cases[] = {
        {"no last comment", 0},
        {"a short one", before + 700},
        // Vorbis: the header's segments fill the page, and the codebooks
        // start the next; one byte more and the next page starts with its
        // last, empty segment. Opus: one page of 255 segments, and two.
        {"one page exactly", k_page_body_bytes - 1},
        {"a page and an empty segment", k_page_body_bytes},
        {"a page and a segment", k_page_body_bytes + 254},
        // Vorbis: the codebooks begin on the header's last page and go on,
        // from their first segment alone, and from a few.
        {"the codebooks' first segment ends a page", 253 * 255 + 100},
        {"the codebooks across pages", 250 * 255 + 7},
        {"many pages", 23 * k_page_body_bytes + 12'345},
    };
    for (const Case& c : cases) {
      // Opus pads a header of U bytes to 255 k - 1 bytes, where k is
      // (U + 512 + 255) / 255: the least and the most U that give a length.
      for (const std::size_t short_by :
           library.padded ? std::vector<std::size_t>{766, 512} : std::vector<std::size_t>{0}) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(short_by) +
                     " bytes short of the padded length");
        std::string last;
        if (c.header_bytes > 0) {
          const std::size_t header =
              library.padded ? c.header_bytes / 255 * 255 + 254 : c.header_bytes;
          ASSERT_GT(header - short_by, before + 23);
          last = "METADATA_BLOCK_PICTURE=" + std::string(header - short_by - before - 23, 'Q');
        }
        std::vector<std::string> all = comments;
        if (!last.empty()) {
          all.push_back(last);
        }
        const std::vector<std::byte> expected = library.file(all);
        const std::vector<std::byte> written = sink_file(library.format, tags, last);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the bytes differ";
      }
    }
  }
}

// Late comments in exactly the room kept for them give the very bytes the
// libraries write when given every comment at the start; the header is
// written again over pages of its own and the codebooks' (the cover's
// comment takes several). (What a file with room to spare carries is the
// tool's test with the readers, lossy_formats_test.cpp.)
TEST(OggSinks, FillInLateCommentsAtTheEndWithinTheRoomTheyKept) {
  const std::vector<std::string> tags = {"ARTIST=Someone"};
  const std::vector<std::string> late = {"REPLAYGAIN_TRACK_GAIN=-7.89 dB", "LATE=1"};
  const std::string last = "METADATA_BLOCK_PICTURE=" + std::string(200'000, 'Q');
  const std::size_t bytes = comment_bytes(late);
  const Library libraries[] = {{OutputFormat::ogg, vorbis_file, 7, 1, false},
                               {OutputFormat::opus, opus_file, 8, 0, true}};
  for (const Library& library : libraries) {
    SCOPED_TRACE(format_info(library.format).name);
    std::vector<std::string> all = track_comments(
        k_plan,
        library.format == OutputFormat::opus ? LoopTagUnits::opus_samples : LoopTagUnits::frames,
        tags);
    all.insert(all.end(), late.begin(), late.end());
    all.push_back(last);
    const std::vector<std::byte> expected = library.file(all);
    for (const LateCommentsCase& c : late_comments_cases(bytes)) {
      SCOPED_TRACE(c.name);
      const FixedLateComments comments(c.room, late, c.status);
      Status status;
      const std::vector<std::byte> written =
          sink_file(library.format, tags, last, &comments, &status);
      EXPECT_EQ(status.failure, c.expected);
      if (c.room == bytes && c.expected == Failure::none) {
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << "the bytes differ";
      }
    }
  }
}

}  // namespace
}  // namespace kelbo::test

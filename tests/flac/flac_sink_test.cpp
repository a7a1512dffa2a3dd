// The FLAC sink end to end in memory: every setting's stream decodes
// (through libFLAC, MD5 checked) to exactly the audio of the WAV sink, with
// the tags, foreign metadata, seek table and STREAMINFO to match, and
// libFLAC seeks to any sample exactly.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "extract/formats/flac/flac_sink.h"
#include "extract/formats/flac/frame.h"
#include "extract/formats/flac/stream_writer.h"
#include "extract/formats/wav/wav_header.h"
#include "extract/plan/track_table.h"
#include "extract/render.h"
#include "fixed_late_comments.h"
#include "flac_test_support.h"
#include "test_support.h"

namespace kelbo {
namespace {

// Track 7 (index 6) is the shortest: 70 s, a 66 s loop body.
constexpr int k_track = 6;

// Offsets of the loop start and loop end fields in the sampler chunk: its
// header (8), 36 bytes of fields, the loop's cue id and type (8).
constexpr std::size_t k_smpl_loop_start_at = 8 + 36 + 8;
constexpr std::size_t k_smpl_loop_end_at = k_smpl_loop_start_at + 4;

// A metadata block's type and payload.
struct Block {
  unsigned type;
  std::span<const std::byte> payload;
};

// The metadata blocks after the marker, to the one marked last.
std::vector<Block> metadata_blocks(std::span<const std::byte> flac) {
  std::vector<Block> blocks;
  std::size_t at = 4;
  for (bool last = false; !last;) {
    const auto flags = std::to_integer<unsigned>(flac[at]);
    const std::size_t length = std::to_integer<std::size_t>(flac[at + 1]) << 16U |
                               std::to_integer<std::size_t>(flac[at + 2]) << 8U |
                               std::to_integer<std::size_t>(flac[at + 3]);
    blocks.push_back({flags & 0x7FU, flac.subspan(at + 4, length)});
    at += 4 + length;
    last = (flags & 0x80U) != 0;
  }
  return blocks;
}

// Where the frames start: after the marker and every metadata block.
std::size_t first_frame_offset(const std::vector<std::byte>& flac) {
  const std::span<const std::byte> last = metadata_blocks(flac).back().payload;
  return static_cast<std::size_t>(last.data() + last.size() - flac.data());
}

// With `settings`, whose block size (0: the sink's choice, one of
// k_block_sizes) every block but the last has.
void expect_matches_wav(const TrackPlan& plan, ArchiveSource& archive,
                        const flac::EncoderSettings& settings = {}) {
  const test::Rendered wav = test::render_to_memory(plan, archive, test::Format::wav);
  const test::Rendered flac =
      test::render_to_memory(plan, archive, test::Format::flac, WavForm::riff, settings);
  ASSERT_TRUE(wav.result.status.ok());
  ASSERT_TRUE(flac.result.status.ok());
  EXPECT_EQ(flac.result.missing_bytes, wav.result.missing_bytes);

  const test::Decoded decoded = test::decode_flac(flac.bytes);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  const auto data_bytes = static_cast<std::size_t>(plan.data_bytes);
  ASSERT_EQ(decoded.audio.size(), data_bytes);
  EXPECT_TRUE(std::equal(decoded.audio.begin(), decoded.audio.end(),
                         wav.bytes.begin() + k_wav_header_bytes))
      << "decoded audio differs from the WAV audio";
  EXPECT_EQ(decoded.total_frames, static_cast<uint64_t>(plan.total_frames));

  // A fixed block size: every block has the stream's one block size but
  // the last, which has the rest, and STREAMINFO says so.
  ASSERT_FALSE(decoded.block_frames.empty());
  const unsigned size = decoded.min_block_frames;
  if (settings.block_frames > 0) {
    EXPECT_EQ(size, static_cast<unsigned>(settings.block_frames));
  } else {
    EXPECT_NE(std::find(flac::k_block_sizes.begin(), flac::k_block_sizes.end(), size),
              flac::k_block_sizes.end());
  }
  ASSERT_GT(size, 0U);
  const std::size_t blocks = decoded.block_frames.size();
  EXPECT_EQ(blocks, (decoded.total_frames + size - 1) / size);
  EXPECT_EQ(std::count(decoded.block_frames.begin(), decoded.block_frames.end() - 1, size),
            static_cast<std::ptrdiff_t>(blocks - 1));
  EXPECT_EQ(decoded.block_frames.back(), decoded.total_frames - (blocks - 1) * size);
  EXPECT_EQ(decoded.max_block_frames, size);
  EXPECT_GT(decoded.min_frame_bytes, 0U);
  EXPECT_LE(decoded.min_frame_bytes, decoded.max_frame_bytes);

  // Metadata in order: STREAMINFO, VORBIS_COMMENT, the WAV chunks when a
  // loop is described, SEEKTABLE.
  std::vector<int> expected_types = {0, 4};
  if (plan.loop) {
    expected_types.insert(expected_types.end(), {2, 2, 2, 2});
  }
  expected_types.push_back(3);
  EXPECT_EQ(decoded.metadata_types, expected_types);

  // Tags: the loop first, checked against the WAV file's sampler chunk.
  EXPECT_EQ(decoded.vendor, "kelbo2wav");
  std::vector<std::string> expected_comments;
  if (plan.loop) {
    ASSERT_EQ(wav.bytes.size(), k_wav_header_bytes + data_bytes + k_smpl_chunk_bytes);
    const std::size_t smpl = k_wav_header_bytes + data_bytes;
    const uint32_t start = test::u32_at(wav.bytes, smpl + k_smpl_loop_start_at);
    const uint32_t end = test::u32_at(wav.bytes, smpl + k_smpl_loop_end_at);
    expected_comments = {"LOOPSTART=" + std::to_string(start),
                         "LOOPLENGTH=" + std::to_string(end - start + 1)};
  }
  expected_comments.insert(expected_comments.end(), {"TRACKNUMBER=7", "TRACKTOTAL=7"});
  EXPECT_EQ(decoded.comments, expected_comments);
  // Some game engines read only the first 255 characters of the block.
  EXPECT_LT(decoded.vorbis_comment_bytes, 255U);

  // The foreign metadata is the WAV file's bytes around its audio.
  std::vector<std::byte> riff;
  for (const std::vector<std::byte>& block : decoded.riff_blocks) {
    riff.insert(riff.end(), block.begin(), block.end());
  }
  std::vector<std::byte> wav_outside_audio;
  if (plan.loop) {
    wav_outside_audio.assign(wav.bytes.begin(), wav.bytes.begin() + k_wav_header_bytes);
    wav_outside_audio.insert(
        wav_outside_audio.end(),
        wav.bytes.begin() + static_cast<std::ptrdiff_t>(k_wav_header_bytes + data_bytes),
        wav.bytes.end());
  }
  EXPECT_TRUE(riff == wav_outside_audio);

  // Seek table: a point every 10 s, each naming the frame that holds its
  // target, found at its offset by this test's own header parser.
  const std::size_t frames_at = first_frame_offset(flac.bytes);
  const auto interval = uint64_t{441'000};
  ASSERT_EQ(decoded.seek_points.size(), (decoded.total_frames + interval - 1) / interval);
  for (std::size_t i = 0; i < decoded.seek_points.size(); ++i) {
    SCOPED_TRACE("seek point " + std::to_string(i));
    const test::Decoded::Point& point = decoded.seek_points[i];
    EXPECT_LE(point.sample, i * interval);
    EXPECT_GT(point.sample + point.frame_count, i * interval);
    const std::optional<test::FrameHeader> header = test::parse_frame_header(
        std::span<const std::byte>(flac.bytes).subspan(frames_at + point.byte_offset));
    ASSERT_TRUE(header.has_value());
    EXPECT_TRUE(header->fixed_block_size);
    EXPECT_EQ(header->number * size, point.sample);
    EXPECT_EQ(header->block_frames, point.frame_count);
  }
}

TEST(FlacSink, DecodesToTheWavAudioWithMatchingMetadata) {
  struct Case {
    const char* name;
    RenderSettings settings;
  } const cases[] = {
      {"two passes", {2, {}, false}},
      {"two passes, loop points", {2, {}, true}},
      {"tail fade, exponential, loop points",
       {2, {FadeMode::tail, 5, FadeCurve::exponential}, true}},
      {"tail fade, linear, three passes", {3, {FadeMode::tail, 7, FadeCurve::linear}, false}},
      {"extension, mixed, loop points", {2, {FadeMode::extension, 4, FadeCurve::mixed}, true}},
      {"extension, raised cosine, one pass",
       {1, {FadeMode::extension, 3, FadeCurve::raised_cosine}, false}},
      // One pass with a tail fade leaves no whole loop: no loop tags.
      {"one pass, tail fade, loop points asked for",
       {1, {FadeMode::tail, 30, FadeCurve::raised_cosine}, true}},
      // Lengths: inside the intro, and ten minutes with the fade over a seam
      // (track 7's loop body is 2,916,480 frames, its intro 188,032).
      {"a length inside the intro", {2, {}, true, LoopTagStyle::length, PlanPart::whole, 1234}},
      {"ten minutes, tail fade over a seam",
       {2,
        {FadeMode::tail, 9, FadeCurve::mixed},
        true,
        LoopTagStyle::length,
        PlanPart::whole,
        188'032 + 9 * 2'916'480 + 4 * 44'100}},
  };
  test::SyntheticArchive archive(k_archive_bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackPlan plan = plan_track(k_track, c.settings);
    expect_matches_wav(plan, archive);
  }
}

// The foreign metadata of a loop whose WAV file passes the RIFF sizes is
// that of the RF64 file the WAV sink writes, as it is where RF64 is asked
// for; short of the limit it is the RIFF file's. Only the metadata is
// written, ahead of any audio.
TEST(FlacSink, ForeignMetadataIsThatOfAnRf64FilePastTheRiffSizes) {
  struct Case {
    const char* name;
    int64_t data_bytes;
    WavForm at_least;
    const char* form_tag;
  } const cases[] = {
      // With the 68-byte sampler chunk, the last whole frames that fit and one frame more.
      {"just fits", 4'294'967'188, WavForm::riff, "RIFF"},
      {"a frame over", 4'294'967'192, WavForm::riff, "RF64"},
      {"24 hours", 15'240'960'000, WavForm::riff, "RF64"},
      {"RF64 asked for", 24'211'200, WavForm::rf64, "RF64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackPlan plan;
    plan.data_bytes = c.data_bytes;
    plan.total_frames = c.data_bytes / k_bytes_per_frame;
    plan.loop = LoopPoints{100, static_cast<uint32_t>(plan.total_frames - 1)};
    test::MemoryOutput output;
    flac::StreamWriter writer(output, c.at_least);
    ASSERT_TRUE(writer.begin(plan).ok());

    const WavHeader header(c.data_bytes, int64_t{k_smpl_chunk_bytes}, c.at_least);
    std::array<std::byte, k_smpl_chunk_bytes> smpl{};
    write_smpl_chunk(smpl, *plan.loop);
    std::vector<std::span<const std::byte>> expected = header.chunks();
    expected.emplace_back(smpl);
    std::vector<std::span<const std::byte>> stored;
    for (const Block& block : metadata_blocks(output.bytes())) {
      if (block.type == 2 && std::memcmp(block.payload.data(), "riff", 4) == 0) {
        stored.push_back(block.payload.subspan(4));
      }
    }
    ASSERT_EQ(stored.size(), expected.size());
    EXPECT_EQ(std::memcmp(stored[0].data(), c.form_tag, 4), 0);
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_TRUE(
          std::equal(stored[i].begin(), stored[i].end(), expected[i].begin(), expected[i].end()))
          << "block " << i;
    }
  }
}

// Track 7's plan with its loop body cut to its first `loop_frames` frames
// (no tail fade, no loop points): as a track of that loop would be planned.
TrackPlan with_loop_frames(TrackPlan plan, int64_t loop_frames) {
  plan.loop_frames = loop_frames;
  for (Span& span :
       std::span<Span>(plan.span_storage).first(static_cast<std::size_t>(plan.span_count))) {
    if (span.kind == SpanKind::loop_pass) {
      span.to_byte = span.from_byte + loop_frames * k_bytes_per_frame;
    }
  }
  plan.data_bytes = 0;
  for (const Span& span : plan.spans()) {  // the counted passes too
    plan.data_bytes += span.byte_count();
  }
  plan.total_frames = plan.data_bytes / k_bytes_per_frame;
  return plan;
}

TEST(FlacSink, ReusesFramesExactlyWhereAPassStartsOnTheFirstPassesBlockBoundaries) {
  // Track 7's intro is 188,032 frames, 3,712 past a block boundary of 4096
  // and of 4608.
  struct Case {
    const char* name;
    int64_t loop_blocks;    // whole blocks of the loop; 0: track 7's own loop
    int64_t loop_quarters;  // and quarter blocks over
    RenderSettings settings;
    bool reuses;
  } const cases[] = {
      {"a loop of whole blocks, three passes", 64, 0, {3, {}, false}, true},
      {"a loop of whole blocks, extension fade",
       64,
       0,
       {2, {FadeMode::extension, 3, FadeCurve::linear}, false},
       true},
      {"half a block over: the third pass is on a boundary", 64, 2, {3, {}, false}, true},
      {"half a block over: two passes", 64, 2, {2, {}, false}, false},
      {"a quarter block over: four passes", 64, 1, {4, {}, false}, false},
      {"a quarter block over: five passes", 64, 1, {5, {}, false}, true},
      {"one pass", 64, 0, {1, {FadeMode::extension, 3, FadeCurve::linear}, false}, false},
      // Its 2,916,480 frames are 128 past a boundary of 4096 (every 32nd
      // pass would be on one) and 4,224 past one of 4608 (every 12th).
      {"track 7, ten passes", 0, 0, {10, {}, false}, false},
  };
  test::SyntheticArchive archive(k_archive_bytes);
  for (const int block_frames : {4096, 4608}) {
    flac::EncoderSettings settings;
    settings.block_frames = block_frames;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_frames));
      const TrackPlan planned = plan_track(k_track, c.settings);
      const TrackPlan plan =
          c.loop_blocks == 0
              ? planned
              : with_loop_frames(planned, (c.loop_blocks * 4 + c.loop_quarters) * block_frames / 4);
      expect_matches_wav(plan, archive, settings);
      const test::Rendered flac =
          test::render_to_memory(plan, archive, test::Format::flac, WavForm::riff, settings);
      EXPECT_EQ(flac.read_back_calls > 0, c.reuses);
    }
  }
}

TEST(FlacSink, StreamsShorterThanABlockOrEndingOnABoundaryKeepTheOneBlockSize) {
  // Track 7's intro alone, cut to a length: one short block, exactly one
  // block, and a whole number of blocks.
  const int64_t lengths[] = {1, 1000, 4096, int64_t{3} * 4096};
  test::SyntheticArchive archive(k_archive_bytes);
  for (const int64_t frames : lengths) {
    SCOPED_TRACE(std::to_string(frames) + " frames");
    TrackPlan plan = plan_track(k_track, {1, {}, false});
    plan.span_count = 1;
    plan.span_storage[0].to_byte = plan.span_storage[0].from_byte + frames * k_bytes_per_frame;
    plan.data_bytes = frames * k_bytes_per_frame;
    plan.total_frames = frames;
    expect_matches_wav(plan, archive);
  }
}

TEST(FlacSink, LibflacSeeksToTheExactSampleThousandsOfTimes) {
  test::SyntheticArchive archive(k_archive_bytes);
  const TrackPlan plan = plan_track(k_track, {2, {FadeMode::tail, 5, FadeCurve::linear}, true});
  const test::Rendered wav = test::render_to_memory(plan, archive, test::Format::wav);
  const test::Rendered flac = test::render_to_memory(plan, archive, test::Format::flac);
  const auto total = static_cast<uint64_t>(plan.total_frames);
  // The ends, both sides of block boundaries and seek points, the loop
  // start, then random frames.
  std::vector<uint64_t> targets = {0,
                                   1,
                                   4095,
                                   4096,
                                   4097,
                                   441'000,
                                   441'001,
                                   static_cast<uint64_t>(plan.intro_frames),
                                   total - 4096,
                                   total - 1};
  std::mt19937_64 random(20);
  while (targets.size() < 3000) {
    targets.push_back(random() % total);
  }
  constexpr std::size_t k_frames = 300;
  const std::vector<std::vector<std::byte>> read = test::seek_flac(flac.bytes, targets, k_frames);
  ASSERT_EQ(read.size(), targets.size());
  int wrong = 0;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::size_t expected_frames = std::min<uint64_t>(k_frames, total - targets[i]);
    const auto from =
        wav.bytes.begin() + static_cast<std::ptrdiff_t>(k_wav_header_bytes + targets[i] * 4);
    if (read[i].size() != expected_frames * 4 ||
        !std::equal(read[i].begin(), read[i].end(), from)) {
      ++wrong;
      ADD_FAILURE() << "seek to frame " << targets[i] << ": " << read[i].size() / 4 << " frames";
    }
    if (wrong > 5) {
      break;
    }
  }
}

TEST(FlacSink, ArchiveEndingInsideTheLoopBodyGivesSilenceAsTheWavSinkDoes) {
  // The archive stops 20 s into track 7's loop body; every pass reads past it.
  const TrackEntry& track = k_track_table[k_track];
  test::SyntheticArchive archive(track.loop + int64_t{20} * k_bytes_per_second + 6);
  const TrackPlan plan = plan_track(k_track, {3, {FadeMode::tail, 5, FadeCurve::linear}, true});
  expect_matches_wav(plan, archive);
  const test::Rendered flac = test::render_to_memory(plan, archive, test::Format::flac);
  EXPECT_GT(flac.result.missing_bytes, 0);
}

TEST(FlacSink, ReportsAnOutputItCannotUse) {
  test::SyntheticArchive archive(k_archive_bytes);
  // Three passes of a loop of whole blocks: the later passes reuse the
  // first's frames. The intro and the first pass take under half the stream.
  flac::EncoderSettings settings;
  settings.block_frames = 4096;
  const TrackPlan plan = with_loop_frames(plan_track(k_track, {3, {}, false}), int64_t{64} * 4096);
  const std::size_t stream_bytes =
      test::render_to_memory(plan, archive, test::Format::flac, WavForm::riff, settings)
          .bytes.size();
  std::vector<std::byte> scratch(k_piece_bytes);
  struct Case {
    const char* name;
    std::size_t byte_limit;
    bool seekable;
    bool readable;
  } const cases[] = {
      {"cannot overwrite the header", SIZE_MAX, false, true},
      {"full after the metadata", 4096, true, true},
      {"full in the second pass", stream_bytes * 3 / 5, true, true},
      {"cannot read back the first pass", SIZE_MAX, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MemoryOutput output(c.seekable, c.byte_limit, c.readable);
    const std::unique_ptr<AudioSink> sink = flac::make_flac_sink(output, settings);
    const CopyResult result = render_track(plan, archive, *sink, {scratch, {}});
    EXPECT_EQ(result.status.failure, Failure::write);
    EXPECT_LE(output.bytes().size(), c.byte_limit);
  }
}

TEST(FlacSink, FillsInLateCommentsAfterTheTagsWithinTheRoomItKept) {
  test::SyntheticArchive archive(k_archive_bytes);
  const TrackPlan plan = plan_track(k_track, {1, {FadeMode::tail, 5, FadeCurve::linear}, false});
  const std::vector<std::string> late = {"REPLAYGAIN_TRACK_GAIN=-7.89 dB", "LATE=1"};
  const std::size_t late_bytes = (4 + late[0].size()) + (4 + late[1].size());
  const std::vector<std::byte> plain =
      test::render_to_memory(plan, archive, test::Format::flac).bytes;
  const test::Decoded without = test::decode_flac(plain);
  ASSERT_TRUE(without.ok) << without.error;
  std::vector<std::byte> scratch(k_piece_bytes);
  for (const test::LateCommentsCase& c : test::late_comments_cases(late_bytes)) {
    SCOPED_TRACE(c.name);
    const test::FixedLateComments comments(c.room, late, c.status);
    test::MemoryOutput output;
    const std::unique_ptr<AudioSink> sink =
        flac::make_flac_sink(output, flac::EncoderSettings{}, {"ALBUM=Kelbo"}, nullptr, &comments);
    const CopyResult result = render_track(plan, archive, *sink, {scratch, {}});
    EXPECT_EQ(result.status.failure, c.expected);
    if (c.expected != Failure::none) {
      continue;
    }
    const test::Decoded decoded = test::decode_flac(output.bytes());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.audio, without.audio);
    EXPECT_EQ(decoded.metadata_types, (std::vector<int>{0, 4, 1, 3}));
    std::vector<std::string> expected = without.comments;
    expected.emplace_back("ALBUM=Kelbo");
    expected.insert(expected.end(), late.begin(), late.end());
    EXPECT_EQ(decoded.comments, expected);
    // The padding takes what the comments left of the room, its header
    // included: the frames start where the room ended.
    EXPECT_EQ(
        first_frame_offset(output.bytes()),
        first_frame_offset(plain) + 4 + (4 + std::string_view("ALBUM=Kelbo").size()) + c.room);
  }
}

}  // namespace
}  // namespace kelbo

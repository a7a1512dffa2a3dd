#include "extract/formats/vorbis/vorbis_sink.h"

#include <vorbis/vorbisenc.h>

#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/base/memory_reserve.h"
#include "extract/formats/ogg/ogg_comment_header.h"
#include "extract/formats/ogg/ogg_pages.h"
#include "extract/sink/pcm_sink.h"
#include "extract/tags/loop_tags.h"

namespace kelbo {
namespace {

// The Ogg stream's serial number: fixed per track, so that the same
// settings give the same bytes.
constexpr int k_serial_base = 0x6b656c00;  // "kel" and the track number

// The comment header's packet type and "vorbis", before the vendor string.
constexpr std::size_t k_comment_magic_bytes = 1 + 6;

// Frames handed to the analysis at once: the scratch buffer's worth.
constexpr std::size_t k_frames_per_write = k_scratch_bytes / k_bytes_per_frame;

Status encoder_error() { return Status::write_error(std::make_error_code(std::errc::io_error)); }

// libvorbis checks none of its allocations, and libogg reports only some:
// every call into them is made with the sink's memory reserve lent to them
// (memory_reserve.h). What they do report of a failed allocation (libogg's
// -1, a packet libvorbis gives without its bytes) is the track's running out
// of memory too.
class VorbisSink final : public PcmSink {
 public:
  // `file` and `late_comments` are set together: the output as one that
  // can be overwritten, and the comments it takes at the end.
  VorbisSink(ByteOutput& output, int32_t quality, std::vector<std::string> tags,
             std::shared_ptr<const std::string> last_comment, SeekableOutput* file = nullptr,
             const LateComments* late_comments = nullptr)
      : output_(output),
        quality_(quality),
        tags_(std::move(tags)),
        last_comment_(std::move(last_comment)),
        file_(file),
        late_comments_(late_comments) {}

  // Clearing only frees.
  ~VorbisSink() override {
    if (stream_ready_) {
      ogg_stream_clear(&stream_);
    }
    if (analysis_ready_) {
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
    }
    if (info_ready_) {
      vorbis_comment_clear(&comments_);
      vorbis_info_clear(&info_);
    }
  }
  VorbisSink(const VorbisSink&) = delete;
  VorbisSink& operator=(const VorbisSink&) = delete;

  Status begin(const TrackPlan& plan) override {
    const std::vector<std::string> comments = track_comments(plan, LoopTagUnits::frames, tags_);
    return reserve_.lend([&] { return start(plan, comments); });
  }

  Status finish() override {
    // An end of input marks the last packet, whose granule position is the
    // count of frames submitted: decoders trim the last block to it.
    if (Status status = reserve_.lend([&] {
          vorbis_analysis_wrote(&dsp_, 0);
          return analyse();
        });
        !status.ok()) {
      return status;
    }
    return file_ != nullptr && header_ ? header_->complete(*file_) : Status{};
  }

 protected:
  Status encode(std::span<const std::byte> frames) override {
    const std::size_t frame_count = frames.size() / k_bytes_per_frame;
    for (std::size_t first = 0; first < frame_count; first += k_frames_per_write) {
      const std::size_t count = std::min(k_frames_per_write, frame_count - first);
      if (Status status = reserve_.lend([&] {
            float** channels = vorbis_analysis_buffer(&dsp_, static_cast<int>(count));
            for (std::size_t i = 0; i < count; ++i) {
              const std::size_t sample = 2 * (first + i);
              channels[0][i] = static_cast<float>(sample_at(frames, sample)) / 32768.0F;
              channels[1][i] = static_cast<float>(sample_at(frames, sample + 1)) / 32768.0F;
            }
            vorbis_analysis_wrote(&dsp_, static_cast<int>(count));
            return analyse();
          });
          !status.ok()) {
        return status;
      }
    }
    return {};
  }

 private:
  enum class Pages { ready, flush };

  // Sets the encoder up and writes the headers.
  Status start(const TrackPlan& plan, const std::vector<std::string>& comments) {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comments_);
    info_ready_ = true;
    // libvorbisenc's scale runs from -0.1 to 1.0 for qualities -1 to 10.
    if (vorbis_encode_init_vbr(&info_, k_channel_count, k_frames_per_second,
                               static_cast<float>(quality_) / 10.0F) != 0) {
      return encoder_error();
    }
    for (const std::string& comment : comments) {
      vorbis_comment_add(&comments_, comment.c_str());
    }
    if (vorbis_analysis_init(&dsp_, &info_) != 0) {
      return encoder_error();
    }
    vorbis_block_init(&dsp_, &block_);
    analysis_ready_ = true;
    const int serial = k_serial_base + plan.track_index + 1;
    stream_ready_ = true;
    if (ogg_stream_init(&stream_, serial) != 0) {
      return Status::no_memory();
    }

    ogg_packet identification;
    ogg_packet comment;
    ogg_packet codebooks;
    if (vorbis_analysis_headerout(&dsp_, &comments_, &identification, &comment, &codebooks) != 0) {
      return encoder_error();
    }
    // The identification header alone on the stream's first page.
    if (Status status = packet_in(identification); !status.ok()) {
      return status;
    }
    if (Status status = write_pages(Pages::flush); !status.ok()) {
      return status;
    }
    return write_headers(static_cast<uint32_t>(serial), comment, codebooks);
  }

  // A packet into the stream. libvorbis gives one without its bytes where
  // it lost them for want of memory (no Vorbis packet is empty); libogg says
  // -1 where it could not grow its buffers.
  Status packet_in(ogg_packet& packet) {
    if (packet.packet == nullptr || packet.bytes <= 0 ||
        ogg_stream_packetin(&stream_, &packet) != 0) {
      return Status::no_memory();
    }
    return {};
  }

  // Encodes every block the analysis has ready and writes the pages they fill.
  Status analyse() {
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
      if (vorbis_analysis(&block_, nullptr) != 0 || vorbis_bitrate_addblock(&block_) != 0) {
        return encoder_error();
      }
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
        if (Status status = packet_in(packet); !status.ok()) {
          return status;
        }
        if (Status status = write_pages(Pages::ready); !status.ok()) {
          return status;
        }
      }
    }
    return {};
  }

  // The comment header, libvorbis's with the late and the last comments
  // added, and the codebooks, on the pages after the first; the audio starts
  // on a page of its own, whose number libogg takes from its public state.
  Status write_headers(uint32_t serial, const ogg_packet& comment, const ogg_packet& codebooks) {
    if (comment.packet == nullptr || comment.bytes <= 0 || codebooks.packet == nullptr ||
        codebooks.bytes <= 0) {
      return Status::no_memory();
    }
    const std::span<const std::byte> comment_bytes = packet_bytes(comment);
    const std::span<const std::byte> codebook_bytes = packet_bytes(codebooks);
    header_.emplace(std::vector(comment_bytes.begin(), comment_bytes.end()), k_comment_magic_bytes,
                    last_comment_, 0, std::vector(codebook_bytes.begin(), codebook_bytes.end()));
    uint32_t pages = 0;
    if (Status status =
            header_->write(output_, paged_bytes_, serial, static_cast<uint32_t>(stream_.pageno),
                           late_comments_, pages);
        !status.ok()) {
      return status;
    }
    stream_.pageno += static_cast<decltype(stream_.pageno)>(pages);
    return {};
  }

  static std::span<const std::byte> packet_bytes(const ogg_packet& packet) {
    return std::as_bytes(std::span(packet.packet, static_cast<std::size_t>(packet.bytes)));
  }

  // Writes the pages the stream has filled (or, with flush, everything it
  // holds); the last packet's page is written as soon as it is in.
  Status write_pages(Pages pages) {
    ogg_page page;
    while ((pages == Pages::flush ? ogg_stream_flush(&stream_, &page)
                                  : ogg_stream_pageout(&stream_, &page)) != 0) {
      if (Status status = append(page.header, page.header_len); !status.ok()) {
        return status;
      }
      if (Status status = append(page.body, page.body_len); !status.ok()) {
        return status;
      }
    }
    return {};
  }

  Status append(const unsigned char* bytes, long count) {
    paged_bytes_ += count;
    return output_.append(std::as_bytes(std::span(bytes, static_cast<std::size_t>(count))));
  }

  ByteOutput& output_;
  int32_t quality_;
  std::vector<std::string> tags_;
  std::shared_ptr<const std::string> last_comment_;  // null: none
  SeekableOutput* file_;                             // null: a stream
  const LateComments* late_comments_;                // null: none
  std::optional<OggCommentHeader> header_;
  int64_t paged_bytes_ = 0;  // the bytes of the pages libogg made, written so far
  vorbis_info info_{};
  vorbis_comment comments_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  ogg_stream_state stream_{};
  bool info_ready_ = false;      // info_ and comments_ to be cleared
  bool analysis_ready_ = false;  // dsp_ and block_
  bool stream_ready_ = false;
  MemoryReserve reserve_{k_codec_reserve_bytes};
};

}  // namespace

std::unique_ptr<AudioSink> make_vorbis_sink(ByteOutput& output, int32_t quality,
                                            std::vector<std::string> tags,
                                            std::shared_ptr<const std::string> last_comment) {
  return std::make_unique<VorbisSink>(output, quality, std::move(tags), std::move(last_comment));
}

std::unique_ptr<AudioSink> make_vorbis_sink(SeekableOutput& output, int32_t quality,
                                            std::vector<std::string> tags,
                                            std::shared_ptr<const std::string> last_comment,
                                            const LateComments* late_comments) {
  return std::make_unique<VorbisSink>(output, quality, std::move(tags), std::move(last_comment),
                                      &output, late_comments);
}

}  // namespace kelbo

#include "extract/vorbis/vorbis_sink.h"

#include <vorbis/vorbisenc.h>

#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "extract/audio_format.h"
#include "extract/loop_tags.h"
#include "extract/pcm_sink.h"

namespace kelbo {
namespace {

// The Ogg stream's serial number: fixed per track, so that the same
// settings give the same bytes.
constexpr int k_serial_base = 0x6b656c00;  // "kel" and the track number

// Frames handed to the analysis at once: the scratch buffer's worth.
constexpr std::size_t k_frames_per_write = k_scratch_bytes / k_bytes_per_frame;

Status encoder_error() { return Status::write_error(std::make_error_code(std::errc::io_error)); }

class VorbisSink final : public PcmSink {
 public:
  VorbisSink(ByteOutput& output, int32_t quality, std::vector<std::string> tags)
      : output_(output), quality_(quality), tags_(std::move(tags)) {
    vorbis_info_init(&info_);
    vorbis_comment_init(&comments_);
  }

  ~VorbisSink() override {
    if (started_) {
      ogg_stream_clear(&stream_);
      vorbis_block_clear(&block_);
      vorbis_dsp_clear(&dsp_);
    }
    vorbis_comment_clear(&comments_);
    vorbis_info_clear(&info_);
  }
  VorbisSink(const VorbisSink&) = delete;
  VorbisSink& operator=(const VorbisSink&) = delete;

  Status begin(const TrackPlan& plan) override {
    // libvorbisenc's scale runs from -0.1 to 1.0 for qualities -1 to 10.
    if (vorbis_encode_init_vbr(&info_, k_channel_count, k_frames_per_second,
                               static_cast<float>(quality_) / 10.0F) != 0) {
      return encoder_error();
    }
    for (const std::string& comment : track_comments(plan, LoopTagUnits::frames, tags_)) {
      vorbis_comment_add(&comments_, comment.c_str());
    }
    if (vorbis_analysis_init(&dsp_, &info_) != 0) {
      return encoder_error();
    }
    vorbis_block_init(&dsp_, &block_);
    ogg_stream_init(&stream_, k_serial_base + plan.track_index + 1);
    started_ = true;

    ogg_packet identification;
    ogg_packet comment;
    ogg_packet codebooks;
    vorbis_analysis_headerout(&dsp_, &comments_, &identification, &comment, &codebooks);
    ogg_stream_packetin(&stream_, &identification);
    ogg_stream_packetin(&stream_, &comment);
    ogg_stream_packetin(&stream_, &codebooks);
    // The headers end their page, so the audio starts on a page of its own.
    return write_pages(Pages::flush);
  }

  Status finish() override {
    // An end of input marks the last packet, whose granule position is the
    // count of frames submitted: decoders trim the last block to it.
    vorbis_analysis_wrote(&dsp_, 0);
    return analyse();
  }

 protected:
  Status encode(std::span<const std::byte> frames) override {
    const std::size_t frame_count = frames.size() / k_bytes_per_frame;
    for (std::size_t first = 0; first < frame_count; first += k_frames_per_write) {
      const std::size_t count = std::min(k_frames_per_write, frame_count - first);
      float** channels = vorbis_analysis_buffer(&dsp_, static_cast<int>(count));
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t sample = 2 * (first + i);
        channels[0][i] = static_cast<float>(sample_at(frames, sample)) / 32768.0F;
        channels[1][i] = static_cast<float>(sample_at(frames, sample + 1)) / 32768.0F;
      }
      vorbis_analysis_wrote(&dsp_, static_cast<int>(count));
      if (Status status = analyse(); !status.ok()) {
        return status;
      }
    }
    return {};
  }

 private:
  enum class Pages { ready, flush };

  // Encodes every block the analysis has ready and writes the pages they fill.
  Status analyse() {
    while (vorbis_analysis_blockout(&dsp_, &block_) == 1) {
      if (vorbis_analysis(&block_, nullptr) != 0 || vorbis_bitrate_addblock(&block_) != 0) {
        return encoder_error();
      }
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&dsp_, &packet) == 1) {
        ogg_stream_packetin(&stream_, &packet);
        if (Status status = write_pages(Pages::ready); !status.ok()) {
          return status;
        }
      }
    }
    return {};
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
    return output_.append(std::as_bytes(std::span(bytes, static_cast<std::size_t>(count))));
  }

  ByteOutput& output_;
  int32_t quality_;
  std::vector<std::string> tags_;
  vorbis_info info_{};
  vorbis_comment comments_{};
  vorbis_dsp_state dsp_{};
  vorbis_block block_{};
  ogg_stream_state stream_{};
  bool started_ = false;
};

}  // namespace

std::unique_ptr<AudioSink> make_vorbis_sink(ByteOutput& output, int32_t quality,
                                            std::vector<std::string> tags) {
  return std::make_unique<VorbisSink>(output, quality, std::move(tags));
}

}  // namespace kelbo

#include "extract/opus/opus_sink.h"

#include <opusenc.h>

#include <array>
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

// Samples handed to the encoder at once, per channel.
constexpr std::size_t k_frames_per_write = 4096;

Status encoder_error(int code) {
  return Status::write_error(std::make_error_code(
      code == OPE_ALLOC_FAIL ? std::errc::not_enough_memory : std::errc::io_error));
}

class OpusSink final : public PcmSink {
 public:
  OpusSink(ByteOutput& output, int32_t bitrate_kbps, std::vector<std::string> tags)
      : output_(output), bitrate_kbps_(bitrate_kbps), tags_(std::move(tags)) {}

  ~OpusSink() override {
    if (encoder_ != nullptr) {
      ope_encoder_destroy(encoder_);
    }
    if (comments_ != nullptr) {
      ope_comments_destroy(comments_);
    }
  }
  OpusSink(const OpusSink&) = delete;
  OpusSink& operator=(const OpusSink&) = delete;

  Status begin(const TrackPlan& plan) override {
    comments_ = ope_comments_create();
    if (comments_ == nullptr) {
      return encoder_error(OPE_ALLOC_FAIL);
    }
    // No TITLE: a reader that finds both TITLE and ENCODER_OPTIONS takes
    // the loop tags for another rate's and rescales them.
    for (const std::string& comment : track_comments(plan, LoopTagUnits::opus_samples, tags_)) {
      if (const int error = ope_comments_add_string(comments_, comment.c_str()); error != OPE_OK) {
        return encoder_error(error);
      }
    }
    const OpusEncCallbacks callbacks = {write_page, close_stream};
    int error = OPE_OK;
    // Family 0: mono or stereo in one stream, no channel mapping table.
    encoder_ = ope_encoder_create_callbacks(&callbacks, this, comments_, k_frames_per_second,
                                            k_channel_count, 0, &error);
    if (encoder_ == nullptr) {
      return encoder_error(error);
    }
    for (const std::array<int, 2> request :
         {std::array<int, 2>{OPUS_SET_BITRATE_REQUEST, bitrate_kbps_ * 1000},
          std::array<int, 2>{OPUS_SET_VBR_REQUEST, 1},
          std::array<int, 2>{OPE_SET_SERIALNO_REQUEST, k_serial_base + plan.track_index + 1}}) {
      if (error = ope_encoder_ctl(encoder_, request[0], request[1]); error != OPE_OK) {
        return encoder_error(error);
      }
    }
    return {};
  }

  Status finish() override {
    // Draining writes the last pages, whose granule position ends the
    // decoded stream at the audio's length.
    const int error = ope_encoder_drain(encoder_);
    if (!written_.ok()) {
      return written_;
    }
    return error == OPE_OK ? Status{} : encoder_error(error);
  }

 protected:
  Status encode(std::span<const std::byte> frames) override {
    const std::size_t frame_count = frames.size() / k_bytes_per_frame;
    for (std::size_t first = 0; first < frame_count; first += k_frames_per_write) {
      const std::size_t count = std::min(k_frames_per_write, frame_count - first);
      for (std::size_t i = 0; i < 2 * count; ++i) {
        samples_[i] = sample_at(frames, 2 * first + i);
      }
      const int error = ope_encoder_write(encoder_, samples_.data(), static_cast<int>(count));
      if (!written_.ok()) {
        return written_;
      }
      if (error != OPE_OK) {
        return encoder_error(error);
      }
    }
    return {};
  }

 private:
  // libopusenc's page writer: a failure is kept and stops the encoder.
  static int write_page(void* user_data, const unsigned char* bytes, opus_int32 count) {
    auto& sink = *static_cast<OpusSink*>(user_data);
    sink.written_ =
        sink.output_.append(std::as_bytes(std::span(bytes, static_cast<std::size_t>(count))));
    return sink.written_.ok() ? 0 : 1;
  }
  static int close_stream(void* /*user_data*/) { return 0; }

  ByteOutput& output_;
  int32_t bitrate_kbps_;
  std::vector<std::string> tags_;
  OggOpusComments* comments_ = nullptr;
  OggOpusEnc* encoder_ = nullptr;
  Status written_;
  std::array<opus_int16, 2 * k_frames_per_write> samples_{};
};

}  // namespace

std::unique_ptr<AudioSink> make_opus_sink(ByteOutput& output, int32_t bitrate_kbps,
                                          std::vector<std::string> tags) {
  return std::make_unique<OpusSink>(output, bitrate_kbps, std::move(tags));
}

}  // namespace kelbo

#include "extract/formats/wav/wav_sink.h"

#include <algorithm>
#include <array>
#include <utility>

#include "extract/tags/track_tags.h"

#include "extract/formats/wav/wav_header.h"

namespace kelbo {
namespace {

// The largest audio length the passes and fades allow (track 6, ten
// passes, a 30-second extension) is far from RF64: all those files are
// RIFF WAVE with the 44-byte header. Longer music is RF64.
constexpr int64_t k_max_data_bytes = [] {
  int64_t largest = 0;
  for (int index = 0; index < k_track_count; ++index) {
    const TrackPlan plan = plan_track(
        index,
        {k_max_passes, {FadeMode::extension, k_max_fade_seconds, FadeCurve::exponential}, true});
    largest = std::max(largest, plan.data_bytes);
  }
  return largest;
}();
static_assert(k_max_data_bytes == 282'405'600);
static_assert(wav_form(k_max_data_bytes, int64_t{k_smpl_chunk_bytes}) == WavForm::riff);

class WavSink final : public AudioSink {
 public:
  WavSink(ByteOutput& output, std::vector<std::string> tags, WavForm at_least)
      : output_(output), tags_(std::move(tags)), at_least_(at_least) {}

  Status begin(const TrackPlan& plan) override {
    loop_ = plan.loop;
    info_ = info_chunk(tags_, plan.track_index + 1);
    const std::size_t trailing_bytes = (loop_ ? k_smpl_chunk_bytes : 0) + info_.size();
    const WavHeader header(plan.data_bytes, static_cast<int64_t>(trailing_bytes), at_least_);
    return append(header.bytes());
  }

  CopyResult plain(ArchiveSource& archive, int /*span_index*/, int64_t from_byte, int64_t to_byte,
                   std::span<std::byte> scratch) override {
    return output_.append_from_archive(archive, from_byte, to_byte, scratch);
  }

  Status computed(int /*span_index*/, std::span<const std::byte> frames) override {
    return append(frames);
  }

  Status finish() override {
    if (loop_) {
      std::array<std::byte, k_smpl_chunk_bytes> chunk{};
      write_smpl_chunk(chunk, *loop_);
      if (Status status = append(chunk); !status.ok()) {
        return status;
      }
    }
    return info_.empty() ? Status{} : append(info_);
  }

 private:
  Status append(std::span<const std::byte> bytes) { return output_.append(bytes); }

  ByteOutput& output_;
  std::optional<LoopPoints> loop_;
  std::vector<std::string> tags_;
  std::vector<std::byte> info_;  // the LIST/INFO chunk, or empty
  WavForm at_least_;
};

}  // namespace

std::unique_ptr<AudioSink> make_wav_sink(ByteOutput& output, std::vector<std::string> tags,
                                         WavForm at_least) {
  return std::make_unique<WavSink>(output, std::move(tags), at_least);
}

std::optional<int64_t> wav_file_bytes(const TrackPlan& plan) {
  const int64_t trailing_bytes = plan.loop ? static_cast<int64_t>(k_smpl_chunk_bytes) : 0;
  const WavForm form = wav_form(plan.data_bytes, trailing_bytes);
  return static_cast<int64_t>(wav_header_bytes(form)) + plan.data_bytes + trailing_bytes;
}

}  // namespace kelbo

#include "extract/formats/flac/frame_reuse.h"

#include <cassert>
#include <numeric>
#include <span>

#include "extract/base/audio_format.h"
#include "extract/formats/flac/frame.h"

namespace kelbo::flac {
namespace {

// Read-backs come in pieces of about this much.
constexpr std::size_t k_read_back_bytes = std::size_t{1} << 20;

}  // namespace

FrameReuse::FrameReuse(const TrackPlan& plan, int block_frames) : block_frames_(block_frames) {
  // The plan marks the spans that repeat an earlier one (the loop passes
  // after the first). The region is that earlier span and the spans that
  // repeat it, which follow it directly.
  const SpanList spans = plan.spans();
  int64_t at = 0;
  int repeated = -1;
  for (std::size_t index = 0; index < spans.size(); ++index) {
    const Span span = spans[index];
    if (repeated < 0 && index + 1 < spans.size() &&
        spans[index + 1].repeat_of == static_cast<int>(index)) {
      repeated = static_cast<int>(index);
      region_first_ = at;
    } else if (repeated >= 0 && span.repeat_of != repeated) {
      break;
    }
    // Each span of the region starts where the repeated one does: at a
    // whole number of loop lengths from the region's start.
    assert(repeated < 0 || (at - region_first_) % plan.loop_frames == 0);
    at += span.byte_count() / k_bytes_per_frame;
  }
  const bool in_region = repeated >= 0;
  region_end_ = in_region ? at : 0;
  if (!in_region || plan.loop_frames <= 0) {
    return;
  }
  const int64_t period = std::lcm(plan.loop_frames, int64_t{block_frames});
  // Worth keeping records only where some block lies a period after another.
  if (region_first_ + period + block_frames_ <= region_end_) {
    period_frames_ = period;
  }
}

std::optional<int64_t> FrameReuse::source_of(int64_t number) const {
  if (period_frames_ == 0) {
    return std::nullopt;
  }
  const int64_t first_frame = number * block_frames_;
  if (first_frame - period_frames_ < region_first_ || first_frame + block_frames_ > region_end_) {
    return std::nullopt;
  }
  return number - period_frames_ / block_frames_;
}

void FrameReuse::note(int64_t number, int64_t byte_offset, std::size_t frame_bytes) {
  // Only blocks of the loop passes can be sources.
  if (period_frames_ == 0 || number * block_frames_ < region_first_) {
    return;
  }
  if (first_noted_ < 0) {
    first_noted_ = number;
  }
  assert(number == first_noted_ + static_cast<int64_t>(records_.size()));
  records_.push_back({byte_offset, static_cast<uint32_t>(frame_bytes)});
}

Status FrameReuse::repeat(int64_t source, int64_t number, StreamWriter& writer) {
  assert(source >= first_noted_ && source < first_noted_ + static_cast<int64_t>(records_.size()));
  const auto index = static_cast<std::size_t>(source - first_noted_);
  if (cached_first_ < 0 || source < cached_first_ ||
      source >= cached_first_ + static_cast<int64_t>(cached_count_)) {
    // The source and the noted frames after it lie back to back: read as
    // many as fit one piece (at least the source).
    std::size_t past = index;
    std::size_t bytes = 0;
    while (past < records_.size() &&
           (past == index || bytes + records_[past].frame_bytes <= k_read_back_bytes)) {
      bytes += records_[past].frame_bytes;
      ++past;
    }
    cache_.resize(bytes);
    if (Status status = writer.read_frames(records_[index].byte_offset, cache_); !status.ok()) {
      return status;
    }
    cached_first_ = source;
    cached_count_ = past - index;
  }
  const Record& record = records_[index];
  const auto at = static_cast<std::size_t>(
      record.byte_offset -
      records_[static_cast<std::size_t>(cached_first_ - first_noted_)].byte_offset);
  const std::span<const std::byte> old_frame =
      std::span<const std::byte>(cache_).subspan(at, record.frame_bytes);
  // The coded frame number grows by at most 6 bytes.
  renumbered_.resize(old_frame.size() + 6);
  renumbered_.resize(renumber_frame(old_frame, static_cast<uint64_t>(number), renumbered_));
  note(number, writer.next_frame_offset(), renumbered_.size());
  return writer.append_frame(renumbered_, block_frames_);
}

}  // namespace kelbo::flac

/*
 * Audio pieces of varying length become numbered blocks here, without copying where a whole block
 * lies at the front of a piece and nothing is carried over. Otherwise carry_ collects the block
 * across calls. next() shortens the caller's span by what it took, so the caller repeats it until
 * nothing comes back.
 */
#include "extract/formats/flac/block_gatherer.h"

#include <algorithm>
#include <cassert>

#include "extract/base/audio_format.h"
#include "extract/formats/flac/frame.h"

namespace kelbo::flac {

BlockGatherer::BlockGatherer(int64_t total_frames, int block_frames)
    : total_frames_(total_frames), block_frames_(block_frames) {
  assert(block_frames >= 1 && block_frames <= k_max_block_frames);
  carry_.resize(static_cast<std::size_t>(block_frames) * k_bytes_per_frame);
}

std::optional<BlockGatherer::Block> BlockGatherer::next(std::span<const std::byte>& audio) {
  assert(audio.size() % k_bytes_per_frame == 0);
  const int64_t first_frame = next_block_ * block_frames_;
  assert(first_frame < total_frames_ || audio.empty());
  const auto block_bytes =
      static_cast<std::size_t>(std::min<int64_t>(block_frames_, total_frames_ - first_frame)) *
      k_bytes_per_frame;
  // After the stream's last block first_frame may lie past the end and block_bytes means nothing,
  // so empty audio leaves before it is used.
  if (audio.empty()) {
    return std::nullopt;
  }
  // A whole block at the front of the piece is used where it lies.
  if (carry_bytes_ == 0 && audio.size() >= block_bytes) {
    const Block block{next_block_++, audio.first(block_bytes)};
    audio = audio.subspan(block_bytes);
    return block;
  }
  const std::size_t taken = std::min(block_bytes - carry_bytes_, audio.size());
  std::copy_n(audio.begin(), taken, carry_.begin() + static_cast<std::ptrdiff_t>(carry_bytes_));
  carry_bytes_ += taken;
  audio = audio.subspan(taken);
  if (carry_bytes_ < block_bytes) {
    return std::nullopt;
  }
  // Only the count is cleared: the returned block still points into carry_.
  carry_bytes_ = 0;
  return Block{next_block_++, std::span<const std::byte>(carry_).first(block_bytes)};
}

}  // namespace kelbo::flac

// Loop passes repeat the same audio, so a block whose audio is that of an
// earlier block needs no encoding: the earlier block's frame is read back
// from the output and renumbered. That holds for a block lying wholly in the
// loop passes (before any fade) whose frames, counted from the first pass's
// start, differ by a whole number of loop lengths from an earlier such
// block's and by a whole number of blocks too: the blocks then hold the same
// audio at the same place in the block grid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "extract/formats/flac/stream_writer.h"
#include "extract/plan/plan.h"
#include "extract/sink/sink.h"

namespace kelbo::flac {

class FrameReuse {
 public:
  // For `plan`'s stream in blocks of `block_frames`.
  FrameReuse(const TrackPlan& plan, int block_frames);

  // The earlier block whose frame block `number` repeats, if any.
  [[nodiscard]] std::optional<int64_t> source_of(int64_t number) const;

  // Notes where block `number`'s frame starts in the output and its length,
  // for the blocks that repeat it. Blocks are noted in order.
  void note(int64_t number, int64_t byte_offset, std::size_t frame_bytes);

  // Appends block `source`'s frame, renumbered as block `number`, through
  // `writer`, and notes it.
  Status repeat(int64_t source, int64_t number, StreamWriter& writer);

 private:
  struct Record {
    int64_t byte_offset;
    uint32_t frame_bytes;
  };

  int block_frames_;
  // The frames of the loop passes in the stream: [first, end).
  int64_t region_first_ = 0;
  int64_t region_end_ = 0;
  // The shortest distance between blocks of the same audio; 0 where no
  // block repeats another.
  int64_t period_frames_ = 0;
  int64_t first_noted_ = -1;  // the block of records_[0]
  std::vector<Record> records_;

  // Frames read back in one piece, starting with block cached_first_'s.
  int64_t cached_first_ = -1;
  std::size_t cached_count_ = 0;
  std::vector<std::byte> cache_;
  std::vector<std::byte> renumbered_;
};

}  // namespace kelbo::flac

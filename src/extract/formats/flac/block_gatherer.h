// Cuts the stream's audio into blocks of the fixed block size, whatever
// pieces it comes in: blocks run on across the spans of the plan, and only
// the stream's last block is shorter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelbo::flac {

class BlockGatherer {
 public:
  // For a stream of `total_frames` frames in blocks of `block_frames`.
  BlockGatherer(int64_t total_frames, int block_frames);

  struct Block {
    int64_t number = 0;                // the block's position: 0, 1, 2, ...
    std::span<const std::byte> audio;  // interleaved 16-bit stereo, its whole length
  };

  // Takes audio from the front of `audio` up to the end of the next block
  // and returns that block once it is whole; nothing when `audio` ran out
  // first (its frames are kept for the next call). The block's audio stays
  // valid until the next call and until `audio`'s own storage goes.
  std::optional<Block> next(std::span<const std::byte>& audio);

 private:
  int64_t total_frames_;
  int block_frames_;
  int64_t next_block_ = 0;
  std::vector<std::byte> carry_;  // the start of a block split across pieces
  std::size_t carry_bytes_ = 0;
};

}  // namespace kelbo::flac

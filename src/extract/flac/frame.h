// A FLAC frame: the header, one subframe per channel after the stereo
// decorrelation chosen for the block, and the two checksums. The stream has
// a variable block size, so every header names its first sample.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "extract/flac/subframe.h"

namespace kelbo::flac {

// The largest block the encoder makes. 4096 frames suits music well and
// stays within the streamable subset's 4608.
inline constexpr int k_max_block_frames = 4096;
// Every block but the stream's last must have at least this many frames.
inline constexpr int k_min_block_frames = 16;

// The 4-bit channel assignment of a stereo frame.
enum class ChannelAssignment : uint8_t {
  independent = 0b0001,  // left, right
  left_side = 0b1000,    // left, left - right
  side_right = 0b1001,   // left - right, right
  mid_side = 0b1010,     // (left + right) >> 1, left - right
};

// Frame header: sync code and blocking strategy (2 bytes), block size and
// sample rate codes (1), channel assignment and sample size (1), the first
// sample's number (1 to 7 bytes), the block size when no code names it (up
// to 2), CRC-8 (1).
inline constexpr std::size_t k_max_frame_header_bytes = 2 + 1 + 1 + 7 + 2 + 1;
static_assert(k_max_frame_header_bytes == 14);

// A frame is never larger than its verbatim coding: the header, two
// subframe headers (16 bits), 16 + 17 bits a frame (a side channel has 17),
// padding to a byte and the CRC-16.
constexpr std::size_t max_frame_bytes(int block_frames) {
  return k_max_frame_header_bytes + (16 + static_cast<std::size_t>(block_frames) * 33 + 7) / 8 + 2;
}

// Writes a frame header (ending in its CRC-8) and returns its length.
std::size_t write_frame_header(std::span<std::byte, k_max_frame_header_bytes> out, int block_frames,
                               uint64_t first_sample, ChannelAssignment assignment);

struct EncodedFrame {
  std::span<const std::byte> bytes;  // the whole frame
  int block_frames = 0;
};

// Encodes blocks of interleaved 16-bit little-endian stereo into frames.
// Keeps its buffers from block to block; one per thread.
class FrameEncoder {
 public:
  explicit FrameEncoder(const EncoderSettings& settings = {});

  // `frames` holds 1 to k_max_block_frames whole frames; the header names
  // `first_sample` as the block's position in the stream. The result stays
  // valid until the next call.
  EncodedFrame encode(std::span<const std::byte> frames, uint64_t first_sample);

  // The same stretch as one frame, or as two frames of its halves where the
  // estimates promise that to be smaller (with settings.split_blocks). The
  // frames follow each other in the stream; they stay valid until the next call.
  std::span<const EncodedFrame> encode_region(std::span<const std::byte> frames,
                                              uint64_t first_sample);

  // The stereo decorrelation the last frame used.
  [[nodiscard]] ChannelAssignment last_assignment() const { return last_assignment_; }

 private:
  // One block under analysis: frames [offset, offset + count) of the loaded
  // stretch, its four channel encoders (left, right, mid, side) and the
  // estimated size of its best stereo pair.
  struct Block {
    std::size_t offset = 0;
    std::size_t count = 0;
    std::array<ChannelEncoder, 4> encoders;
    std::array<double, 4> estimates{};
    double estimate = 0;
  };

  void load(std::span<const std::byte> frames);
  const Window& window_for(std::size_t frame_count);
  void analyse(Block& block, std::size_t offset, std::size_t count);
  EncodedFrame write_frame(Block& block, std::size_t buffer, uint64_t first_sample);

  EncoderSettings settings_;
  // Windows for the last few block sizes, replaced in turn.
  std::array<Window, 3> windows_;
  std::size_t next_window_ = 0;
  // Left, right, mid and side of the loaded stretch, in that order.
  std::array<std::vector<int32_t>, 4> channels_;
  // The whole stretch and its two halves.
  std::array<Block, 3> blocks_;
  std::array<std::vector<std::byte>, 2> buffers_;
  std::array<EncodedFrame, 2> frames_;
  ChannelAssignment last_assignment_ = ChannelAssignment::independent;
};

// Rewrites an encoded frame as if it started at `first_sample`: a new header
// (whose coded number may be longer or shorter), the same subframes, a new
// CRC-16. `out` needs room for frame.size() + 6 bytes. Returns the length.
std::size_t renumber_frame(std::span<const std::byte> frame, uint64_t first_sample,
                           std::span<std::byte> out);

}  // namespace kelbo::flac

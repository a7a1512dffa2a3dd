// A FLAC frame: the header, one subframe per channel after the stereo
// decorrelation chosen for the block, and the two checksums. The stream has
// a fixed block size, so every header names its frame's number (the first
// sample is that number times the block size).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "extract/formats/flac/subframe.h"

namespace kelbo::flac {

// A stream has one block size, which every block has but the stream's last
// (that has what is left); the sink chooses it per track from
// k_block_sizes (block_size.h). The streamable subset allows up to 4608
// frames at 44.1 kHz.
inline constexpr int k_default_block_frames = 4096;
inline constexpr int k_max_block_frames = 4608;
inline constexpr std::array<int, 4> k_block_sizes = {2048, 3072, 4096, 4608};

// The 4-bit channel assignment of a stereo frame.
enum class ChannelAssignment : uint8_t {
  independent = 0b0001,  // left, right
  left_side = 0b1000,    // left, left - right
  side_right = 0b1001,   // left - right, right
  mid_side = 0b1010,     // (left + right) >> 1, left - right
};

// Frame header: sync code and blocking strategy (2 bytes), block size and
// sample rate codes (1), channel assignment and sample size (1), the frame
// number (1 to 6 bytes; the coding takes up to 7), the block size when no
// code names it (up to 2), CRC-8 (1).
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
                               uint64_t frame_number, ChannelAssignment assignment);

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
  // `frame_number` as the block's position in the stream. The result stays
  // valid until the next call.
  EncodedFrame encode(std::span<const std::byte> frames, uint64_t frame_number);

  // The frame's size in bits as encode() would choose it, with the Rice
  // codes estimated and nothing written: for comparing block sizes.
  uint64_t trial_bits(std::span<const std::byte> frames);

  // The stereo decorrelation the last frame used.
  [[nodiscard]] ChannelAssignment last_assignment() const { return last_assignment_; }

 private:
  void load(std::span<const std::byte> frames);
  const Windows& windows_for(std::size_t frame_count);
  // Estimates all four channels and searches the chosen pair.
  struct Searched {
    ChannelAssignment assignment;
    std::size_t first;
    std::size_t second;
    uint64_t bits;
  };
  Searched search(std::size_t frame_count);

  EncoderSettings settings_;
  // The windows of the two block sizes last used (a stream's blocks and its
  // last, shorter one); windows_[recent_] is the one used last.
  std::array<Windows, 2> windows_;
  std::size_t recent_ = 0;
  // Left, right, mid and side of the loaded block, in that order, and their
  // channel encoders.
  std::array<std::vector<int32_t>, 4> channels_;
  std::array<ChannelEncoder, 4> encoders_;
  std::vector<std::byte> buffer_;
  ChannelAssignment last_assignment_ = ChannelAssignment::independent;
};

// Rewrites an encoded frame as frame number `frame_number`: a new header
// (whose coded number may be longer or shorter), the same subframes, a new
// CRC-16. `out` needs room for frame.size() + 6 bytes. Returns the length.
std::size_t renumber_frame(std::span<const std::byte> frame, uint64_t frame_number,
                           std::span<std::byte> out);

}  // namespace kelbo::flac

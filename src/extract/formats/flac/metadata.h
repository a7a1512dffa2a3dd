// The metadata in front of the frames: the "fLaC" marker, then blocks, each
// behind a 4-byte header. Pure functions from values to bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/flac/md5.h"
#include "extract/tags/picture.h"

namespace kelbo::flac {

inline constexpr std::array<std::byte, 4> k_stream_marker = {std::byte{'f'}, std::byte{'L'},
                                                             std::byte{'a'}, std::byte{'C'}};

enum class BlockType : uint8_t {
  streaminfo = 0,
  padding = 1,
  application = 2,
  seektable = 3,
  vorbis_comment = 4,
  picture = 6,  // the payload as picture_block_payload (extract/tags/picture.h) makes it
};

// A block header: a last-block flag bit, a 7-bit type, a 24-bit length.
inline constexpr std::size_t k_block_header_bytes = 1 + 3;
inline constexpr std::size_t k_max_block_payload_bytes = (std::size_t{1} << 24) - 1;
static_assert(k_max_block_payload_bytes == k_max_picture_block_bytes);

// The block header of a payload of `payload_bytes`.
std::array<std::byte, k_block_header_bytes> metadata_block_header(BlockType type, bool last,
                                                                  std::size_t payload_bytes);

// The block header followed by `payload`.
std::vector<std::byte> metadata_block(BlockType type, bool last,
                                      std::span<const std::byte> payload);

// STREAMINFO: block sizes (2 x 16 bits), frame sizes (2 x 24 bits), sample
// rate (20), channels - 1 (3), bits per sample - 1 (5), total frames (36),
// MD5 (128): 34 bytes.
inline constexpr std::size_t k_streaminfo_bytes = (16 + 16 + 24 + 24 + 20 + 3 + 5 + 36 + 128) / 8;
static_assert(k_streaminfo_bytes == 34);

struct StreamInfo {
  uint16_t min_block_frames = 0;  // over every block but the last
  uint16_t max_block_frames = 0;
  uint32_t min_frame_bytes = 0;  // 0: unknown
  uint32_t max_frame_bytes = 0;
  uint64_t total_frames = 0;
  Md5::Digest md5{};  // of the audio as decoded
};
std::array<std::byte, k_streaminfo_bytes> streaminfo_payload(const StreamInfo& info);

// SEEKTABLE: points of a sample number (64 bits), the byte offset of the
// frame holding it from the first frame (64) and that frame's frames (16).
inline constexpr std::size_t k_seek_point_bytes = (64 + 64 + 16) / 8;
static_assert(k_seek_point_bytes == 18);

struct SeekPoint {
  // A placeholder's sample number; a table may end in placeholders.
  static constexpr uint64_t k_placeholder = UINT64_MAX;

  uint64_t sample = k_placeholder;
  uint64_t byte_offset = 0;
  uint16_t frame_count = 0;
};
std::vector<std::byte> seektable_payload(std::span<const SeekPoint> points);

// VORBIS_COMMENT: a vendor string and "NAME=value" comments, each behind a
// little-endian 32-bit length, the comments behind their 32-bit count.
std::vector<std::byte> vorbis_comment_payload(std::string_view vendor,
                                              std::span<const std::string> comments);

// APPLICATION: a 4-byte application id, then its data.
std::vector<std::byte> application_payload(std::string_view id, std::span<const std::byte> data);

}  // namespace kelbo::flac

/*
 * Turns plain values into the bytes of FLAC metadata blocks. The payload functions each build the
 * contents of one kind of block, and metadata_block puts the header from metadata_block_header in
 * front of such contents. Headers, STREAMINFO and seek points are packed by BitWriter as fields in
 * stream order, so the order of the calls is the layout. Vorbis comments instead use byte-aligned
 * little-endian lengths, which append_le32 writes.
 */
#include "extract/formats/flac/metadata.h"

#include <algorithm>
#include <cassert>

#include "extract/base/audio_format.h"
#include "extract/formats/flac/bit_writer.h"

namespace kelbo::flac {
namespace {

// Lowest byte first: 0x0102 becomes 02 01 00 00.
void append_le32(std::vector<std::byte>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFU));
  }
}

void append_text(std::vector<std::byte>& out, std::string_view text) {
  for (const char c : text) {
    out.push_back(static_cast<std::byte>(c));
  }
}

}  // namespace

std::array<std::byte, k_block_header_bytes> metadata_block_header(BlockType type, bool last,
                                                                  std::size_t payload_bytes) {
  // The length field has 24 bits and counts the payload without these 4 header bytes.
  assert(payload_bytes <= k_max_block_payload_bytes);
  std::array<std::byte, k_block_header_bytes> header{};
  BitWriter w(header);
  // The flag is the top bit of the first byte, so a last block of type 4 starts with 0x84.
  w.bits(last ? 1 : 0, 1);
  w.bits(static_cast<uint32_t>(type), 7);
  w.bits(static_cast<uint32_t>(payload_bytes), 24);
  w.finish();
  return header;
}

std::vector<std::byte> metadata_block(BlockType type, bool last,
                                      std::span<const std::byte> payload) {
  const std::array<std::byte, k_block_header_bytes> header =
      metadata_block_header(type, last, payload.size());
  std::vector<std::byte> block(k_block_header_bytes + payload.size());
  std::copy(header.begin(), header.end(), block.begin());
  std::copy(payload.begin(), payload.end(), block.begin() + k_block_header_bytes);
  return block;
}

std::array<std::byte, k_streaminfo_bytes> streaminfo_payload(const StreamInfo& info) {
  std::array<std::byte, k_streaminfo_bytes> payload{};
  BitWriter w(payload);
  w.bits(info.min_block_frames, 16);
  w.bits(info.max_block_frames, 16);
  w.bits(info.min_frame_bytes, 24);
  w.bits(info.max_frame_bytes, 24);
  w.bits(static_cast<uint32_t>(k_frames_per_second), 20);
  // Stored less one: two channels are written as 1, and 16 bits per sample as 15.
  w.bits(static_cast<uint32_t>(k_channel_count - 1), 3);
  w.bits(static_cast<uint32_t>(k_bits_per_sample - 1), 5);
  // 36 bits exceed a uint32_t, hence bits64; the total must stay below 2^36.
  w.bits64(info.total_frames, 36);
  for (const std::byte b : info.md5) {
    w.bits(std::to_integer<uint32_t>(b), 8);
  }
  w.finish();
  return payload;
}

// Points are written in the order given, so the caller sorts them and puts placeholders last.
std::vector<std::byte> seektable_payload(std::span<const SeekPoint> points) {
  std::vector<std::byte> payload(points.size() * k_seek_point_bytes);
  BitWriter w(payload);
  for (const SeekPoint& point : points) {
    w.bits64(point.sample, 64);
    w.bits64(point.byte_offset, 64);
    w.bits(point.frame_count, 16);
  }
  w.finish();
  return payload;
}

// Lengths count bytes, not characters, and no terminator follows the text. Without comments, a
// zero count still follows the vendor string.
std::vector<std::byte> vorbis_comment_payload(std::string_view vendor,
                                              std::span<const std::string> comments) {
  std::vector<std::byte> payload;
  append_le32(payload, static_cast<uint32_t>(vendor.size()));
  append_text(payload, vendor);
  append_le32(payload, static_cast<uint32_t>(comments.size()));
  for (const std::string& comment : comments) {
    append_le32(payload, static_cast<uint32_t>(comment.size()));
    append_text(payload, comment);
  }
  return payload;
}

std::vector<std::byte> application_payload(std::string_view id, std::span<const std::byte> data) {
  // The id has no length field, so any other size would shift where the data starts.
  assert(id.size() == 4);
  std::vector<std::byte> payload;
  append_text(payload, id);
  payload.insert(payload.end(), data.begin(), data.end());
  return payload;
}

}  // namespace kelbo::flac

/*
 * Cuts packets into Ogg pages, and reads or renumbers the headers of finished ones.
 * write_ogg_pages fills a page's segment table from the packet lengths alone, then walks the
 * pieces twice with a Cursor, once for the checksum and once for the output, so the body needs no
 * buffer of its own. put_little_endian and ogg_crc serve both the writer and renumber_ogg_page,
 * which fill in the checksum last because it covers the other fields.
 */
#include "extract/formats/ogg/ogg_pages.h"

#include <algorithm>
#include <numeric>
#include <string_view>

namespace kelbo {
namespace {

constexpr uint32_t k_crc_polynomial = 0x04C11DB7;
constexpr std::size_t k_segment_bytes = 255;
// Where the page header holds each field.
constexpr std::size_t k_flags_at = 5;
constexpr std::size_t k_granule_at = 6;
constexpr std::size_t k_serial_at = 14;
constexpr std::size_t k_sequence_at = 18;
constexpr std::size_t k_crc_at = 22;
constexpr std::size_t k_segment_count_at = 26;

// Entry b is what eight shifts make of byte b at the top of an otherwise zero register, so ogg_crc
// can take a whole byte per step.
constexpr std::array<uint32_t, 256> crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte << 24U;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x80000000U) != 0 ? (crc << 1U) ^ k_crc_polynomial : crc << 1U;
    }
    table[byte] = crc;
  }
  return table;
}
constexpr std::array<uint32_t, 256> k_crc_table = crc_table();

// The span's size sets the width: 0x01020304 into four bytes is 04 03 02 01, and a granule
// position of -1 fills eight bytes with FF.
void put_little_endian(std::span<std::byte> to, uint64_t value) {
  for (std::byte& byte : to) {
    byte = static_cast<std::byte>(value & 0xFFU);
    value >>= 8U;
  }
}

// A position in the bytes of the packets, which follow each other.
struct Cursor {
  std::span<const OggPacket> packets;
  std::size_t packet = 0;
  std::size_t piece = 0;
  std::size_t offset = 0;  // within the piece
};

// Hands `each` the next `count` bytes at `at`, the bytes of one piece at a
// time, and moves past them; stops at the first false it returns.
template <typename Each>
bool take_bytes(Cursor& at, std::size_t count, Each each) {
  // `count` must not exceed the bytes left in the packets, as nothing here stops at the last
  // packet.
  while (count > 0) {
    const std::span<const std::span<const std::byte>> pieces = at.packets[at.packet].pieces;
    // The move to the next packet waits until more bytes are wanted, so a cursor that has used up
    // everything still points at the last packet.
    if (at.piece == pieces.size()) {
      ++at.packet;
      at.piece = 0;
      continue;
    }
    const std::span<const std::byte> piece = pieces[at.piece];
    const std::size_t taken = std::min(count, piece.size() - at.offset);
    if (taken > 0 && !each(piece.subspan(at.offset, taken))) {
      return false;
    }
    at.offset += taken;
    count -= taken;
    if (at.offset == piece.size()) {
      ++at.piece;
      at.offset = 0;
    }
  }
  return true;
}

}  // namespace

std::size_t total_bytes(std::span<const std::span<const std::byte>> pieces) {
  // The sum takes the type of the start value, so that has to be a size_t.
  return std::accumulate(
      pieces.begin(), pieces.end(), std::size_t{0},
      [](std::size_t sum, std::span<const std::byte> piece) { return sum + piece.size(); });
}

// The result can be passed back in as `crc` to go on: a header and then its body give the same
// value as both in one run.
uint32_t ogg_crc(uint32_t crc, std::span<const std::byte> bytes) {
  for (const std::byte byte : bytes) {
    crc = (crc << 8U) ^ k_crc_table[(crc >> 24U) ^ std::to_integer<uint32_t>(byte)];
  }
  return crc;
}

std::array<std::byte, 4> little_endian_32(uint32_t value) {
  std::array<std::byte, 4> bytes{};
  put_little_endian(bytes, value);
  return bytes;
}

// Needs at least four bytes and ignores what follows them, so callers can pass the rest of a
// packet.
uint32_t read_little_endian_32(std::span<const std::byte> bytes) {
  uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) {
    value = value << 8U | std::to_integer<uint32_t>(bytes[i]);
  }
  return value;
}

Status write_ogg_pages(ByteOutput& output, uint32_t serial, uint32_t first_page,
                       std::span<const OggPacket> packets, uint32_t& pages_written) {
  pages_written = 0;
  Cursor body{packets};
  std::size_t packet = 0;
  std::size_t segment = 0;  // the next one within `packet`
  while (packet < packets.size()) {
    std::array<std::byte, k_ogg_max_page_header_bytes> header{};
    const std::size_t first_segment = segment;
    // Stays -1, Ogg's mark for a page on which no packet ends, unless the loop below finishes one;
    // of several, the last one's position counts.
    int64_t granule_position = -1;
    std::size_t segments = 0;
    std::size_t body_bytes = 0;
    while (segments < k_ogg_max_segments && packet < packets.size()) {
      const std::size_t bytes = total_bytes(packets[packet].pieces);
      // One more than the full segments, since a packet ends with a segment below 255 bytes: 600
      // bytes give 255, 255, 90, and 510 give 255, 255, 0.
      const std::size_t packet_segments = bytes / k_segment_bytes + 1;
      const std::size_t segment_bytes =
          segment + 1 < packet_segments ? k_segment_bytes : bytes % k_segment_bytes;
      header[k_ogg_page_head_bytes + segments++] = static_cast<std::byte>(segment_bytes);
      body_bytes += segment_bytes;
      if (++segment == packet_segments) {
        granule_position = packets[packet++].granule_position;
        segment = 0;
      }
    }
    const std::span<std::byte> head = std::span(header).first(k_ogg_page_head_bytes + segments);
    constexpr std::string_view k_capture = "OggS";
    std::transform(k_capture.begin(), k_capture.end(), head.begin(),
                   [](char c) { return static_cast<std::byte>(c); });
    // A page that opens in the middle of a packet is marked as continuing it. No other flag is
    // set, so no page here is marked as the stream's first or last.
    head[k_flags_at] = std::byte{first_segment != 0 ? k_ogg_continued_packet : uint8_t{0}};
    put_little_endian(head.subspan(k_granule_at, 8), static_cast<uint64_t>(granule_position));
    put_little_endian(head.subspan(k_serial_at, 4), serial);
    head[k_segment_count_at] = static_cast<std::byte>(segments);

    put_little_endian(head.subspan(k_sequence_at, 4), first_page + pages_written);

    // The CRC over the header (its own field 0) and the body first; then
    // both are written.
    uint32_t crc = ogg_crc(0, head);
    // A copy walks the body for the checksum, leaving `body` at the page's start for the output
    // pass.
    Cursor crc_at = body;
    take_bytes(crc_at, body_bytes, [&crc](std::span<const std::byte> bytes) {
      crc = ogg_crc(crc, bytes);
      return true;
    });
    put_little_endian(head.subspan(k_crc_at, 4), crc);
    Status status = output.append(head);
    if (status.ok()) {
      take_bytes(body, body_bytes, [&](std::span<const std::byte> bytes) {
        status = output.append(bytes);
        return status.ok();
      });
    }
    if (!status.ok()) {
      return status;
    }
    ++pages_written;
  }
  return {};
}

std::size_t ogg_page_header_bytes(std::span<const std::byte> page) {
  // 0 tells of a page cut short, be it before the segment count here or within the table it
  // announces below.
  if (page.size() <= k_segment_count_at) {
    return 0;
  }
  const std::size_t bytes =
      k_ogg_page_head_bytes + std::to_integer<std::size_t>(page[k_segment_count_at]);
  return page.size() < bytes ? 0 : bytes;
}

uint32_t ogg_page_serial(std::span<const std::byte> header) {
  return read_little_endian_32(header.subspan(k_serial_at));
}

uint32_t ogg_page_sequence(std::span<const std::byte> header) {
  return read_little_endian_32(header.subspan(k_sequence_at));
}

void renumber_ogg_page(std::span<std::byte> header, uint32_t page,
                       std::span<const std::byte> body) {
  put_little_endian(header.subspan(k_sequence_at, 4), page);
  // The checksum counts its own field as 0, so the old value is cleared first. `header` must end
  // with the segment table and `body` be the page's whole body, or the checksum will not match.
  put_little_endian(header.subspan(k_crc_at, 4), 0);
  put_little_endian(header.subspan(k_crc_at, 4), ogg_crc(ogg_crc(0, header), body));
}

}  // namespace kelbo

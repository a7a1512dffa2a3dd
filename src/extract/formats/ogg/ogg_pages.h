// Ogg pages (RFC 3533) that the Ogg Vorbis and Opus sinks write themselves:
// the header packets after a stream's first page, whose comments may carry
// a cover picture of many megabytes. A packet is given as pieces, written
// in order from where they are, so that the picture's comment, one string
// shared by every track, is never copied into a track's own buffers. The
// pages come out as libogg and libopusenc lay out header packets when they
// flush them, so a stream is the same bytes whoever paged its headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/base/status.h"
#include "extract/sink/sink.h"

namespace kelbo {

// A page's fixed header: "OggS", the version, the flags, the granule
// position (8 bytes), the serial number, the page's sequence number and its
// CRC (4 bytes each) and the count of segments; the segment table follows.
inline constexpr std::size_t k_ogg_page_head_bytes = 27;
inline constexpr std::size_t k_ogg_max_segments = 255;
inline constexpr std::size_t k_ogg_max_page_header_bytes =
    k_ogg_page_head_bytes + k_ogg_max_segments;
// The header's flag of a page whose first segment continues a packet.
inline constexpr uint8_t k_ogg_continued_packet = 0x01;

// The bytes of a packet's pieces together.
std::size_t total_bytes(std::span<const std::span<const std::byte>> pieces);

// One packet: its bytes, in pieces, and the granule position it ends at.
struct OggPacket {
  std::span<const std::span<const std::byte>> pieces;
  int64_t granule_position = 0;
};

// The CRC of Ogg pages (the polynomial 0x04C11DB7, most significant bit
// first, from 0, with nothing added at the end) of `bytes`, after `crc`.
uint32_t ogg_crc(uint32_t crc, std::span<const std::byte> bytes);

// Writes `packets`, in order, as the pages of stream `serial` numbered from
// `first_page`, and says how many it wrote. Each page holds up to 255
// segments (a packet is its full segments of 255 bytes and one shorter one,
// perhaps empty); a packet that does not fit goes on over the next pages,
// each flagged as continuing it; a page's granule position is that of the
// last packet that ends on it, or -1 where none does. None is a stream's
// first or last page.
Status write_ogg_pages(ByteOutput& output, uint32_t serial, uint32_t first_page,
                       std::span<const OggPacket> packets, uint32_t& pages_written);

// The bytes of the header (the fixed fields and the segment table) of the
// page that `page` starts with, or 0 where it is cut short.
std::size_t ogg_page_header_bytes(std::span<const std::byte> page);
// A page header's serial number and sequence number.
uint32_t ogg_page_serial(std::span<const std::byte> header);
uint32_t ogg_page_sequence(std::span<const std::byte> header);

// A page's header (its fixed fields and segment table, as read from the
// page) with another sequence number and so another CRC, over it and the
// page's `body`.
void renumber_ogg_page(std::span<std::byte> header, uint32_t page, std::span<const std::byte> body);

// Little-endian 32-bit fields, as Ogg pages and comment headers store them.
std::array<std::byte, 4> little_endian_32(uint32_t value);
uint32_t read_little_endian_32(std::span<const std::byte> bytes);

}  // namespace kelbo

/*
 * Both checksums run on tables computed at compile time from the polynomials. CRC-8 takes a byte
 * per step, enough for short headers, while CRC-16 takes eight bytes per step and finishes the
 * rest singly. Either can be continued by passing the previous result back in.
 */
#include "extract/formats/flac/crc.h"

#include <array>

namespace kelbo::flac {
namespace {

// Entry `byte` is that byte shifted out through the polynomial, high bit first. For 1, seven
// shifts give 0x80 and the eighth drops the top bit and leaves 0x07.
constexpr std::array<uint8_t, 256> make_crc8_table() {
  std::array<uint8_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    auto crc = static_cast<uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint8_t>((crc & 0x80U) != 0 ? (crc << 1U) ^ k_crc8_polynomial : crc << 1U);
    }
    table[byte] = crc;
  }
  return table;
}

// CRC-16 eight bytes at a time: tables[k][b] is the CRC contribution of byte
// b followed by k zero bytes, so eight lookups cover eight input bytes.
constexpr int k_crc16_slices = 8;
using Crc16Tables = std::array<std::array<uint16_t, 256>, k_crc16_slices>;

constexpr Crc16Tables make_crc16_tables() {
  Crc16Tables tables{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    auto crc = static_cast<uint16_t>(byte << 8U);
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000U) != 0 ? (crc << 1U) ^ k_crc16_polynomial
                                                       : crc << 1U);
    }
    tables[0][byte] = crc;
  }
  // One more zero byte moves the low byte of the previous entry up and sends its high byte through
  // table 0. For byte 1, 0x8005 becomes 0x0500 ^ 0x8303 = 0x8603.
  for (int slice = 1; slice < k_crc16_slices; ++slice) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      const uint16_t previous = tables[static_cast<std::size_t>(slice - 1)][byte];
      tables[static_cast<std::size_t>(slice)][byte] =
          static_cast<uint16_t>((previous << 8U) ^ tables[0][previous >> 8U]);
    }
  }
  return tables;
}

constexpr std::array<uint8_t, 256> k_crc8_table = make_crc8_table();
constexpr Crc16Tables k_crc16_tables = make_crc16_tables();

}  // namespace

uint8_t crc8(std::span<const std::byte> bytes, uint8_t crc) {
  for (const std::byte b : bytes) {
    crc = k_crc8_table[crc ^ std::to_integer<uint8_t>(b)];
  }
  return crc;
}

uint16_t crc16(std::span<const std::byte> bytes, uint16_t crc) {
  const auto byte_at = [&bytes](std::size_t i) { return std::to_integer<unsigned>(bytes[i]); };
  std::size_t i = 0;
  for (; i + k_crc16_slices <= bytes.size(); i += k_crc16_slices) {
    // The running CRC folds into the first two bytes; the rest enter as they are.
    const unsigned first = byte_at(i) ^ (crc >> 8U);
    const unsigned second = byte_at(i + 1) ^ (crc & 0xFFU);
    // The table index is the number of bytes that still follow within the group: seven after the
    // first, none after the last. The old CRC is used up by the first two lookups, so it is not
    // shifted in again.
    crc = static_cast<uint16_t>(
        k_crc16_tables[7][first] ^ k_crc16_tables[6][second] ^ k_crc16_tables[5][byte_at(i + 2)] ^
        k_crc16_tables[4][byte_at(i + 3)] ^ k_crc16_tables[3][byte_at(i + 4)] ^
        k_crc16_tables[2][byte_at(i + 5)] ^ k_crc16_tables[1][byte_at(i + 6)] ^
        k_crc16_tables[0][byte_at(i + 7)]);
  }
  // The 0 to 7 bytes left over: 20 bytes make two groups and four single steps.
  for (; i < bytes.size(); ++i) {
    crc = static_cast<uint16_t>((crc << 8U) ^ k_crc16_tables[0][(crc >> 8U) ^ byte_at(i)]);
  }
  return crc;
}

}  // namespace kelbo::flac

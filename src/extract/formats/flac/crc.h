// The two checksums of a FLAC frame: CRC-8 over the frame header and CRC-16
// over the whole frame. Both are unreflected, most significant bit first,
// start from zero and are not inverted at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelbo::flac {

// x^8 + x^2 + x + 1.
inline constexpr uint8_t k_crc8_polynomial = 0x07;
// x^16 + x^15 + x^2 + 1.
inline constexpr uint16_t k_crc16_polynomial = 0x8005;

// The CRC-8 of `bytes`, continuing from `crc` (0 for a fresh start).
[[nodiscard]] uint8_t crc8(std::span<const std::byte> bytes, uint8_t crc = 0);

// The CRC-16 of `bytes`, continuing from `crc` (0 for a fresh start).
[[nodiscard]] uint16_t crc16(std::span<const std::byte> bytes, uint16_t crc = 0);

}  // namespace kelbo::flac

#include "extract/formats/flac/md5.h"

#include <algorithm>
#include <bit>

namespace kelbo::flac {
namespace {

// The sine table: entry i is the integer part of 2^32 * |sin(i + 1)|.
constexpr std::array<uint32_t, 64> k_sine_table = {
    0xD76AA478, 0xE8C7B756, 0x242070DB, 0xC1BDCEEE, 0xF57C0FAF, 0x4787C62A, 0xA8304613, 0xFD469501,
    0x698098D8, 0x8B44F7AF, 0xFFFF5BB1, 0x895CD7BE, 0x6B901122, 0xFD987193, 0xA679438E, 0x49B40821,
    0xF61E2562, 0xC040B340, 0x265E5A51, 0xE9B6C7AA, 0xD62F105D, 0x02441453, 0xD8A1E681, 0xE7D3FBC8,
    0x21E1CDE6, 0xC33707D6, 0xF4D50D87, 0x455A14ED, 0xA9E3E905, 0xFCEFA3F8, 0x676F02D9, 0x8D2A4C8A,
    0xFFFA3942, 0x8771F681, 0x6D9D6122, 0xFDE5380C, 0xA4BEEA44, 0x4BDECFA9, 0xF6BB4B60, 0xBEBFBC70,
    0x289B7EC6, 0xEAA127FA, 0xD4EF3085, 0x04881D05, 0xD9D4D039, 0xE6DB99E5, 0x1FA27CF8, 0xC4AC5665,
    0xF4292244, 0x432AFF97, 0xAB9423A7, 0xFC93A039, 0x655B59C3, 0x8F0CCC92, 0xFFEFF47D, 0x85845DD1,
    0x6FA87E4F, 0xFE2CE6E0, 0xA3014314, 0x4E0811A1, 0xF7537E82, 0xBD3AF235, 0x2AD7D2BB, 0xEB86D391,
};

// Left rotations of the four rounds, four per round.
constexpr std::array<unsigned, 16> k_rotations = {7, 12, 17, 22, 5, 9,  14, 20,
                                                  4, 11, 16, 23, 6, 10, 15, 21};

// std::rotl takes its count as int, but as unsigned int in the libc++ of
// Emscripten 3.1.6; the table's counts (4 to 23, never 0 or 32) need neither.
constexpr uint32_t rotate_left(uint32_t value, unsigned count) {
  return (value << count) | (value >> (32U - count));
}

uint32_t load_le32(const std::byte* p) {
  return std::to_integer<uint32_t>(p[0]) | (std::to_integer<uint32_t>(p[1]) << 8U) |
         (std::to_integer<uint32_t>(p[2]) << 16U) | (std::to_integer<uint32_t>(p[3]) << 24U);
}

}  // namespace

void Md5::process_block(const std::byte* block) {
  std::array<uint32_t, 16> words{};
  for (std::size_t i = 0; i < words.size(); ++i) {
    words[i] = load_le32(block + 4 * i);
  }
  uint32_t a = state_[0];
  uint32_t b = state_[1];
  uint32_t c = state_[2];
  uint32_t d = state_[3];
  // Step `index` (0 to 63) with its round's mixing of b, c and d.
  const auto step = [&](std::size_t index, uint32_t mixed, std::size_t word) {
    const uint32_t sum = a + mixed + k_sine_table[index] + words[word];
    a = d;
    d = c;
    c = b;
    b += rotate_left(sum, k_rotations[4 * (index / 16) + index % 4]);
  };
  // The two halves of each selection have no bit in common, so adding them
  // equals OR-ing them; the sum gives the processor more freedom.
  for (std::size_t i = 0; i < 16; ++i) {
    step(i, (b & c) + (~b & d), i);
  }
  for (std::size_t i = 16; i < 32; ++i) {
    step(i, (d & b) + (~d & c), (5 * i + 1) % 16);
  }
  for (std::size_t i = 32; i < 48; ++i) {
    step(i, b ^ c ^ d, (3 * i + 5) % 16);
  }
  for (std::size_t i = 48; i < 64; ++i) {
    step(i, c ^ (b | ~d), (7 * i) % 16);
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void Md5::update(std::span<const std::byte> bytes) {
  total_bytes_ += bytes.size();
  if (pending_bytes_ > 0) {
    const std::size_t taken = std::min(k_block_bytes - pending_bytes_, bytes.size());
    std::copy_n(bytes.begin(), taken,
                pending_.begin() + static_cast<std::ptrdiff_t>(pending_bytes_));
    pending_bytes_ += taken;
    bytes = bytes.subspan(taken);
    if (pending_bytes_ < k_block_bytes) {
      return;
    }
    process_block(pending_.data());
    pending_bytes_ = 0;
  }
  while (bytes.size() >= k_block_bytes) {
    process_block(bytes.data());
    bytes = bytes.subspan(k_block_bytes);
  }
  std::copy(bytes.begin(), bytes.end(), pending_.begin());
  pending_bytes_ = bytes.size();
}

Md5::Digest Md5::finish() {
  // Padding: a one bit, zeros up to 56 bytes into a block, then the message
  // length in bits as a little-endian 64-bit number.
  const uint64_t total_bits = total_bytes_ * 8;
  std::array<std::byte, k_block_bytes + 8> padding{};
  padding[0] = std::byte{0x80};
  const std::size_t used = pending_bytes_;
  const std::size_t pad_bytes = used < 56 ? 56 - used : 64 + 56 - used;
  update(std::span<const std::byte>(padding).first(pad_bytes));
  std::array<std::byte, 8> length{};
  for (std::size_t i = 0; i < length.size(); ++i) {
    length[i] = static_cast<std::byte>(total_bits >> (8 * i));
  }
  update(length);

  Digest digest{};
  for (std::size_t i = 0; i < state_.size(); ++i) {
    for (std::size_t j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<std::byte>(state_[i] >> (8 * j));
    }
  }
  return digest;
}

}  // namespace kelbo::flac

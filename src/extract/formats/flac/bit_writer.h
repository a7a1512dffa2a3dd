// Writing a bitstream most significant bit first, as FLAC frames and
// metadata are laid out: fields of any width, unary and Rice codes.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace kelbo::flac {

// Appends bits to a caller's buffer, which must be large enough for all of
// them (checked only in debug builds). Pending bits wait at the top of a
// 64-bit word; each write stores that whole word big-endian at the current
// byte and moves on by the whole bytes it completed, so a field costs no
// branch. Where fewer than 8 bytes of room are left, bytes go one at a time.
class BitWriter {
 public:
  explicit BitWriter(std::span<std::byte> out) : out_(out) {}

  // The low `bit_count` bits of `value`, 0 to 32 of them; higher bits must be zero.
  void bits(uint32_t value, int bit_count) {
    assert(bit_count >= 0 && bit_count <= 32);
    assert(bit_count == 32 || (value >> bit_count) == 0);
    if (bit_count == 0) {
      return;
    }
    // pending_bits_ is below 8, so the value fits below them.
    word_ |= static_cast<uint64_t>(value) << (64 - pending_bits_ - bit_count);
    pending_bits_ += bit_count;
    const int whole_bytes = pending_bits_ >> 3;
    if (stored_bytes_ + 8 <= out_.size()) {
      store_word();
    } else {
      store_bytes(whole_bytes);
    }
    stored_bytes_ += static_cast<std::size_t>(whole_bytes);
    // whole_bytes is at most 4, so the shift stays below 64.
    word_ <<= 8 * whole_bytes;
    pending_bits_ &= 7;
  }

  // A 64-bit field written as its high and low halves.
  void bits64(uint64_t value, int bit_count) {
    assert(bit_count >= 0 && bit_count <= 64);
    if (bit_count > 32) {
      bits(static_cast<uint32_t>(value >> 32), bit_count - 32);
      bits(static_cast<uint32_t>(value), 32);
    } else {
      bits(static_cast<uint32_t>(value), bit_count);
    }
  }

  // A two's complement field of `bit_count` bits (1 to 32); `value` must fit.
  void signed_bits(int32_t value, int bit_count) {
    assert(bit_count >= 1 && bit_count <= 32);
    const uint32_t mask = bit_count == 32 ? ~0U : (1U << bit_count) - 1U;
    bits(static_cast<uint32_t>(value) & mask, bit_count);
  }

  // `zeros` zero bits, then a one.
  void unary(uint32_t zeros) {
    while (zeros >= 32) {
      bits(0, 32);
      zeros -= 32;
    }
    bits(1, static_cast<int>(zeros) + 1);
  }

  // A Rice code with parameter `parameter` (0 to 30) of the folded value
  // `folded`: the quotient folded >> parameter in unary, then the low
  // `parameter` bits.
  void rice(uint32_t folded, int parameter) {
    const uint32_t quotient = folded >> parameter;
    const uint32_t low = folded & ((1U << parameter) - 1U);
    if (quotient + static_cast<uint32_t>(parameter) < 32) {
      // The whole code in one write: `quotient` zeros, a one, the low bits.
      bits((1U << parameter) | low, static_cast<int>(quotient) + 1 + parameter);
    } else {
      unary(quotient);
      bits(low, parameter);
    }
  }

  // Rice codes of the folded `values`, all with parameter `parameter`: the
  // same as rice() for each, with the writer's state kept in registers
  // across the run, and two short codes joined into one write.
  void rice_run(std::span<const int32_t> values, int parameter) {
    uint64_t word = word_;
    int pending_bits = pending_bits_;
    std::size_t at = stored_bytes_;
    std::byte* const out = out_.data();
    const std::size_t roomy_end = out_.size() >= 8 ? out_.size() - 8 : 0;
    const uint32_t marker = 1U << parameter;
    const uint32_t low_mask = marker - 1U;
    // `length` bits (at most 56, so that with the pending bits they fit the
    // word and whole bytes leave it by a shift below 64).
    const auto put = [&](uint64_t code, int length) {
      word |= code << (64 - pending_bits - length);
      pending_bits += length;
      store_big_endian(out + at, word);
      const int whole_bytes = pending_bits >> 3;
      at += static_cast<std::size_t>(whole_bytes);
      word <<= 8 * whole_bytes;
      pending_bits &= 7;
    };
    const auto one = [&](uint32_t folded) {
      const uint32_t quotient = folded >> parameter;
      if (quotient + static_cast<uint32_t>(parameter) < 32 && at <= roomy_end) {
        put(marker | (folded & low_mask), static_cast<int>(quotient) + 1 + parameter);
        return;
      }
      word_ = word;
      pending_bits_ = pending_bits;
      stored_bytes_ = at;
      rice(folded, parameter);
      word = word_;
      pending_bits = pending_bits_;
      at = stored_bytes_;
    };
    std::size_t i = 0;
    for (; i + 2 <= values.size(); i += 2) {
      const uint32_t first = fold_value(values[i]);
      const uint32_t second = fold_value(values[i + 1]);
      const uint32_t first_length = (first >> parameter) + 1 + static_cast<uint32_t>(parameter);
      const uint32_t second_length = (second >> parameter) + 1 + static_cast<uint32_t>(parameter);
      if (first_length + second_length <= 56 && at <= roomy_end) {
        put((static_cast<uint64_t>(marker | (first & low_mask)) << second_length) |
                (marker | (second & low_mask)),
            static_cast<int>(first_length + second_length));
      } else {
        one(first);
        one(second);
      }
    }
    if (i < values.size()) {
      one(fold_value(values[i]));
    }
    word_ = word;
    pending_bits_ = pending_bits;
    stored_bytes_ = at;
  }

  // Zero bits up to the next byte boundary.
  void align_to_byte() {
    if (pending_bits_ != 0) {
      bits(0, 8 - pending_bits_);
    }
  }

  // Bits written so far.
  [[nodiscard]] uint64_t bit_count() const {
    return static_cast<uint64_t>(stored_bytes_) * 8 + static_cast<uint64_t>(pending_bits_);
  }

  // The bytes written so far; the stream must be byte aligned.
  std::span<std::byte> finish() {
    assert(pending_bits_ == 0);
    return out_.first(stored_bytes_);
  }

 private:
  // The Rice coder's folding (see fold() in rice.h).
  static uint32_t fold_value(int32_t value) {
    return (static_cast<uint32_t>(value) << 1U) ^ static_cast<uint32_t>(value >> 31);
  }
  static void store_big_endian(std::byte* at, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
      word = ((word & 0x00000000FFFFFFFFULL) << 32U) | (word >> 32U);
      word = ((word & 0x0000FFFF0000FFFFULL) << 16U) | ((word >> 16U) & 0x0000FFFF0000FFFFULL);
      word = ((word & 0x00FF00FF00FF00FFULL) << 8U) | ((word >> 8U) & 0x00FF00FF00FF00FFULL);
    }
    std::memcpy(at, &word, sizeof word);
  }
  void store_word() { store_big_endian(out_.data() + stored_bytes_, word_); }
  void store_bytes(int count) {
    assert(stored_bytes_ + static_cast<std::size_t>(count) <= out_.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
      out_[stored_bytes_ + i] = static_cast<std::byte>(word_ >> (56 - 8 * i));
    }
  }

  std::span<std::byte> out_;
  std::size_t stored_bytes_ = 0;
  uint64_t word_ = 0;     // pending bits at the top, zeros below
  int pending_bits_ = 0;  // 0 to 7 between calls
};

}  // namespace kelbo::flac

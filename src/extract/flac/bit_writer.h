// Writing a bitstream most significant bit first, as FLAC frames and
// metadata are laid out: fields of any width, unary and Rice codes.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelbo::flac {

// Appends bits to a caller's buffer, which must be large enough for all of
// them (the writer checks this only in debug builds). Bits gather in a 64-bit
// accumulator and leave it 32 at a time, big-endian.
class BitWriter {
 public:
  explicit BitWriter(std::span<std::byte> out) : out_(out) {}

  // The low `bit_count` bits of `value`, 0 to 32 of them; higher bits must be zero.
  void bits(uint32_t value, int bit_count) {
    assert(bit_count >= 0 && bit_count <= 32);
    assert(bit_count == 32 || (value >> bit_count) == 0);
    accumulator_ = (accumulator_ << bit_count) | value;
    pending_bits_ += bit_count;
    if (pending_bits_ >= 32) {
      pending_bits_ -= 32;
      store_word(static_cast<uint32_t>(accumulator_ >> pending_bits_));
    }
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
    if (quotient + static_cast<uint32_t>(parameter) < 32) {
      // The whole code fits one write: `quotient` zeros, a one, the low bits.
      const uint32_t low = folded & ((1U << parameter) - 1U);
      bits((1U << parameter) | low, static_cast<int>(quotient) + 1 + parameter);
    } else {
      unary(quotient);
      bits(folded & ((1U << parameter) - 1U), parameter);
    }
  }

  // Zero bits up to the next byte boundary.
  void align_to_byte() {
    const int partial = static_cast<int>(bit_count() % 8);
    if (partial != 0) {
      bits(0, 8 - partial);
    }
  }

  // Bits written so far.
  [[nodiscard]] uint64_t bit_count() const {
    return static_cast<uint64_t>(stored_bytes_) * 8 + static_cast<uint64_t>(pending_bits_);
  }

  // Moves every whole pending byte into the buffer and returns the bytes
  // written so far; the stream must be byte aligned.
  std::span<std::byte> finish() {
    assert(pending_bits_ % 8 == 0);
    while (pending_bits_ > 0) {
      pending_bits_ -= 8;
      store_byte(static_cast<uint8_t>(accumulator_ >> pending_bits_));
    }
    return out_.first(stored_bytes_);
  }

 private:
  void store_word(uint32_t word) {
    assert(stored_bytes_ + 4 <= out_.size());
    out_[stored_bytes_] = static_cast<std::byte>(word >> 24);
    out_[stored_bytes_ + 1] = static_cast<std::byte>(word >> 16);
    out_[stored_bytes_ + 2] = static_cast<std::byte>(word >> 8);
    out_[stored_bytes_ + 3] = static_cast<std::byte>(word);
    stored_bytes_ += 4;
  }
  void store_byte(uint8_t byte) {
    assert(stored_bytes_ < out_.size());
    out_[stored_bytes_++] = static_cast<std::byte>(byte);
  }

  std::span<std::byte> out_;
  std::size_t stored_bytes_ = 0;
  uint64_t accumulator_ = 0;  // the low `pending_bits_` bits are not yet stored
  int pending_bits_ = 0;      // 0 to 31 between calls
};

}  // namespace kelbo::flac

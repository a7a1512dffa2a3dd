// Extended precision in integer arithmetic: the x87 format's 64-bit
// significand, rounded to nearest with ties to even after every operation,
// computed the same way on every platform.
#pragma once

#include <cstdint>

namespace kelbo {

// A finite real ±significand × 2^exponent whose significand has 64 bits
// (its top bit set) or is zero. Every operation returns the exact result
// rounded once to 64 significant bits, ties to even, as an x87 unit with
// extended precision does. No infinities, NaNs or subnormals: the fade
// arithmetic never leaves the normal range.
class Extended {
 public:
  constexpr Extended() = default;

  static Extended from_integer(int64_t value);
  // Exact: every finite double fits in 64 significant bits. `value` must be
  // finite.
  static Extended from_double(double value);
#ifndef KELBO_NO_LONG_DOUBLE
  // The platform's long double, rounded to 64 significant bits: exact where
  // long double is the x87 format or a plain double, rounded once where it is
  // wider (the 113-bit quad of 64-bit ARM Linux). `value` must be finite.
  static Extended from_long_double(long double value);
#endif

  // Rounded to the nearest double, ties to even. The value must be zero or
  // round into double's normal range, as every value of the fade arithmetic
  // does by far.
  [[nodiscard]] double to_double() const;
  // Rounded toward zero to an integer; |value| must be below 2^62.
  [[nodiscard]] int64_t truncate() const;

  // The same value: every nonzero value has one representation, and zero is
  // always positive.
  friend bool operator==(const Extended& a, const Extended& b) = default;

  friend Extended operator+(const Extended& a, const Extended& b);
  friend Extended operator-(const Extended& a, const Extended& b);
  friend Extended operator*(const Extended& a, const Extended& b);
  // b must not be zero.
  friend Extended operator/(const Extended& a, const Extended& b);

 private:
  constexpr Extended(bool negative, uint64_t significand, int32_t exponent)
      : negative_(negative), significand_(significand), exponent_(exponent) {}

  // The exact intermediate results: a 64 × 64-bit product, an aligned sum.
  // Available on every 64-bit GCC and Clang target.
  __extension__ using Wide = unsigned __int128;
  static_assert(sizeof(Wide) == 16);

  // Rounds ±wide × 2^exponent to 64 significant bits. A wide value with more
  // than 64 bits has its stickiness (any nonzero bits lost before) already
  // folded into its lowest bit, at least two bits below the rounding point.
  static Extended round(bool negative, Wide wide, int32_t exponent);
  static Extended add(const Extended& a, const Extended& b, bool negate_b);

  bool negative_ = false;
  uint64_t significand_ = 0;
  int32_t exponent_ = 0;
};

}  // namespace kelbo

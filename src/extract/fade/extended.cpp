#include "extract/fade/extended.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <limits>

#include "extract/base/bit_cast.h"

namespace kelbo {
namespace {

constexpr int k_significand_bits = 64;
constexpr int k_double_significand_bits = std::numeric_limits<double>::digits;  // 53
static_assert(k_double_significand_bits == 53 && std::numeric_limits<double>::is_iec559);

}  // namespace

Extended Extended::round(bool negative, Wide wide, int32_t exponent) {
  if (wide == 0) {
    return {};
  }
  const auto high = static_cast<uint64_t>(wide >> 64U);
  const int length =
      high != 0 ? 128 - std::countl_zero(high) : 64 - std::countl_zero(static_cast<uint64_t>(wide));
  if (length <= k_significand_bits) {
    // Exact: shift the top bit up to bit 63.
    const int shift = k_significand_bits - length;
    return {negative, static_cast<uint64_t>(wide) << static_cast<unsigned>(shift),
            exponent - shift};
  }
  const auto drop = static_cast<unsigned>(length - k_significand_bits);
  auto kept = static_cast<uint64_t>(wide >> drop);
  const Wide rest = wide & ((Wide{1} << drop) - 1U);
  const Wide half = Wide{1} << (drop - 1U);
  if (rest > half || (rest == half && (kept & 1U) != 0)) {
    ++kept;
    if (kept == 0) {  // carried out of 64 bits: 2^64 is 2^63 × 2
      return {negative, uint64_t{1} << 63U, exponent + static_cast<int32_t>(drop) + 1};
    }
  }
  return {negative, kept, exponent + static_cast<int32_t>(drop)};
}

Extended Extended::from_integer(int64_t value) {
  const uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return round(value < 0, magnitude, 0);
}

// IEEE 754 binary64: sign, 11 exponent bits biased by 1023, 52 fraction bits
// with an implicit leading 1 for normal numbers. The biased exponent 0 marks
// zero and the subnormals, 2047 (all ones) infinity and NaN; normal numbers
// use 1 to 2046.
constexpr unsigned k_fraction_bits = 52;
constexpr int k_exponent_bias = 1023;
constexpr uint64_t k_fraction_mask = (uint64_t{1} << k_fraction_bits) - 1U;
constexpr int32_t k_biased_exponent_mask = 0x7FF;
constexpr int32_t k_min_normal_biased_exponent = 1;
constexpr int32_t k_max_normal_biased_exponent = k_biased_exponent_mask - 1;
static_assert(k_min_normal_biased_exponent == 1 && k_max_normal_biased_exponent == 2046);
// A normal double's value is (2^52 + fraction) × 2^(biased exponent - 1075).
constexpr int k_integer_exponent_bias = k_exponent_bias + static_cast<int>(k_fraction_bits);

Extended Extended::from_double(double value) {
  const auto bits = bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63U) != 0;
  const auto biased = static_cast<int32_t>(bits >> k_fraction_bits) & k_biased_exponent_mask;
  assert(biased != k_biased_exponent_mask && "from_double needs a finite value");
  const uint64_t fraction = bits & k_fraction_mask;
  // A subnormal double is a normal Extended: its exponent range is wider.
  if (biased == 0) {  // zero or subnormal: fraction × 2^-1074
    return round(negative, fraction, 1 - k_integer_exponent_bias);
  }
  return round(negative, fraction | (uint64_t{1} << k_fraction_bits),
               biased - k_integer_exponent_bias);
}

#ifndef KELBO_NO_LONG_DOUBLE
Extended Extended::from_long_double(long double value) {
  assert(std::isfinite(value) && "from_long_double needs a finite value");
  int exponent = 0;
  const long double fraction = std::frexp(std::abs(value), &exponent);  // in [0.5, 1)
  // The first 64 bits of the fraction, and what lies below them. Scaling by
  // a power of two and subtracting the whole part are exact in any format.
  const long double scaled = std::ldexp(fraction, k_significand_bits);
  const auto whole = static_cast<uint64_t>(scaled);
  const long double below = scaled - static_cast<long double>(whole);  // in [0, 1)
  // Two guard bits and a sticky bit for what lies below the 64 bits.
  const auto guard = static_cast<unsigned>(below * 4);
  const bool sticky = below * 4 != static_cast<long double>(guard);
  const Wide wide = (Wide{whole} << 3U) | (Wide{guard} << 1U) | (sticky ? 1U : 0U);
  return round(std::signbit(value), wide, exponent - k_significand_bits - 3);
}
#endif

double Extended::to_double() const {
  if (significand_ == 0) {
    return negative_ ? -0.0 : 0.0;
  }
  constexpr auto drop = static_cast<unsigned>(k_significand_bits - k_double_significand_bits);
  uint64_t kept = significand_ >> drop;
  const uint64_t rest = significand_ & ((uint64_t{1} << drop) - 1U);
  const uint64_t half = uint64_t{1} << (drop - 1U);
  int32_t exponent = exponent_ + static_cast<int32_t>(drop);
  if (rest > half || (rest == half && (kept & 1U) != 0)) {
    ++kept;
    if (kept == uint64_t{1} << static_cast<unsigned>(k_double_significand_bits)) {
      kept >>= 1U;
      ++exponent;
    }
  }
  // kept now has exactly 53 bits: within the normal range, which the caller
  // guarantees, it is the double's significand, implicit bit included.
  const int32_t biased = exponent + k_integer_exponent_bias;
  assert(biased >= k_min_normal_biased_exponent && biased <= k_max_normal_biased_exponent &&
         "to_double needs a value in double's normal range");
  const uint64_t bits = (negative_ ? uint64_t{1} << 63U : 0U) |
                        (static_cast<uint64_t>(biased) << k_fraction_bits) |
                        (kept & k_fraction_mask);
  return bit_cast<double>(bits);
}

int64_t Extended::truncate() const {
  if (significand_ == 0 || exponent_ <= -k_significand_bits) {
    return 0;
  }
  // The significand is at least 2^63, so |value| < 2^62 means exponent_ <= -2:
  // the whole part is the significand shifted right by 2 to 63 bits, which
  // always fits in 62 bits.
  assert(exponent_ <= -2 && "truncate needs |value| below 2^62");
  const auto magnitude = static_cast<int64_t>(significand_ >> static_cast<unsigned>(-exponent_));
  return negative_ ? -magnitude : magnitude;
}

Extended Extended::add(const Extended& a, const Extended& b, bool negate_b) {
  const bool b_negative = b.negative_ != negate_b;
  if (b.significand_ == 0) {
    return a;
  }
  if (a.significand_ == 0) {
    return {b_negative, b.significand_, b.exponent_};
  }
  // Put the operand of larger magnitude first.
  const Extended signed_b{b_negative, b.significand_, b.exponent_};
  const bool a_larger =
      a.exponent_ != b.exponent_ ? a.exponent_ > b.exponent_ : a.significand_ >= b.significand_;
  const Extended& big = a_larger ? a : signed_b;
  const Extended& small = a_larger ? signed_b : a;
  // Both significands sit at bit 126 of a 128-bit word, leaving a bit of
  // headroom for the carry of a sum; the smaller is shifted to align.
  const auto distance = static_cast<unsigned>(big.exponent_ - small.exponent_);
  const Wide big_wide = Wide{big.significand_} << 63U;
  Wide small_wide = 0;
  if (distance < 127U) {
    const Wide unshifted = Wide{small.significand_} << 63U;
    small_wide = unshifted >> distance;
    // Bits shifted out are folded into the lowest bit, which is then far
    // below the rounding point: the sticky bit of the exact result.
    if ((small_wide << distance) != unshifted) {
      small_wide |= 1U;
    }
  } else {
    small_wide = 1U;
  }
  const Wide result =
      big.negative_ == small.negative_ ? big_wide + small_wide : big_wide - small_wide;
  return round(big.negative_, result, big.exponent_ - 63);
}

Extended operator+(const Extended& a, const Extended& b) { return Extended::add(a, b, false); }

Extended operator-(const Extended& a, const Extended& b) { return Extended::add(a, b, true); }

Extended operator*(const Extended& a, const Extended& b) {
  // The exact product has at most 128 bits.
  return Extended::round(a.negative_ != b.negative_,
                         Extended::Wide{a.significand_} * b.significand_,
                         a.exponent_ + b.exponent_);
}

Extended operator/(const Extended& a, const Extended& b) {
  assert(b.significand_ != 0 && "division by zero");
  // Long division to 66 or 67 quotient bits, then the remainder's stickiness.
  const Extended::Wide dividend = Extended::Wide{a.significand_} << 64U;
  const Extended::Wide quotient = dividend / b.significand_;
  const Extended::Wide remainder = dividend % b.significand_;  // below 2^64
  const Extended::Wide low = (remainder << 2U) / b.significand_;
  const bool sticky = (remainder << 2U) % b.significand_ != 0;
  const Extended::Wide wide = (quotient << 3U) | (low << 1U) | (sticky ? 1U : 0U);
  return Extended::round(a.negative_ != b.negative_, wide, a.exponent_ - b.exponent_ - 64 - 3);
}

}  // namespace kelbo

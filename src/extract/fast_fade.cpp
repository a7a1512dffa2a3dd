#include "extract/fast_fade.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>

#include "extract/audio_format.h"

namespace kelbo {
namespace {

// Taylor coefficients of e^u: 1/k!.
template <std::size_t Degree>
constexpr std::array<double, Degree + 1> exp_taylor() {
  std::array<double, Degree + 1> c{};
  c[0] = 1.0;
  for (std::size_t k = 1; k <= Degree; ++k) {
    c[k] = c[k - 1] / static_cast<double>(k);
  }
  return c;
}

// Taylor coefficients of sin(u) / u in powers of u^2: (-1)^k / (2k+1)!.
template <std::size_t Terms>
constexpr std::array<double, Terms> sin_taylor() {
  std::array<double, Terms> c{};
  double term = 1.0;
  for (std::size_t k = 0; k < Terms; ++k) {
    c[k] = term;
    const auto n = static_cast<double>(2 * k);
    term = -term / ((n + 2.0) * (n + 3.0));
  }
  return c;
}

template <std::size_t N>
double horner(const std::array<double, N>& c, double u) {
  double sum = c[N - 1];
  for (std::size_t k = N - 1; k-- > 0;) {
    sum = sum * u + c[k];
  }
  return sum;
}

constexpr double k_ln2 = 0x1.62e42fefa39efp-1;
// log2 of the double nearest 0.001, the base of the exponential curve.
constexpr double k_log2_floor_gain = -0x1.3ee7b471b3a95p+3;  // -9.965784284662087
constexpr double k_ten_digit_pi = 3.1415926535;
constexpr double k_half_pi = 1.5707963267948966;

// e^u for |u| <= ln2 / 2: the Taylor series to degree 12 leaves at most
// 0.35^13 / 13! < 2^-52 of truncation error.
constexpr auto k_exp_coefficients = exp_taylor<12>();
// sin(u) for |u| <= pi / 2: eleven terms leave (pi/2)^23 / 23! < 2^-59.
constexpr auto k_sin_coefficients = sin_taylor<11>();

// 2^t for -10 <= t <= 0 (the exponential curve runs from 2^0 to 2^-9.97).
double exp2_small(double t) {
  // Round to the nearest integer n by the 1.5 * 2^52 trick, exact for |t| < 2^51.
  constexpr double k_round = 0x1.8p52;
  const double n = (t + k_round) - k_round;
  const double f = t - n;  // exact, |f| <= 1/2
  const double mantissa = horner(k_exp_coefficients, f * k_ln2);
  // 2^n as a double built from its exponent field; n is in [-10, 0].
  const auto scale = std::bit_cast<double>(static_cast<uint64_t>(1023 + static_cast<int64_t>(n))
                                           << 52U);
  return mantissa * scale;
}

// cos(theta) for 0 <= theta <= pi, as -sin(theta - pi/2). Only an absolute
// error bound is needed, so the cancellation of 1 + cos near pi is harmless.
double cos_half_turn(double theta) {
  const double u = theta - k_half_pi;
  return -u * horner(k_sin_coefficients, u * u);
}

template <FadeCurve Curve>
double approximate(int32_t frame_index, double inverse_span) {
  const double x = static_cast<double>(frame_index) * inverse_span;
  if constexpr (Curve == FadeCurve::exponential) {
    return exp2_small(x * k_log2_floor_gain);
  } else if constexpr (Curve == FadeCurve::linear) {
    return 1.0 - x;
  } else if constexpr (Curve == FadeCurve::mixed) {
    return (exp2_small(x * k_log2_floor_gain) + (1.0 - x)) * 0.5;
  } else {
    return (cos_half_turn(x * k_ten_digit_pi) + 1.0) * 0.5;
  }
}

// Samples are read and written as little-endian 16-bit values in place.
int16_t load_sample(const std::byte* at) {
  return static_cast<int16_t>(std::to_integer<uint16_t>(at[0]) |
                              static_cast<uint16_t>(std::to_integer<uint16_t>(at[1]) << 8U));
}

void store_sample(std::byte* at, int16_t sample) {
  const auto bits = static_cast<uint16_t>(sample);
  at[0] = static_cast<std::byte>(bits & 0xFFU);
  at[1] = static_cast<std::byte>(bits >> 8U);
}

// The interval the magnitude product is tested over. Besides the gain error,
// it covers the two double roundings in forming each end (at most 2^-52 of a
// gain of at most 1, and 2^-53 relative of the product) and the rounding of
// the product to extended precision (2^-64 relative): with 2^-48 extra, the
// ends lie strictly outside every value the extended product can take.
constexpr double k_product_margin = k_approximate_gain_error + 0x1p-48;

template <FadeCurve Curve>
void scale_frames_of(std::span<std::byte> frames, int32_t first_frame_index,
                     int32_t span_frames) {
  const double inverse_span = 1.0 / static_cast<double>(span_frames);
  const std::size_t frame_count = frames.size() / k_bytes_per_frame;
  for (std::size_t j = 0; j < frame_count; ++j) {
    const int32_t frame_index = first_frame_index + static_cast<int32_t>(j);
    const double gain = approximate<Curve>(frame_index, inverse_span);
    const double gain_low = gain - k_product_margin;
    const double gain_high = gain + k_product_margin;
    double exact_gain = -1.0;  // computed only when a sample needs it
    std::byte* const frame = frames.data() + (j * k_bytes_per_frame);
    for (std::size_t channel = 0; channel < k_channel_count; ++channel) {
      std::byte* const at = frame + (channel * k_bytes_per_sample);
      const int16_t sample = load_sample(at);
      const double magnitude = std::abs(static_cast<double>(sample));
      // The result's magnitude is the truncated magnitude product, whose
      // every possible value lies strictly between these two.
      const double low = magnitude * gain_low;
      const double high = magnitude * gain_high;
      const int32_t truncated_low = low > 0.0 ? static_cast<int32_t>(low) : 0;
      const int32_t truncated_high = static_cast<int32_t>(high);
      int16_t scaled = 0;
      if (truncated_low == truncated_high) {
        scaled = static_cast<int16_t>(sample < 0 ? -truncated_low : truncated_low);
      } else {
        // The product lies within a hair of a whole number: only the
        // extended evaluation can tell which side.
        if (exact_gain < 0.0) {
          exact_gain = fade_gain(Curve, frame_index, span_frames);
        }
        scaled = scale_sample(sample, exact_gain);
      }
      store_sample(at, scaled);
    }
  }
}

}  // namespace

double approximate_gain(FadeCurve curve, int32_t frame_index, double inverse_span) {
  switch (curve) {
    case FadeCurve::exponential:
      return approximate<FadeCurve::exponential>(frame_index, inverse_span);
    case FadeCurve::linear:
      return approximate<FadeCurve::linear>(frame_index, inverse_span);
    case FadeCurve::mixed:
      return approximate<FadeCurve::mixed>(frame_index, inverse_span);
    case FadeCurve::raised_cosine:
      return approximate<FadeCurve::raised_cosine>(frame_index, inverse_span);
  }
  return 1.0;  // not reached: every curve is handled above
}

void scale_frames(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
                  int32_t span_frames) {
  switch (curve) {
    case FadeCurve::exponential:
      return scale_frames_of<FadeCurve::exponential>(frames, first_frame_index, span_frames);
    case FadeCurve::linear:
      return scale_frames_of<FadeCurve::linear>(frames, first_frame_index, span_frames);
    case FadeCurve::mixed:
      return scale_frames_of<FadeCurve::mixed>(frames, first_frame_index, span_frames);
    case FadeCurve::raised_cosine:
      return scale_frames_of<FadeCurve::raised_cosine>(frames, first_frame_index, span_frames);
  }
}

}  // namespace kelbo

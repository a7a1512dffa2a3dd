#include "x87_oracle.h"

#ifdef KELBO_HAVE_X87_LONG_DOUBLE

#include <cmath>
#include <limits>

namespace kelbo {

static_assert(std::numeric_limits<long double>::digits == 64,
              "the x87 evaluation needs long double with a 64-bit significand");
static_assert(std::numeric_limits<long double>::round_style == std::round_to_nearest);

namespace {

using X87 = long double;

// The curves' constants, widened exactly.
constexpr X87 k_floor_gain_x87 = k_floor_gain;
constexpr X87 k_ten_digit_pi_x87 = k_ten_digit_pi;
constexpr X87 k_one = 1.0;
constexpr X87 k_half = 0.5;

}  // namespace

double x87_fade_gain(FadeCurve curve, int32_t frame_index, int32_t span_frames) {
  const X87 a = frame_index;
  const X87 b = span_frames;
  // Each static_cast<double> below is one of the defined rounding points;
  // everything between them stays in extended precision.
  switch (curve) {
    case FadeCurve::exponential: {
      const auto x = static_cast<double>(a / b);
      return static_cast<double>(std::pow(k_floor_gain_x87, static_cast<X87>(x)));
    }
    case FadeCurve::linear:
      return static_cast<double>(k_one - a / b);
    case FadeCurve::mixed: {
      const auto x = static_cast<double>(a / b);
      const X87 exponential = std::pow(k_floor_gain_x87, static_cast<X87>(x));
      return static_cast<double>((exponential + (k_one - x)) * k_half);
    }
    case FadeCurve::raised_cosine: {
      const auto angle = static_cast<double>(a * k_ten_digit_pi_x87 / b);
      return static_cast<double>((std::cos(static_cast<X87>(angle)) + k_one) * k_half);
    }
  }
  return 1.0;  // not reached: every curve is handled above
}

int16_t x87_scale_sample(int16_t sample, double gain) {
  const X87 product = static_cast<X87>(sample) * static_cast<X87>(gain);
  // trunc, then a conversion of the now whole number in the current rounding
  // mode: the same value as a truncating cast, without the x87 control-word
  // switch such a cast compiles to, which is slow and, in some code layouts,
  // very slow.
  return static_cast<int16_t>(std::lrint(std::trunc(product)));
}

}  // namespace kelbo

#endif

#include "extract/fade_gain.h"

#include <cmath>
#include <limits>

#include "extract/audio_format.h"

namespace kelbo {

// The output is defined by arithmetic in the x87 extended format: a 64-bit
// significand with round-to-nearest-even. `long double` is that format on
// x86; where it is not, the samples would silently differ, so refuse to build.
static_assert(std::numeric_limits<long double>::digits == 64,
              "fade arithmetic needs long double with a 64-bit significand");
static_assert(std::numeric_limits<long double>::round_style == std::round_to_nearest);

namespace {

using Extended = long double;

// The constants are the doubles nearest to their decimal values, widened.
constexpr Extended k_floor_gain = 0.001;           // -60 dB
constexpr Extended k_ten_digit_pi = 3.1415926535;  // ten decimals, not M_PI
constexpr Extended k_one = 1.0;
constexpr Extended k_half = 0.5;

}  // namespace

double fade_gain(FadeCurve curve, int32_t frame_index, int32_t span_frames) {
  const Extended a = frame_index;
  const Extended b = span_frames;
  // Each static_cast<double> below is one of the defined rounding points;
  // everything between them stays in extended precision.
  switch (curve) {
    case FadeCurve::exponential: {
      const auto x = static_cast<double>(a / b);
      return static_cast<double>(std::pow(k_floor_gain, static_cast<Extended>(x)));
    }
    case FadeCurve::linear:
      return static_cast<double>(k_one - a / b);
    case FadeCurve::mixed: {
      const auto x = static_cast<double>(a / b);
      const Extended exponential = std::pow(k_floor_gain, static_cast<Extended>(x));
      return static_cast<double>((exponential + (k_one - x)) * k_half);
    }
    case FadeCurve::raised_cosine: {
      const auto angle = static_cast<double>(a * k_ten_digit_pi / b);
      return static_cast<double>((std::cos(static_cast<Extended>(angle)) + k_one) * k_half);
    }
  }
  return 1.0;  // not reached: every curve is handled above
}

int16_t scale_sample(int16_t sample, double gain) {
  // |sample * gain| <= |sample| since gain <= 1, so the truncated product
  // always fits back into 16 bits.
  const Extended product = static_cast<Extended>(sample) * static_cast<Extended>(gain);
  // trunc, then a conversion of the now whole number in the current rounding
  // mode: the same value as a truncating cast, without the x87 control-word
  // switch such a cast compiles to, which is slow and, in some code layouts,
  // very slow.
  return static_cast<int16_t>(std::lrint(std::trunc(product)));
}

void scale_frames_reference(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
                            int32_t span_frames) {
  const std::size_t frame_count = frames.size() / k_bytes_per_frame;
  for (std::size_t j = 0; j < frame_count; ++j) {
    const double gain = fade_gain(curve, first_frame_index + static_cast<int32_t>(j), span_frames);
    std::byte* const frame = frames.data() + (j * k_bytes_per_frame);
    for (int channel = 0; channel < k_channel_count; ++channel) {
      std::byte* const lo = frame + static_cast<std::ptrdiff_t>(channel) * k_bytes_per_sample;
      const auto bits = static_cast<uint16_t>(std::to_integer<unsigned>(lo[0]) |
                                              (std::to_integer<unsigned>(lo[1]) << 8U));
      const auto scaled = static_cast<uint16_t>(scale_sample(static_cast<int16_t>(bits), gain));
      lo[0] = static_cast<std::byte>(scaled & 0xFFU);
      lo[1] = static_cast<std::byte>(scaled >> 8U);
    }
  }
}

}  // namespace kelbo

#include "extract/fade/fade_gain.h"

#include <cmath>

#include "extract/base/audio_format.h"
#include "extract/fade/extended.h"

namespace kelbo {
namespace {

// The power and the cosine, as precise as the platform offers them up to
// extended precision.
Extended power(double base, double exponent) {
#ifdef KELBO_NO_LONG_DOUBLE
  return Extended::from_double(std::pow(base, exponent));
#else
  return Extended::from_long_double(
      std::pow(static_cast<long double>(base), static_cast<long double>(exponent)));
#endif
}

Extended cosine(double angle) {
#ifdef KELBO_NO_LONG_DOUBLE
  return Extended::from_double(std::cos(angle));
#else
  return Extended::from_long_double(std::cos(static_cast<long double>(angle)));
#endif
}

}  // namespace

double fade_gain(FadeCurve curve, int32_t frame_index, int32_t span_frames) {
  const Extended a = Extended::from_integer(frame_index);
  const Extended b = Extended::from_integer(span_frames);
  const Extended one = Extended::from_integer(1);
  const Extended half = Extended::from_double(0.5);
  // Each to_double() below is one of the defined rounding points; every
  // other step is rounded to extended precision only.
  switch (curve) {
    case FadeCurve::exponential: {
      const double x = (a / b).to_double();
      return power(k_floor_gain, x).to_double();
    }
    case FadeCurve::linear:
      return (one - a / b).to_double();
    case FadeCurve::mixed: {
      const double x = (a / b).to_double();
      return ((power(k_floor_gain, x) + (one - Extended::from_double(x))) * half).to_double();
    }
    case FadeCurve::raised_cosine: {
      const double angle = (a * Extended::from_double(k_ten_digit_pi) / b).to_double();
      return ((cosine(angle) + one) * half).to_double();
    }
  }
  return 1.0;  // not reached: every curve is handled above
}

int16_t scale_sample(int16_t sample, double gain) {
  // |sample * gain| <= |sample| since gain <= 1, so the truncated product
  // always fits back into 16 bits.
  return static_cast<int16_t>(
      (Extended::from_integer(sample) * Extended::from_double(gain)).truncate());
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

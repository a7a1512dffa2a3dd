#include "extract/fade/fast_fade.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "extract/base/audio_format.h"
#include "extract/base/bit_cast.h"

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

// c[0] + c[1] u + ... + c[12] u^12 by Estrin's scheme: neighbouring terms
// are paired with u, the pairs with u^2, and so on, so the evaluation is a
// shallow tree of independent multiply-adds rather than one long chain (and
// so pipelines and vectorises well).
[[gnu::always_inline]] inline double estrin(const std::array<double, 13>& c, double u) {
  const double u2 = u * u;
  const double u4 = u2 * u2;
  const double u8 = u4 * u4;
  const double low = (c[0] + c[1] * u) + (c[2] + c[3] * u) * u2 +
                     ((c[4] + c[5] * u) + (c[6] + c[7] * u) * u2) * u4;
  const double high = (c[8] + c[9] * u) + (c[10] + c[11] * u) * u2 + c[12] * u4;
  return low + high * u8;
}

// The doubles nearest ln 2 and pi / 2.
constexpr double k_ln2 = 0x1.62e42fefa39efp-1;
constexpr double k_half_pi = 1.5707963267948966;

// e^u for |u| <= ln2 / 2: the Taylor series to degree 12 leaves at most
// 0.35^13 / 13! < 2^-52 of truncation error.
constexpr auto k_exp_coefficients = exp_taylor<12>();
// sin(u) for |u| <= pi / 2: thirteen terms leave (pi/2)^27 / 27! < 2^-75.
constexpr auto k_sin_coefficients = sin_taylor<13>();

// 2^t for -10 <= t <= 0 (the exponential curve runs from 2^0 to 2^-9.97).
// Inlined so that the block loops that call it stay vectorisable.
[[gnu::always_inline]] inline double exp2_small(double t) {
  // Adding 1.5 * 2^52 rounds t to the nearest integer n and leaves n in the
  // low bits of the significand (exact for |t| < 2^51).
  constexpr double k_round = 0x1.8p52;
  const double shifted = t + k_round;
  const double f = t - (shifted - k_round);  // exact, |f| <= 1/2
  const double mantissa = estrin(k_exp_coefficients, f * k_ln2);
  // 2^n: the low 12 bits of the shifted significand are n modulo 4096; plus
  // the exponent bias 1023 and moved into the exponent field, they make the
  // double 2^n (n is in [-10, 0], so the sign bit stays clear).
  const auto scale = bit_cast<double>((bit_cast<uint64_t>(shifted) + 1023U) << 52U);
  return mantissa * scale;
}

// cos(theta) for 0 <= theta <= pi, as -sin(theta - pi/2). Only an absolute
// error bound is needed, so the cancellation of 1 + cos near pi is harmless.
[[gnu::always_inline]] inline double cos_half_turn(double theta) {
  const double u = theta - k_half_pi;
  return -u * estrin(k_sin_coefficients, u * u);
}

template <FadeCurve Curve>
[[gnu::always_inline]] inline double approximate(int32_t frame_index, double inverse_span) {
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

// Frames are scaled in blocks: first the block's gains, then its samples, so
// that each loop is a simple run of independent arithmetic the compiler can
// pipeline and vectorise. The gains live only while their block is scaled.
constexpr std::size_t k_block_frames = 64;
constexpr std::size_t k_block_samples = k_block_frames * k_channel_count;

// Little-endian 16-bit samples to and from native integers.
void load_samples(const std::byte* from, std::span<int16_t> samples) {
  std::memcpy(samples.data(), from, samples.size_bytes());
  if constexpr (std::endian::native == std::endian::big) {
    for (int16_t& s : samples) {
      s = static_cast<int16_t>(std::rotl(static_cast<uint16_t>(s), 8));
    }
  }
}

void store_samples(std::span<int16_t> samples, std::byte* to) {
  if constexpr (std::endian::native == std::endian::big) {
    for (int16_t& s : samples) {
      s = static_cast<int16_t>(std::rotl(static_cast<uint16_t>(s), 8));
    }
  }
  std::memcpy(to, samples.data(), samples.size_bytes());
}

// The interval the product is tested over: sample * (gain -+ margin). Besides
// the gain error, the margin covers the two double roundings in forming each
// end (at most 2^-53 of a gain of at most 1, and 2^-53 relative of the
// product) and the rounding of the product to extended precision (2^-64
// relative): with 2^-48 extra, the ends lie strictly outside every value the
// extended product can take.
constexpr double k_product_margin = k_approximate_gain_error + 0x1p-48;

// Inlined into each of the entry points below, so that each compiles the
// block loops for its own processor.
template <FadeCurve Curve>
[[gnu::always_inline]] inline void scale_frames_of(std::span<std::byte> frames,
                                                   int32_t first_frame_index, int32_t span_frames) {
  static_assert(k_bytes_per_sample == sizeof(int16_t) && k_channel_count == 2);
  const double inverse_span = 1.0 / static_cast<double>(span_frames);
  const std::size_t frame_count = frames.size() / k_bytes_per_frame;
  // One gain per frame, then the same per sample, both channels of a frame
  // sharing their frame's.
  std::array<double, k_block_frames> frame_gains{};
  std::array<double, k_block_samples> gains{};
  std::array<int16_t, k_block_samples> samples{};
  std::array<int16_t, k_block_samples> scaled{};
  std::array<int32_t, k_block_samples> undecided{};

  for (std::size_t block = 0; block < frame_count; block += k_block_frames) {
    const std::size_t block_frames = std::min(k_block_frames, frame_count - block);
    const std::size_t block_samples = block_frames * k_channel_count;
    const int32_t block_index = first_frame_index + static_cast<int32_t>(block);
    std::byte* const block_bytes = frames.data() + (block * k_bytes_per_frame);

    for (std::size_t j = 0; j < block_frames; ++j) {
      frame_gains[j] = approximate<Curve>(block_index + static_cast<int32_t>(j), inverse_span);
    }
    for (std::size_t j = 0; j < block_frames; ++j) {
      gains[2 * j] = frame_gains[j];
      gains[2 * j + 1] = frame_gains[j];
    }
    load_samples(block_bytes, std::span(samples).first(block_samples));

    int32_t any_undecided = 0;
    for (std::size_t k = 0; k < block_samples; ++k) {
      const auto sample = static_cast<double>(samples[k]);
      // Every value the extended product can take lies strictly between
      // these two ends. Truncation toward zero never decreases, so where the
      // ends truncate alike, so does the product, whatever the sample's sign.
      const auto end_a = static_cast<int32_t>(sample * (gains[k] - k_product_margin));
      const auto end_b = static_cast<int32_t>(sample * (gains[k] + k_product_margin));
      scaled[k] = static_cast<int16_t>(end_a);
      undecided[k] = end_a ^ end_b;
      any_undecided |= undecided[k];
    }

    for (std::size_t k = 0; any_undecided != 0 && k < block_samples; ++k) {
      if (undecided[k] != 0) {
        // The product lies within a hair of a whole number: only the
        // extended evaluation can tell which side.
        const int32_t frame_index = block_index + static_cast<int32_t>(k / k_channel_count);
        scaled[k] = scale_sample(samples[k], fade_gain(Curve, frame_index, span_frames));
      }
    }
    store_samples(std::span(scaled).first(block_samples), block_bytes);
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

// The block loops for every x86-64 processor with AVX2 (x86-64-v3), where
// they run four doubles wide instead of two. The operations are the same
// (no fused multiply-add: the library is compiled without contraction), so
// are the bits. Only on Linux, where the processor is asked at run time.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define KELBO_WIDE_FADE 1
namespace {

[[gnu::target("arch=x86-64-v3")]] void scale_frames_wide(std::span<std::byte> frames,
                                                         FadeCurve curve, int32_t first_frame_index,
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

bool wide_fade_available() {
  static const bool available = __builtin_cpu_supports("avx2") != 0;
  return available;
}

}  // namespace
#endif

void scale_frames(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
                  int32_t span_frames) {
#ifdef KELBO_WIDE_FADE
  if (wide_fade_available()) {
    return scale_frames_wide(frames, curve, first_frame_index, span_frames);
  }
#endif
  scale_frames_portable(frames, curve, first_frame_index, span_frames);
}

void scale_frames_portable(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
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

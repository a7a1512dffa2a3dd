// The 44,100 to 48,000 Hz resampler of the Opus sink: its output against a
// direct evaluation in double precision of the filter it states (a
// Kaiser-windowed sinc, from the C library's sine and Bessel function),
// against the exact tone a sine resamples to, and the response its table
// gives, in the pass band and the stop band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <vector>

#include "extract/formats/opus/resampler.h"

namespace kelbo::test {
namespace {

using R = Resampler48k;

// The output frames for n input frames.
std::size_t output_frames(std::size_t n) { return (n * 160 + 146) / 147; }

// The resampler's output for `samples` (interleaved stereo), handed to it in
// pieces of the sizes in `pieces`, cycled, each at most its limit.
std::vector<float> resampled(const std::vector<int16_t>& samples,
                             std::initializer_list<std::size_t> pieces,
                             R::Kernel kernel = R::fastest_kernel()) {
  const auto bytes = std::as_bytes(std::span(samples));
  auto resampler = std::make_unique<R>(kernel);
  std::vector<float> out(2 * R::k_max_output_frames);
  std::vector<float> all;
  std::size_t at = 0;
  for (const auto* piece = pieces.begin(); at < bytes.size();) {
    const std::size_t count = std::min(*piece * 4, bytes.size() - at);
    const std::size_t written = resampler->resample(bytes.subspan(at, count), out);
    all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * written));
    at += count;
    if (++piece == pieces.end()) {
      piece = pieces.begin();
    }
  }
  const std::size_t written = resampler->finish(out);
  all.insert(all.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(2 * written));
  return all;
}

// The filter evaluated directly: output frame n is the sum over the input
// frames j within 32 frames of t = 147 n / 160 of x[j] times the windowed
// sinc at j - t (cutoff 22 kHz, Kaiser window of beta 9.1 over +-32 frames),
// the weights of each output divided by their sum; silence outside the
// input. The weights depend on n only through n mod 160, so are computed
// once for each.
double reference(const std::vector<int16_t>& samples, std::size_t n, int channel) {
  static const std::vector<std::vector<double>> weights = [] {
    std::vector<std::vector<double>> rows(160);
    for (std::size_t phase = 0; phase < 160; ++phase) {
      const double t = static_cast<double>(phase * 147 % 160) / 160;
      double sum = 0;
      for (int k = -31; k <= 32; ++k) {
        const double u = k - t;
        const double x = 2 * 22'000.0 / 44'100.0 * u;
        const double sinc = x == 0 ? 1 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = u / 32;
        const double window = std::cyl_bessel_i(0.0, 9.1 * std::sqrt(std::max(0.0, 1 - r * r)));
        rows[phase].push_back(sinc * window);
        sum += sinc * window;
      }
      for (double& weight : rows[phase]) {
        weight /= sum;
      }
    }
    return rows;
  }();
  const auto frames = static_cast<int64_t>(samples.size() / 2);
  const int64_t center = static_cast<int64_t>(n) * 147 / 160;
  double sum = 0;
  for (int k = -31; k <= 32; ++k) {
    const int64_t j = center + k;
    if (j >= 0 && j < frames) {
      sum += weights[n % 160][static_cast<std::size_t>(int64_t{k} + 31)] *
             samples[static_cast<std::size_t>(2 * j + channel)] / 32768.0;
    }
  }
  return sum;
}

std::vector<int16_t> stereo(std::size_t frames, auto&& left, auto&& right) {
  std::vector<int16_t> samples(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    samples[2 * i] = static_cast<int16_t>(left(i));
    samples[2 * i + 1] = static_cast<int16_t>(right(i));
  }
  return samples;
}

int16_t tone(std::size_t i, double hertz, double amplitude) {
  return static_cast<int16_t>(
      std::lround(amplitude * 32767 *
                  std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / 44'100.0)));
}

TEST(OpusResampler, GivesTheDirectEvaluationOfItsFilterToHalfAMillionthOfFullScale) {
  constexpr std::size_t n = 10'007;
  uint32_t seed = 1;
  const auto noise = [&seed](std::size_t /*i*/) {
    seed = seed * 1'664'525U + 1'013'904'223U;
    return static_cast<int16_t>(seed >> 16U);
  };
  struct Case {
    const char* name;
    std::vector<int16_t> samples;
  } const cases[] = {
      {"silence", stereo(
                      n, [](auto) { return 0; }, [](auto) { return 0; })},
      {"full scale: the most negative and the highest frequency",
       stereo(
           n, [](auto) { return -32768; }, [](std::size_t i) { return i % 2 ? 32767 : -32768; })},
      {"a step to full scale, on each channel at another frame",
       stereo(
           n, [](std::size_t i) { return i < 5000 ? 0 : 32767; },
           [](std::size_t i) { return i < 5001 ? -32768 : 0; })},
      {"tones near the pass band's edge, 19.9 and 20 kHz",
       stereo(
           n, [](std::size_t i) { return tone(i, 19'900, 0.9); },
           [](std::size_t i) { return tone(i, 20'000, 0.9); })},
      {"tones in the transition, 21 and 22 kHz",
       stereo(
           n, [](std::size_t i) { return tone(i, 21'000, 0.9); },
           [](std::size_t i) { return tone(i, 22'000, 0.9); })},
      {"white noise, full scale", stereo(n, noise, noise)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> out = resampled(c.samples, {4096, 1, 37, 4000});
    ASSERT_EQ(out.size(), 2 * output_frames(n));
    double worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      worst = std::max(worst, std::abs(out[i] - reference(c.samples, i / 2, i % 2 ? 1 : 0)));
    }
    EXPECT_LE(worst, 5e-7);  // measured: 2.4e-7, single precision's rounding
    if (c.name == cases[0].name) {
      EXPECT_TRUE(std::ranges::all_of(out, [](float s) { return s == 0; }));
    }
  }
}

// The AVX kernel sums the same products in the same order as the portable
// one: the same samples, bit for bit, whatever the pieces.
TEST(OpusResampler, GivesTheSameSamplesWithTheAvxKernelAsWithThePortableOne) {
  if (R::fastest_kernel() != R::Kernel::avx) {
    GTEST_SKIP() << "this build or processor has no AVX kernel";
  }
  uint32_t seed = 7;
  const auto noise = [&seed](std::size_t /*i*/) {
    seed = seed * 1'664'525U + 1'013'904'223U;
    return static_cast<int16_t>(seed >> 16U);
  };
  const std::vector<int16_t> samples = stereo(
      20'011, noise, [](std::size_t i) { return tone(i, 1'234.5, 0.7) + (i % 3 == 0 ? 99 : -99); });
  for (const std::initializer_list<std::size_t> pieces :
       {std::initializer_list<std::size_t>{4096}, {1, 37, 4000}, {147, 160}}) {
    const std::vector<float> portable = resampled(samples, pieces, R::Kernel::portable);
    const std::vector<float> avx = resampled(samples, pieces, R::Kernel::avx);
    ASSERT_EQ(portable.size(), 2 * output_frames(samples.size() / 2));
    ASSERT_EQ(avx.size(), portable.size());
    EXPECT_EQ(std::memcmp(avx.data(), portable.data(), avx.size() * sizeof(float)), 0);
  }
}

// A sine resamples to the same sine at 48 kHz, without delay: away from the
// ends (the silence around the input), to the pass band's ripple, the stop
// band's images and the input's rounding to 16 bits.
TEST(OpusResampler, GivesTheToneASineResamplesToInTime) {
  for (const double hertz : {997.0, 10'000.0, 19'900.0}) {
    SCOPED_TRACE(hertz);
    constexpr std::size_t n = 8'000;
    const std::vector<int16_t> samples = stereo(
        n, [&](std::size_t i) { return tone(i, hertz, 0.5); },
        [&](std::size_t i) { return tone(i, hertz, -0.5); });
    const std::vector<float> out = resampled(samples, {4096});
    double worst = 0;
    for (std::size_t k = 100; k + 100 < out.size() / 2; ++k) {
      const double expected =
          0.5 * 32767 / 32768 *
          std::sin(2 * std::numbers::pi * hertz * static_cast<double>(k) / 48'000.0);
      worst =
          std::max({worst, std::abs(out[2 * k] - expected), std::abs(out[2 * k + 1] + expected)});
    }
    EXPECT_LE(worst, 5e-5);
  }
}

// The table as one filter at 160 times 44,100 Hz (tap t of phase p is its
// coefficient at 160 (t - 31) - p), and its gain at `hertz` relative to 0 Hz.
double gain_db(double hertz) {
  const double step = -2 * std::numbers::pi * hertz / (160 * 44'100.0);
  const std::complex<double> turn = std::polar(1.0, step);
  std::vector<double> filter(std::size_t{160} * 64);
  for (int p = 0; p < 160; ++p) {
    for (int t = 0; t < 64; ++t) {
      filter[static_cast<std::size_t>(int64_t{160} * (t - 31) - p + 5119)] = R::coefficient(p, t);
    }
  }
  std::complex<double> phasor = std::polar(1.0, step * -5119);
  std::complex<double> sum = 0;
  double dc = 0;
  for (const double c : filter) {
    sum += c * phasor;
    phasor *= turn;
    dc += c;
  }
  return 20 * std::log10(std::abs(sum) / dc);
}

TEST(OpusResampler, PassesToTwentyKilohertzWithinAThousandthOfADecibelAndStopsFrom24By90) {
  double ripple = 0;
  for (int hertz = 0; hertz <= 20'000; hertz += 25) {
    ripple = std::max(ripple, std::abs(gain_db(hertz)));
  }
  EXPECT_LE(ripple, 0.001);
  // Everything from 24 kHz on folds back below 24 kHz: finely where the
  // window's side lobes are highest, then coarsely up to half the rate the
  // table runs at.
  double stop = -1000;
  for (int hertz = 24'000; hertz <= 100'000; hertz += 25) {
    stop = std::max(stop, gain_db(hertz));
  }
  for (int hertz = 100'000; hertz <= 80 * 44'100; hertz += 2'497) {
    stop = std::max(stop, gain_db(hertz));
  }
  EXPECT_LE(stop, -90);
  RecordProperty("ripple_db", std::to_string(ripple));
  RecordProperty("stopband_db", std::to_string(stop));
}

}  // namespace
}  // namespace kelbo::test

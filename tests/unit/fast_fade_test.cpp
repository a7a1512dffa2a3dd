#include "extract/fade/fast_fade.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ios>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "every_curve.h"
#include "extract/fade/fade_gain.h"

namespace kelbo {
namespace {

constexpr std::array<int32_t, 3> k_fade_seconds = {1, 7, 30};

// The extended-precision gain of every frame of a span.
std::vector<double> reference_gains(FadeCurve curve, int32_t span_frames) {
  std::vector<double> gains(static_cast<std::size_t>(span_frames));
  for (int32_t a = 0; a < span_frames; ++a) {
    gains[static_cast<std::size_t>(a)] = fade_gain(curve, a, span_frames);
  }
  return gains;
}

// One case per curve and fade length, so that sharded runs (the emulated
// builds) spread the work evenly.
class FastFadeSpan : public testing::TestWithParam<std::tuple<FadeCurve, int32_t>> {};

INSTANTIATE_TEST_SUITE_P(EveryCurveAndLength, FastFadeSpan,
                         testing::Combine(testing::ValuesIn(test::k_every_curve),
                                          testing::ValuesIn(k_fade_seconds)),
                         [](const testing::TestParamInfo<FastFadeSpan::ParamType>& param_info) {
                           return "curve" +
                                  std::to_string(static_cast<int>(std::get<0>(param_info.param))) +
                                  "_" + std::to_string(std::get<1>(param_info.param)) + "s";
                         });

TEST_P(FastFadeSpan, ApproximateGainStaysWithinTheMeasuredError) {
  const auto [curve, seconds] = GetParam();
  const int32_t span_frames = seconds * 44'100;
  const double inverse_span = 1.0 / span_frames;
  double worst = 0.0;
  for (int32_t a = 0; a < span_frames; ++a) {
    worst = std::max(worst, std::abs(approximate_gain(curve, a, inverse_span) -
                                     fade_gain(curve, a, span_frames)));
  }
  // No frame strays further than the largest difference measured over
  // every fade length, and so the bound the scaling relies on holds with
  // its margin.
  EXPECT_LE(worst, k_measured_gain_error) << std::hexfloat << worst;
}

// Every frame of 1-, 7- and 30-second spans, with every sample of a set that
// holds the extremes, the small values and the values whose products land on
// whole numbers, and then random samples: the fast scaling must give exactly
// the reference's bytes.
TEST_P(FastFadeSpan, ScalesExactlyLikeTheReference) {
  const auto [curve, seconds] = GetParam();
  std::vector<int16_t> samples = {-32768, -32767, -22050, -11025, -10000, -2,    -1,    0,
                                  1,      2,      10000,  11025,  22050,  32766, 32767, 4410};
  std::mt19937 random(44100);
  std::uniform_int_distribution<int> any_sample(-32768, 32767);
  for (int i = 0; i < 16; ++i) {
    samples.push_back(static_cast<int16_t>(any_sample(random)));
  }
  constexpr int32_t k_chunk_frames = 44'100;

  const int32_t span_frames = seconds * 44'100;
  const std::vector<double> gains = reference_gains(curve, span_frames);
  std::vector<std::byte> chunk(static_cast<std::size_t>(k_chunk_frames) * 4);
  int64_t mismatches = 0;
  // Pass p puts samples[2p] on the left and samples[2p + 1] on the right of
  // every frame; a last pass uses random samples throughout.
  const std::size_t passes = samples.size() / 2 + 1;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (int32_t first = 0; first < span_frames; first += k_chunk_frames) {
      std::vector<int16_t> input(static_cast<std::size_t>(2 * k_chunk_frames));
      for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = pass + 1 < passes ? samples[2 * pass + i % 2]
                                     : static_cast<int16_t>(any_sample(random));
        const auto bits = static_cast<uint16_t>(input[i]);
        chunk[2 * i] = static_cast<std::byte>(bits & 0xFF);
        chunk[2 * i + 1] = static_cast<std::byte>(bits >> 8);
      }
      // The entry point (wider loops where the processor has them) and the
      // portable loops must both give the reference's samples.
      std::vector<std::byte> portable = chunk;
      scale_frames(chunk, curve, first, span_frames);
      scale_frames_portable(portable, curve, first, span_frames);
      for (std::size_t i = 0; i < input.size(); ++i) {
        const double gain = gains[static_cast<std::size_t>(first) + i / 2];
        const int16_t want = scale_sample(input[i], gain);
        for (const std::vector<std::byte>* scaled : {&chunk, &portable}) {
          const auto got =
              static_cast<int16_t>(std::to_integer<uint16_t>((*scaled)[2 * i]) |
                                   (std::to_integer<uint16_t>((*scaled)[2 * i + 1]) << 8));
          if (got != want && mismatches++ < 5) {
            ADD_FAILURE() << (scaled == &chunk ? "scale_frames" : "scale_frames_portable")
                          << ": frame " << first + static_cast<int32_t>(i / 2) << " sample "
                          << input[i] << ": got " << got << ", want " << want;
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace kelbo

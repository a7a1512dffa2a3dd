#include "extract/fade/fade_gain.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "every_curve.h"

namespace kelbo {
namespace {

constexpr int32_t k_one_second = 44'100;

TEST(FadeGain, Log2OfTheFloorGainIsTheNearestDouble) {
  // log2(k_floor_gain) lies 0.014 of a unit in the last place from
  // k_log2_floor_gain, and 2 to the power k_log2_floor_gain lies 0.08 of one
  // from k_floor_gain: a log2 and an exp2 that err by less than 0.4 of a unit
  // give exactly these, and a constant one unit off fails both.
  EXPECT_EQ(std::log2(k_floor_gain), k_log2_floor_gain);
  EXPECT_EQ(std::exp2(k_log2_floor_gain), k_floor_gain);
}

TEST(FadeGain, FirstFrameIsUnityForEveryCurve) {
  for (const FadeCurve curve : test::k_every_curve) {
    for (const int32_t span : {k_one_second, 7 * k_one_second, 30 * k_one_second}) {
      EXPECT_EQ(fade_gain(curve, 0, span), 1.0);
    }
  }
}

TEST(FadeGain, ScalesSamplesAsTheCurvesDefine) {
  struct Case {
    const char* name;
    FadeCurve curve;
    int32_t frame_index;
    int16_t sample;
    int16_t expected;
  } const cases[] = {
      {"exp A=1", FadeCurve::exponential, 1, 10000, 9998},
      {"lin A=1", FadeCurve::linear, 1, 10000, 9999},
      {"mix A=1", FadeCurve::mixed, 1, 10000, 9999},
      // The cosine gain is just below 1: truncation, not rounding, gives 9999.
      {"cos A=1", FadeCurve::raised_cosine, 1, 10000, 9999},
      {"exp A=22050", FadeCurve::exponential, 22050, 10000, 316},
      {"lin A=22050", FadeCurve::linear, 22050, 10000, 5000},
      {"mix A=22050", FadeCurve::mixed, 22050, 10000, 2658},
      {"cos A=22050", FadeCurve::raised_cosine, 22050, 10000, 5000},
      {"exp A=44099", FadeCurve::exponential, 44099, 10000, 10},
      {"lin A=44099", FadeCurve::linear, 44099, 10000, 0},
      {"mix A=44099", FadeCurve::mixed, 44099, 10000, 5},
      {"cos A=44099", FadeCurve::raised_cosine, 44099, 10000, 0},
      {"-exp A=1", FadeCurve::exponential, 1, -10000, -9998},
      {"-cos A=1", FadeCurve::raised_cosine, 1, -10000, -9999},
      {"-exp A=22050", FadeCurve::exponential, 22050, -10000, -316},
      {"-mix A=22050", FadeCurve::mixed, 22050, -10000, -2658},
      {"-exp A=44099", FadeCurve::exponential, 44099, -10000, -10},
      {"-lin A=44099", FadeCurve::linear, 44099, -10000, 0},
      {"-mix A=44099", FadeCurve::mixed, 44099, -10000, -5},
      // The extremes of the sample range.
      {"min lin", FadeCurve::linear, 22050, -32768, -16384},
      {"min mix", FadeCurve::mixed, 22050, -32768, -8710},
      {"max lin", FadeCurve::linear, 22050, 32767, 16383},
      {"max mix", FadeCurve::mixed, 22050, 32767, 8709},
      // Extended precision decides these. The linear gain rounded to double
      // lies just below 44098/44100, and the extended product then falls just
      // short of 22049: a double-only product would give 22049.
      {"lin A=2 +", FadeCurve::linear, 2, 22050, 22048},
      {"lin A=2 -", FadeCurve::linear, 2, -22050, -22048},
      // Rounding A/B to double before the subtraction would give 10882.
      {"lin A=568 +", FadeCurve::linear, 568, 11025, 10883},
      {"lin A=568 -", FadeCurve::linear, 568, -11025, -10883},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scale_sample(c.sample, fade_gain(c.curve, c.frame_index, k_one_second)), c.expected);
  }
}

TEST(FadeGain, GainsFallMonotonicallyTowardsSilence) {
  for (const FadeCurve curve : test::k_every_curve) {
    SCOPED_TRACE(static_cast<int>(curve));
    double previous = 1.0;
    for (int32_t a = 0; a < k_one_second; a += 7) {
      const double gain = fade_gain(curve, a, k_one_second);
      ASSERT_LE(gain, previous);
      ASSERT_GT(gain, 0.0);
      previous = gain;
    }
    EXPECT_LT(previous, 0.01);
  }
}

TEST(ScaleFramesReference, ScalesBothChannelsWithTheFrameGain) {
  // Frames 1 to 3 of a one-second exponential fade, whose gain 0.001^(A/44100)
  // is 0.999843 at A = 1, 0.999687 at A = 2 and 0.999530 at A = 3; samples
  // little-endian, left then right. A gain stepped per sample rather than per
  // frame, or a span started at frame 0, changes every frame's result.
  struct Sample {
    int16_t before;
    int16_t after;
  };
  const Sample samples[] = {
      {10000, 9998},  {-10000, -9998},   // A = 1
      {32767, 32756}, {-32768, -32757},  // A = 2
      {11025, 11019}, {-22050, -22039},  // A = 3
  };
  std::vector<std::byte> frames;
  for (const Sample& s : samples) {
    const auto bits = static_cast<uint16_t>(s.before);
    frames.push_back(static_cast<std::byte>(bits & 0xFFU));
    frames.push_back(static_cast<std::byte>(bits >> 8U));
  }
  scale_frames_reference(frames, FadeCurve::exponential, 1, k_one_second);
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    SCOPED_TRACE(i);
    const auto got = static_cast<int16_t>(std::to_integer<uint16_t>(frames[2 * i]) |
                                          (std::to_integer<uint16_t>(frames[2 * i + 1]) << 8U));
    EXPECT_EQ(got, samples[i].after);
  }
}

}  // namespace
}  // namespace kelbo

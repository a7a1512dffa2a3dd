// The meter's own arithmetic, which must give the same bits on every
// platform: the pinned filter against its formulas, the logarithm against
// the C library's, and a known answer that every target must reproduce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/loudness/loudness.h"
#include "loudness_support.h"

namespace kelbo::test {
namespace {

// Each coefficient of `got` within `tolerance` of `expected`'s, plus
// `relative` of its size.
void expect_stage_near(const char* stage, const Biquad& got, const Biquad& expected,
                       double tolerance, double relative) {
  struct Case {
    const char* name;
    double got;
    double expected;
  } cases[] = {
      {"b0", got.b0, expected.b0}, {"b1", got.b1, expected.b1}, {"b2", got.b2, expected.b2},
      {"a1", got.a1, expected.a1}, {"a2", got.a2, expected.a2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(stage) + " " + c.name);
    EXPECT_NEAR(c.got, c.expected, tolerance + relative * std::abs(c.expected));
  }
}

TEST(KWeighting, At48kHzIsTheTabulatedFilter) {
  // BS.1770-4, Tables 1 and 2.
  expect_stage_near(
      "shelf", k_weighting_shelf(48'000),
      {1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585},
      1e-9, 0);
  expect_stage_near("high pass", k_weighting_high_pass(48'000),
                    {1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621}, 1e-9, 0);
}

TEST(KWeighting, PinnedAt44k1IsTheFormula) {
  // A C library's tan and pow may differ from the pinning one's by an ulp
  // or so.
  expect_stage_near("shelf", k_shelf_44k1, k_weighting_shelf(44'100), 0, 4e-16);
  expect_stage_near("high pass", k_high_pass_44k1, k_weighting_high_pass(44'100), 0, 4e-16);
}

TEST(PortableLog10, IsTheCLibrarysWithinAFewUlps) {
  struct Case {
    const char* name;
    double x;
  } cases[] = {
      {"one", 1.0},
      {"ten", 10.0},
      {"just below the fold", 0.7071067811865475},
      {"at the fold", 0.7071067811865476},
      {"just below two", 1.9999999999999998},
      {"the absolute gate", 1.1724653045822981e-07},
      {"full scale", 2.0},
      {"loud", 0.3},
      {"quiet", 3.7e-12},
      {"tiny", 1e-300},
      {"huge", 1e300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double expected = std::log10(c.x);
    EXPECT_NEAR(portable_log10(c.x), expected, 1e-15 * std::max(1.0, std::abs(expected)));
  }
}

TEST(LoudnessMeter, KnownAnswerOnEveryPlatform) {
  // Ten seconds of noise and a chirp, made from integers alone.
  std::vector<std::byte> frames;
  uint32_t x = 12'345;
  for (int32_t frame = 0; frame < 10 * k_frames_per_second; ++frame) {
    x = x * 1'664'525U + 1'013'904'223U;
    const auto noise = static_cast<int16_t>(static_cast<int32_t>(x >> 16U) - 32'768);
    const auto ramp = static_cast<int16_t>((frame * (frame % 997)) % 20'000 - 10'000);
    for (const int16_t sample : {static_cast<int16_t>(noise / 4), ramp}) {
      frames.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) & 0xFFU));
      frames.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) >> 8U));
    }
  }
  const std::optional<double> lufs = meter_loudness(frames);
  ASSERT_TRUE(lufs);
  EXPECT_EQ(*lufs, -0x1.372781f57ca4ep+3) << std::hexfloat << *lufs;
  LoudnessMeter meter;
  meter.add(frames);
  EXPECT_EQ(meter.peak(), 0x1.388p-2) << std::hexfloat << meter.peak();
}

}  // namespace
}  // namespace kelbo::test

// The meter's own arithmetic, which must give the same bits on every
// platform: the pinned filter against its formulas, the logarithm against
// the C library's, and a known answer that every target must reproduce.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "extract/loudness.h"

namespace kelbo::test {
namespace {

TEST(KWeighting, PinnedAt44k1IsTheFormula) {
  const Biquad shelf = k_weighting_shelf(44'100);
  const Biquad high_pass = k_weighting_high_pass(44'100);
  struct Case {
    const char* name;
    double pinned;
    double formula;
  } cases[] = {
      {"shelf b0", k_shelf_44k1.b0, shelf.b0},
      {"shelf b1", k_shelf_44k1.b1, shelf.b1},
      {"shelf b2", k_shelf_44k1.b2, shelf.b2},
      {"shelf a1", k_shelf_44k1.a1, shelf.a1},
      {"shelf a2", k_shelf_44k1.a2, shelf.a2},
      {"high pass b0", k_high_pass_44k1.b0, high_pass.b0},
      {"high pass b1", k_high_pass_44k1.b1, high_pass.b1},
      {"high pass b2", k_high_pass_44k1.b2, high_pass.b2},
      {"high pass a1", k_high_pass_44k1.a1, high_pass.a1},
      {"high pass a2", k_high_pass_44k1.a2, high_pass.a2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A C library's tan and pow may differ from the pinning one's by an
    // ulp or so.
    EXPECT_NEAR(c.pinned, c.formula, 4e-16 * std::abs(c.formula));
  }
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
  LoudnessMeter meter;
  meter.add(frames);
  const std::vector<double> energies = block_energies(meter.step_sums());
  const std::span<const double> blocks = energies;
  const std::optional<double> lufs = gated_loudness(std::span(&blocks, 1));
  ASSERT_TRUE(lufs);
  EXPECT_EQ(*lufs, -0x1.372781f57ca4ep+3) << std::hexfloat << *lufs;
  EXPECT_EQ(meter.peak(), 0x1.388p-2) << std::hexfloat << meter.peak();
}

}  // namespace
}  // namespace kelbo::test

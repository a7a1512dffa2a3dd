#include "extract/fade/extended.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "every_curve.h"
#include "extract/fade/fade_gain.h"
#include "x87_oracle.h"

namespace kelbo {
namespace {

TEST(Extended, RoundsToNearestWithTiesToEven) {
  // 2^62 + 2^9 lies halfway between the doubles 2^62 and 2^62 + 2^10: the
  // even one wins; 2^62 + 1536 (3 * 2^9) lies between 2^62 + 2^10 and 2^62 + 2^11.
  struct Case {
    const char* name;
    int64_t value;
    double to_double;
  } const cases[] = {
      {"exact", 12345, 12345.0},
      {"tie down to even", (int64_t{1} << 62) + 512, 0x1p62},
      {"tie up to even", (int64_t{1} << 62) + 1536, 0x1p62 + 2048.0},
      {"above the tie", (int64_t{1} << 62) + 513, 0x1p62 + 1024.0},
      {"negative tie", -((int64_t{1} << 62) + 512), -0x1p62},
      {"carry into the next binade", (int64_t{1} << 62) - 1, 0x1p62},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Extended::from_integer(c.value).to_double(), c.to_double);
  }
  // One third is 0.AAAA... in binary; 64 bits of it round down, and the
  // rounding to double rounds that down again.
  const Extended third = Extended::from_integer(1) / Extended::from_integer(3);
  EXPECT_EQ(third.to_double(), 1.0 / 3.0);
  EXPECT_EQ((third * Extended::from_integer(3)).to_double(), 1.0);
  // Sums and differences that cancel exactly, and truncation toward zero.
  const Extended x = Extended::from_double(0.1);
  EXPECT_EQ(x - x, Extended());
  EXPECT_EQ((x + x).to_double(), 0.2);
  EXPECT_EQ((Extended::from_integer(-7) / Extended::from_integer(2)).truncate(), -3);
  EXPECT_EQ((Extended::from_integer(7) / Extended::from_integer(2)).truncate(), 3);
  EXPECT_EQ(Extended::from_double(0.75).truncate(), 0);
}

#ifndef NDEBUG
// The stated preconditions are checked where assertions are compiled in.
TEST(ExtendedDeathTest, AssertsItsPreconditions) {
  struct Case {
    const char* name;
    void (*call)();
    const char* message;
  } const cases[] = {
      {"a zero divisor", [] { (void)(Extended::from_integer(1) / Extended()); },
       "division by zero"},
      {"truncating 2^62", [] { (void)Extended::from_integer(int64_t{1} << 62).truncate(); },
       "truncate needs"},
      {"an infinite double", [] { (void)Extended::from_double(HUGE_VAL); }, "from_double needs"},
      {"a product beyond double's range",
       [] { (void)(Extended::from_double(0x1p600) * Extended::from_double(0x1p600)).to_double(); },
       "to_double needs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.call(), c.message);
  }
}
#endif

#ifdef KELBO_HAVE_X87_LONG_DOUBLE

// A random extended value: a full 64-bit significand and an exponent near 0,
// sometimes with long runs of equal bits so that ties and cancellation occur.
long double random_extended(std::mt19937_64& random) {
  uint64_t significand = random() | (uint64_t{1} << 63);
  switch (random() % 4) {
    case 0:
      significand &= ~uint64_t{0} << (random() % 64);  // trailing zeros
      break;
    case 1:
      significand |= (uint64_t{1} << (random() % 64)) - 1;  // trailing ones
      break;
    default:
      break;
  }
  const long double magnitude =
      std::ldexp(static_cast<long double>(significand), static_cast<int>(random() % 80) - 100);
  return random() % 2 == 0 ? magnitude : -magnitude;
}

TEST(Extended, AgreesWithTheX87UnitOnEveryOperation) {
  std::mt19937_64 random(64);
  for (int i = 0; i < 2'000'000; ++i) {
    const long double a = random_extended(random);
    // Mostly an independent operand, sometimes one close to a (cancellation)
    // or far from it (alignment past the significand).
    long double b = random_extended(random);
    if (i % 5 == 0) {
      b = a * (1 + std::ldexp(static_cast<long double>(random() % 1024), -60));
    } else if (i % 7 == 0) {
      b = std::ldexp(b, -70);
    }
    const Extended ea = Extended::from_long_double(a);
    const Extended eb = Extended::from_long_double(b);
    ASSERT_EQ(ea + eb, Extended::from_long_double(a + b)) << i;
    ASSERT_EQ(ea - eb, Extended::from_long_double(a - b)) << i;
    ASSERT_EQ(ea * eb, Extended::from_long_double(a * b)) << i;
    ASSERT_EQ(ea / eb, Extended::from_long_double(a / b)) << i;
    ASSERT_EQ(ea.to_double(), static_cast<double>(a)) << i;
    const auto d = static_cast<double>(b);
    ASSERT_EQ(Extended::from_double(d), Extended::from_long_double(d)) << i;
  }
}

// Every frame of 1-, 7- and 30-second fades: the integer arithmetic gives
// exactly the gains and samples the x87 evaluation gives.
TEST(Extended, FadeArithmeticMatchesTheX87EvaluationExhaustively) {
  const int16_t samples[] = {-32768, -32767, -22050, -1, 0, 1, 11025, 32767};
  std::mt19937 random(87);
  std::uniform_int_distribution<int> any_sample(-32768, 32767);
  for (const FadeCurve curve : test::k_every_curve) {
    for (const int32_t seconds : {1, 7, 30}) {
      SCOPED_TRACE(testing::Message()
                   << "curve " << static_cast<int>(curve) << ", " << seconds << " s");
      const int32_t span_frames = seconds * 44'100;
      for (int32_t a = 0; a < span_frames; ++a) {
        const double gain = fade_gain(curve, a, span_frames);
        ASSERT_EQ(gain, x87_fade_gain(curve, a, span_frames)) << "frame " << a;
        for (const int16_t s : samples) {
          ASSERT_EQ(scale_sample(s, gain), x87_scale_sample(s, gain)) << "frame " << a << " " << s;
        }
        const auto s = static_cast<int16_t>(any_sample(random));
        ASSERT_EQ(scale_sample(s, gain), x87_scale_sample(s, gain)) << "frame " << a << " " << s;
      }
    }
  }
}

#endif

}  // namespace
}  // namespace kelbo

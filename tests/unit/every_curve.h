// Every fade curve, for the tests that go through them all.
#pragma once

#include <array>

#include "extract/fade/fade_gain.h"

namespace kelbo::test {

inline constexpr std::array<FadeCurve, 4> k_every_curve = {
    FadeCurve::exponential, FadeCurve::linear, FadeCurve::mixed, FadeCurve::raised_cosine};

}  // namespace kelbo::test

// The fade arithmetic written straight in long double, for platforms whose
// long double is the x87 extended format (x86 with GCC or Clang): a test
// oracle. It is the plain statement of what fade_gain and scale_sample compute
// in integer arithmetic, and the tests hold those to it bit for bit.
#pragma once

#include <cfloat>
#include <cstdint>

#include "extract/fade/fade_gain.h"

#if LDBL_MANT_DIG == 64 && !defined(KELBO_NO_LONG_DOUBLE)
#define KELBO_HAVE_X87_LONG_DOUBLE 1

namespace kelbo {

double x87_fade_gain(FadeCurve curve, int32_t frame_index, int32_t span_frames);
int16_t x87_scale_sample(int16_t sample, double gain);

}  // namespace kelbo

#endif

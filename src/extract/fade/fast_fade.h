// Fast, exact fade scaling. The output is defined by the extended-precision
// evaluation in fade_gain.h; this computes the same samples at a fraction of
// the cost, by deciding most samples from a cheap double-precision gain whose
// error is bounded, and falling back to the extended evaluation for the rare
// sample the bound cannot decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/fade/fade_gain.h"

namespace kelbo {

// An approximation of fade_gain(curve, frame_index, span_frames) in double
// precision, given inverse_span = 1.0 / span_frames.
double approximate_gain(FadeCurve curve, int32_t frame_index, double inverse_span);

// The largest |approximate_gain - fade_gain| over every frame of every fade
// length from 1 to 30 seconds and all four curves, 82 million frames in all:
// exactly 2^-51, reached on the exponential curve. It is measured, not
// proven: bench/gain_error.cpp computes it, and gave this figure on x86-64
// Linux with and without long double, in the Windows build under Wine and on
// aarch64 Linux under qemu-user. The tests hold every frame of 1-, 7- and
// 30-second fades to it.
inline constexpr double k_measured_gain_error = 0x1p-51;

// The gain error the scaling allows for (absolute): the measured figure with a
// margin of 2^11, for platforms not measured, whose power or cosine may
// differ in their last bits.
inline constexpr double k_approximate_gain_error = 0x1p-40;
static_assert(k_approximate_gain_error == k_measured_gain_error * 0x1p11);

// Scales the frames in place exactly as scale_frames_reference does (same
// arguments, same bytes out). On x86-64 Linux processors with AVX2 the loops
// run wider; everywhere else, and for the tests, scale_frames_portable.
void scale_frames(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
                  int32_t span_frames);
void scale_frames_portable(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
                           int32_t span_frames);

}  // namespace kelbo

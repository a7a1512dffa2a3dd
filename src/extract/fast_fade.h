// Fast, exact fade scaling. The output is defined by the extended-precision
// evaluation in fade_gain.h; this computes the same samples at a fraction of
// the cost, by deciding most samples from a cheap double-precision gain whose
// error is bounded, and falling back to the extended evaluation for the rare
// sample the bound cannot decide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/fade_gain.h"

namespace kelbo {

// An approximation of fade_gain(curve, frame_index, span_frames) in double
// precision, given inverse_span = 1.0 / span_frames. It differs from the
// extended-precision gain by at most k_approximate_gain_error (absolute).
double approximate_gain(FadeCurve curve, int32_t frame_index, double inverse_span);

// 2^-40. The approximation itself is good to about 2^-50 and the extended
// gain lies within about 2^-49 of the exact curve, so this leaves a margin of
// 2^9; the tests check every frame of 1-, 7- and 30-second fades against it.
inline constexpr double k_approximate_gain_error = 0x1p-40;

// Scales the frames in place exactly as scale_frames_reference does (same
// arguments, same bytes out).
void scale_frames(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
                  int32_t span_frames);

}  // namespace kelbo

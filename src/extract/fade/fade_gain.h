// The four fade-out curves and the exact way a sample is scaled by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelbo {

// Fade curve by its pattern number 0 to 3.
enum class FadeCurve : int32_t {
  exponential = 0,    // 0.001^x: down to -60 dB at the end of the span
  linear = 1,         // 1 - x
  mixed = 2,          // the mean of the exponential and the linear curve
  raised_cosine = 3,  // (cos(pi x) + 1) / 2
};
inline constexpr int32_t k_fade_curve_count = 4;

// The curves' constants, each the double nearest its decimal value.
inline constexpr double k_floor_gain = 0.001;           // -60 dB
inline constexpr double k_ten_digit_pi = 3.1415926535;  // ten decimals, not M_PI
// The double nearest log2(k_floor_gain), for evaluating the exponential
// curve as a power of two; the tests check it against the platform's log2.
inline constexpr double k_log2_floor_gain = -0x1.3ee7b471b3a95p+3;  // -9.965784284662087

// The gain of frame `frame_index` (0 to span_frames - 1) of a fade span of
// `span_frames` frames: 1 at frame 0, falling towards silence. This is the
// definition of every faded sample: the curve computed in extended precision
// (64-bit significand, ties to even, see Extended) and rounded to double at
// fixed points only. The arithmetic is exact integer arithmetic, the same on
// every platform; only the power and the cosine come from the platform's
// mathematics library, in long double where that is at least as precise as
// extended, so only their last bits, in the rare frame where they matter,
// can tell platforms apart.
double fade_gain(FadeCurve curve, int32_t frame_index, int32_t span_frames);

// `sample` times `gain` (0 < gain <= 1), the product formed in extended
// precision and truncated toward zero.
int16_t scale_sample(int16_t sample, double gain);

// Scales every frame of `frames` (little-endian 16-bit stereo, whole frames)
// in place; the first frame is frame `first_frame_index` of a fade span of
// `span_frames` frames. Both channels of a frame share one gain. This is the
// straightforward evaluation, one fade_gain and two scale_sample per frame:
// the definition the fast scale_frames (fast_fade.h) is tested against.
void scale_frames_reference(std::span<std::byte> frames, FadeCurve curve, int32_t first_frame_index,
                            int32_t span_frames);

}  // namespace kelbo

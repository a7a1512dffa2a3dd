// The predictors a subframe can use and their model search: the fixed
// polynomial predictors, and linear prediction found by windowing the block,
// taking its autocorrelation, solving for the coefficients (Levinson-Durbin)
// and quantising them.
//
// The floating-point part only proposes coefficients; the residual is
// computed in integers from the quantised coefficients, so the stream is
// exact whatever the floating point does. For the bytes to be the same on
// every platform, the proposal itself uses only + - * / in a fixed order
// (this file is compiled without contraction into fused multiply-add) and
// the exact functions frexp; no libm function whose last bits may differ.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelbo::flac {

// The largest fixed predictor order the format has.
inline constexpr int k_max_fixed_order = 4;
// The largest linear predictor order the streamable subset allows at 44.1 kHz.
inline constexpr int k_max_lpc_order = 12;
// Quantised coefficients are 1 to 15 bits; the 4-bit field stores bits - 1
// and its value 15 is invalid.
inline constexpr int k_max_coefficient_bits = 15;
// The 5-bit shift field is signed, and a negative shift is not allowed.
inline constexpr int k_max_lpc_shift = 15;

// Residuals are stored by sample: residual[i] = x[i] - prediction for
// i = order .. x.size() - 1, and residual[i] = 0 for the warm-up samples
// before that. The functions return the OR of every |residual[i]|, whose
// highest bit is that of the largest magnitude.

// The residual of the fixed polynomial predictor of `order` (0 to 4).
uint32_t fixed_residual(std::span<const int32_t> x, int order, std::span<int32_t> residual);

// For each fixed order 0 to 4, the sum of |residual| over samples 4 onwards:
// a quick, fair way to pick the order.
std::array<uint64_t, k_max_fixed_order + 1> fixed_residual_magnitudes(std::span<const int32_t> x);

// The analysis window for a block of `frame_count` samples: flat in the
// middle, tapering to the ends with the cubic smoothstep 3t^2 - 2t^3 over
// frame_count / taper_divisor samples on each side (with 4, close to a
// Tukey window with half its length in cosine tapers, in plain arithmetic).
std::vector<double> make_window(int frame_count, int taper_divisor = 4);

// The autocorrelation works on lags 0 to 13 at once (two or four of them to
// a vector register), over samples followed by 16 zeros: a whole number of
// registers of either width.
inline constexpr int k_autocorrelation_lanes = 14;
static_assert(k_autocorrelation_lanes > k_max_lpc_order);
inline constexpr std::size_t k_autocorrelation_padding = 16;

// result[lag] = the sum over i of x[i] * x[i + lag] for lags 0 to max_lag
// (below k_autocorrelation_lanes), where x is `windowed` without its last
// k_autocorrelation_padding values, which must be zeros.
void autocorrelation(std::span<const double> windowed, int max_lag, std::span<double> result);

// The linear predictors of orders 1 to max_order that Levinson-Durbin finds
// from an autocorrelation (lags 0 to max_order), with each order's
// prediction error. Orders past the point where the recursion breaks down
// (no energy, or an error that stops decreasing) are missing.
struct LpcModels {
  int order_count = 0;  // orders 1 .. order_count are valid
  // coefficients[order - 1][j] multiplies the sample j + 1 steps back.
  std::array<std::array<double, k_max_lpc_order>, k_max_lpc_order> coefficients{};
  std::array<double, k_max_lpc_order> error{};  // error[order - 1]
};
LpcModels levinson_durbin(std::span<const double> autocorrelation, int max_order);

// A linear predictor as the stream stores it: prediction =
// (sum of coefficients[j] * x[i - 1 - j]) >> shift.
struct QuantizedPredictor {
  int order = 0;
  int coefficient_bits = 0;  // precision of every coefficient, 1 to 15
  int shift = 0;             // 0 to 15
  std::array<int32_t, k_max_lpc_order> coefficients{};
};

// Quantises the first `order` coefficients to `coefficient_bits` bits with
// the largest shift that keeps them in range, carrying each rounding error
// into the next coefficient. False when no shift from 0 to 15 fits (the
// coefficients are too large) or all of them are zero.
bool quantize_predictor(std::span<const double> coefficients, int order, int coefficient_bits,
                        QuantizedPredictor& out);

// Residuals beyond this magnitude are never worth coding (the verbatim
// subframe is smaller), and below it every residual and its folded Rice
// value fit 32 bits.
inline constexpr int32_t k_residual_limit = int32_t{1} << 30;

// The residual of a linear predictor. `peak` is the largest |x[i]|; it
// decides whether the sums fit 32 bits. Nothing when some residual reaches
// k_residual_limit.
[[nodiscard]] std::optional<uint32_t> lpc_residual(std::span<const int32_t> x,
                                                   const QuantizedPredictor& predictor,
                                                   int32_t peak, std::span<int32_t> residual);

// log2(x) for x > 0 to within about 1e-5, from frexp and a short series: for
// comparing model sizes, identical on every platform.
double approximate_log2(double x);

}  // namespace kelbo::flac

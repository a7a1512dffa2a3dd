#include "extract/formats/flac/lpc.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kelbo::flac {
namespace {

// Prediction with the order fixed at compile time, so the inner sum unrolls
// and the loop over samples vectorises. `Sum` is int32_t where the caller
// has shown the sums fit, int64_t otherwise.
template <int Order, typename Sum>
[[gnu::always_inline]] inline int32_t predict_order(const int32_t* x, std::size_t count,
                                                    const int32_t* coefficients, int shift,
                                                    int32_t* residual) {
  std::array<Sum, static_cast<std::size_t>(Order)> q{};
  for (std::size_t j = 0; j < q.size(); ++j) {
    q[j] = static_cast<Sum>(coefficients[j]);
  }
  // Tracks the largest |residual| as an OR of magnitudes, which has the same
  // highest bit and vectorises.
  Sum magnitude_bits = 0;
  for (std::size_t i = Order; i < count; ++i) {
    Sum sum = 0;
    for (std::size_t j = 0; j < static_cast<std::size_t>(Order); ++j) {
      sum += q[j] * static_cast<Sum>(x[i - 1 - j]);
    }
    const Sum value = static_cast<Sum>(x[i]) - (sum >> shift);
    residual[i] = static_cast<int32_t>(value);
    magnitude_bits |= value < 0 ? -value : value;
  }
  if constexpr (sizeof(Sum) > sizeof(int32_t)) {
    return magnitude_bits >= Sum{k_residual_limit} ? k_residual_limit
                                                   : static_cast<int32_t>(magnitude_bits);
  } else {
    return magnitude_bits;
  }
}

template <int Order, typename Sum>
int32_t predict_baseline(const int32_t* x, std::size_t count, const int32_t* coefficients,
                         int shift, int32_t* residual) {
  return predict_order<Order, Sum>(x, count, coefficients, shift, residual);
}

using PredictFunction = int32_t (*)(const int32_t*, std::size_t, const int32_t*, int, int32_t*);
using PredictTable = std::array<PredictFunction, k_max_lpc_order>;

template <typename Sum, std::size_t... Orders>
constexpr PredictTable baseline_table(std::index_sequence<Orders...> /*orders*/) {
  return {&predict_baseline<static_cast<int>(Orders) + 1, Sum>...};
}

constexpr PredictTable k_predict32 =
    baseline_table<int32_t>(std::make_index_sequence<k_max_lpc_order>{});
constexpr PredictTable k_predict64 =
    baseline_table<int64_t>(std::make_index_sequence<k_max_lpc_order>{});

// On x86-64 Linux processors with AVX2 (x86-64-v3), the same integer
// arithmetic eight lanes wide (with a 32-bit multiply the baseline lacks):
// the same residuals.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
template <int Order, typename Sum>
[[gnu::target("arch=x86-64-v3")]] int32_t predict_wide(const int32_t* x, std::size_t count,
                                                       const int32_t* coefficients, int shift,
                                                       int32_t* residual) {
  return predict_order<Order, Sum>(x, count, coefficients, shift, residual);
}

template <typename Sum, std::size_t... Orders>
constexpr PredictTable wide_table(std::index_sequence<Orders...> /*orders*/) {
  return {&predict_wide<static_cast<int>(Orders) + 1, Sum>...};
}

constexpr PredictTable k_predict32_wide =
    wide_table<int32_t>(std::make_index_sequence<k_max_lpc_order>{});
constexpr PredictTable k_predict64_wide =
    wide_table<int64_t>(std::make_index_sequence<k_max_lpc_order>{});
const bool k_wide = __builtin_cpu_supports("avx2") != 0;

// On those with AVX-512 (x86-64-v4), sixteen lanes.
template <int Order, typename Sum>
[[gnu::target("arch=x86-64-v4")]] int32_t predict_wider(const int32_t* x, std::size_t count,
                                                        const int32_t* coefficients, int shift,
                                                        int32_t* residual) {
  return predict_order<Order, Sum>(x, count, coefficients, shift, residual);
}

template <typename Sum, std::size_t... Orders>
constexpr PredictTable wider_table(std::index_sequence<Orders...> /*orders*/) {
  return {&predict_wider<static_cast<int>(Orders) + 1, Sum>...};
}

constexpr PredictTable k_predict32_wider =
    wider_table<int32_t>(std::make_index_sequence<k_max_lpc_order>{});
constexpr PredictTable k_predict64_wider =
    wider_table<int64_t>(std::make_index_sequence<k_max_lpc_order>{});
const bool k_wider =
    __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
    __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;

const PredictTable& predict_table(bool fits_32_bits) {
  if (k_wider) {
    return fits_32_bits ? k_predict32_wider : k_predict64_wider;
  }
  if (k_wide) {
    return fits_32_bits ? k_predict32_wide : k_predict64_wide;
  }
  return fits_32_bits ? k_predict32 : k_predict64;
}
#else
const PredictTable& predict_table(bool fits_32_bits) {
  return fits_32_bits ? k_predict32 : k_predict64;
}
#endif

}  // namespace

uint32_t fixed_residual(std::span<const int32_t> x, int order, std::span<int32_t> residual) {
  assert(order >= 0 && order <= k_max_fixed_order);
  assert(residual.size() >= x.size());
  const int32_t* s = x.data();
  int32_t* r = residual.data();
  const auto n = x.size();
  const auto first = std::min(static_cast<std::size_t>(order), n);
  std::fill_n(r, first, 0);
  uint32_t magnitude_bits = 0;
  const auto keep = [&magnitude_bits, r](std::size_t i, int32_t value) {
    r[i] = value;
    magnitude_bits |= static_cast<uint32_t>(value < 0 ? -value : value);
  };
  switch (order) {
    case 0:
      for (std::size_t i = first; i < n; ++i) {
        keep(i, s[i]);
      }
      break;
    case 1:
      for (std::size_t i = first; i < n; ++i) {
        keep(i, s[i] - s[i - 1]);
      }
      break;
    case 2:
      for (std::size_t i = first; i < n; ++i) {
        keep(i, s[i] - 2 * s[i - 1] + s[i - 2]);
      }
      break;
    case 3:
      for (std::size_t i = first; i < n; ++i) {
        keep(i, s[i] - 3 * s[i - 1] + 3 * s[i - 2] - s[i - 3]);
      }
      break;
    default:
      for (std::size_t i = first; i < n; ++i) {
        keep(i, s[i] - 4 * s[i - 1] + 6 * s[i - 2] - 4 * s[i - 3] + s[i - 4]);
      }
      break;
  }
  return magnitude_bits;
}

std::array<uint64_t, k_max_fixed_order + 1> fixed_residual_magnitudes(std::span<const int32_t> x) {
  // Per-order sums in 32 bits over stretches short enough not to overflow:
  // |x| <= 2^16 (a side channel), so |order-4 residual| <= 16 * 2^16 = 2^20,
  // and 1024 of those stay below 2^30.
  constexpr std::size_t k_stretch = 1024;
  std::array<uint64_t, k_max_fixed_order + 1> totals{};
  const int32_t* s = x.data();
  for (std::size_t start = k_max_fixed_order; start < x.size(); start += k_stretch) {
    const std::size_t end = std::min(x.size(), start + k_stretch);
    uint32_t sum0 = 0;
    uint32_t sum1 = 0;
    uint32_t sum2 = 0;
    uint32_t sum3 = 0;
    uint32_t sum4 = 0;
    for (std::size_t i = start; i < end; ++i) {
      const int32_t e0 = s[i];
      const int32_t e1 = e0 - s[i - 1];
      const int32_t e2 = e1 - (s[i - 1] - s[i - 2]);
      const int32_t e3 = e2 - (s[i - 1] - 2 * s[i - 2] + s[i - 3]);
      const int32_t e4 = e3 - (s[i - 1] - 3 * s[i - 2] + 3 * s[i - 3] - s[i - 4]);
      sum0 += static_cast<uint32_t>(std::abs(e0));
      sum1 += static_cast<uint32_t>(std::abs(e1));
      sum2 += static_cast<uint32_t>(std::abs(e2));
      sum3 += static_cast<uint32_t>(std::abs(e3));
      sum4 += static_cast<uint32_t>(std::abs(e4));
    }
    totals[0] += sum0;
    totals[1] += sum1;
    totals[2] += sum2;
    totals[3] += sum3;
    totals[4] += sum4;
  }
  return totals;
}

std::vector<double> make_window(int frame_count, int taper_divisor) {
  std::vector<double> window(static_cast<std::size_t>(frame_count), 1.0);
  const int taper_frames = frame_count / taper_divisor;
  for (int i = 0; i < taper_frames; ++i) {
    const double t = (i + 0.5) / taper_frames;
    const double w = t * t * (3.0 - 2.0 * t);
    window[static_cast<std::size_t>(i)] = w;
    window[static_cast<std::size_t>(frame_count - 1 - i)] = w;
  }
  return window;
}

namespace {

// lags[l] = the sum over i < n of x[i] * x[i + l] for the first
// k_autocorrelation_lanes lags: the terms of even i added in the order of
// i, those of odd i likewise, then the two sums: the same bits on every
// platform and with any vector width. All lags
// advance together in registers of type `Vector` (GCC and Clang
// vector extensions: element-wise IEEE arithmetic, as scalar code would
// do it). Inlined into its callers so that each compiles it for its own
// instruction set.
using Double2 = double __attribute__((vector_size(16)));
using Double4 = double __attribute__((vector_size(32)));
using Double8 = double __attribute__((vector_size(64)));

template <typename Vector>
[[gnu::always_inline]] inline void sum_lags(const double* x, std::size_t n, double* lags) {
  constexpr std::size_t k_lanes = sizeof(Vector) / sizeof(double);
  constexpr std::size_t k_vectors = (k_autocorrelation_lanes + k_lanes - 1) / k_lanes;
  static_assert(k_vectors * k_lanes <= k_autocorrelation_padding);
  // Two sums per lag, of the even and of the odd i, added at the end: twice
  // the chains of additions, which wide registers need to keep busy.
  Vector even[k_vectors] = {};
  Vector odd[k_vectors] = {};
  std::size_t i = 0;
  for (; i + 1 < n; i += 2) {
    // x - 0 is x, every lane (a negative zero too).
    const Vector xi = x[i] - Vector{};
    const Vector xj = x[i + 1] - Vector{};
    for (std::size_t v = 0; v < k_vectors; ++v) {
      Vector following;
      std::memcpy(&following, x + i + v * k_lanes, sizeof following);
      even[v] += xi * following;
      std::memcpy(&following, x + i + 1 + v * k_lanes, sizeof following);
      odd[v] += xj * following;
    }
  }
  if (i < n) {
    const Vector xi = x[i] - Vector{};
    for (std::size_t v = 0; v < k_vectors; ++v) {
      Vector following;
      std::memcpy(&following, x + i + v * k_lanes, sizeof following);
      even[v] += xi * following;
    }
  }
  for (std::size_t v = 0; v < k_vectors; ++v) {
    const Vector sums = even[v] + odd[v];
    for (std::size_t lane = 0; lane < k_lanes; ++lane) {
      lags[v * k_lanes + lane] = sums[lane];
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// On x86-64 processors with AVX, four lags to a register instead of two,
// and with AVX-512 eight: the same operations on each lag, in the same
// order, so the same bits.
[[gnu::target("avx512f")]] void sum_lags_avx512(const double* x, std::size_t n, double* lags) {
  sum_lags<Double8>(x, n, lags);
}
[[gnu::target("avx")]] void sum_lags_avx(const double* x, std::size_t n, double* lags) {
  sum_lags<Double4>(x, n, lags);
}
void sum_lags_baseline(const double* x, std::size_t n, double* lags) {
  sum_lags<Double2>(x, n, lags);
}
using SumLags = void (*)(const double*, std::size_t, double*);
const SumLags k_sum_lags = __builtin_cpu_supports("avx512f") ? sum_lags_avx512
                           : __builtin_cpu_supports("avx")   ? sum_lags_avx
                                                             : sum_lags_baseline;
#else
void k_sum_lags(const double* x, std::size_t n, double* lags) { sum_lags<Double2>(x, n, lags); }
#endif

}  // namespace

void autocorrelation(std::span<const double> windowed, int max_lag, std::span<double> result) {
  assert(max_lag >= 0 && max_lag < k_autocorrelation_lanes);
  assert(result.size() > static_cast<std::size_t>(max_lag));
  assert(windowed.size() >= k_autocorrelation_padding);
  // The zeros after the samples stand in for x[i + l] past the end.
  std::array<double, k_autocorrelation_padding> lags{};
  k_sum_lags(windowed.data(), windowed.size() - k_autocorrelation_padding, lags.data());
  std::copy_n(lags.begin(), max_lag + 1, result.begin());
}

LpcModels levinson_durbin(std::span<const double> autocorrelation, int max_order) {
  assert(max_order >= 1 && max_order <= k_max_lpc_order);
  assert(autocorrelation.size() > static_cast<std::size_t>(max_order));
  LpcModels models;
  double error = autocorrelation[0];
  // a[j] is the weight of the sample j + 1 steps back in the current model.
  std::array<double, k_max_lpc_order> a{};
  for (int order = 1; order <= max_order; ++order) {
    if (!(error > 0.0)) {
      break;
    }
    double numerator = autocorrelation[static_cast<std::size_t>(order)];
    for (int j = 0; j < order - 1; ++j) {
      numerator -=
          a[static_cast<std::size_t>(j)] * autocorrelation[static_cast<std::size_t>(order - 1 - j)];
    }
    const double reflection = numerator / error;
    // A reflection coefficient of magnitude 1 or more means a singular (or
    // numerically broken) system: stop at the last sound order.
    if (!(reflection > -1.0 && reflection < 1.0)) {
      break;
    }
    std::array<double, k_max_lpc_order> next = a;
    next[static_cast<std::size_t>(order - 1)] = reflection;
    for (int j = 0; j < order - 1; ++j) {
      next[static_cast<std::size_t>(j)] =
          a[static_cast<std::size_t>(j)] - reflection * a[static_cast<std::size_t>(order - 2 - j)];
    }
    a = next;
    error *= 1.0 - reflection * reflection;
    models.coefficients[static_cast<std::size_t>(order - 1)] = a;
    models.error[static_cast<std::size_t>(order - 1)] = error;
    models.order_count = order;
  }
  return models;
}

bool quantize_predictor(std::span<const double> coefficients, int order, int coefficient_bits,
                        QuantizedPredictor& out) {
  assert(order >= 1 && order <= k_max_lpc_order);
  assert(coefficient_bits >= 1 && coefficient_bits <= k_max_coefficient_bits);
  double largest = 0.0;
  for (int j = 0; j < order; ++j) {
    largest = std::max(largest, std::abs(coefficients[static_cast<std::size_t>(j)]));
  }
  if (!(largest > 0.0)) {
    return false;
  }
  // largest = f * 2^exponent with f in [0.5, 1), so largest * 2^shift stays
  // below 2^(coefficient_bits - 1), the range of a signed field.
  int exponent = 0;
  static_cast<void>(std::frexp(largest, &exponent));
  int shift = coefficient_bits - 1 - exponent;
  if (shift < 0) {
    return false;
  }
  shift = std::min(shift, k_max_lpc_shift);
  const int32_t high = (int32_t{1} << (coefficient_bits - 1)) - 1;
  const int32_t low = -(int32_t{1} << (coefficient_bits - 1));
  const auto scale = static_cast<double>(int64_t{1} << shift);

  out.order = order;
  out.coefficient_bits = coefficient_bits;
  out.shift = shift;
  double carried = 0.0;
  bool any_nonzero = false;
  for (int j = 0; j < order; ++j) {
    const double wanted = coefficients[static_cast<std::size_t>(j)] * scale + carried;
    // Round half away from zero; the cast truncates an exact sum.
    const double rounded_up = wanted < 0.0 ? wanted - 0.5 : wanted + 0.5;
    auto q = static_cast<int32_t>(rounded_up);
    q = std::clamp(q, low, high);
    carried = wanted - q;
    out.coefficients[static_cast<std::size_t>(j)] = q;
    any_nonzero = any_nonzero || q != 0;
  }
  return any_nonzero;
}

std::optional<uint32_t> lpc_residual(std::span<const int32_t> x,
                                     const QuantizedPredictor& predictor, int32_t peak,
                                     std::span<int32_t> residual) {
  assert(predictor.order >= 1 && predictor.order <= k_max_lpc_order);
  assert(x.size() >= static_cast<std::size_t>(predictor.order));
  assert(residual.size() >= x.size());
  int64_t weight = 0;
  for (int j = 0; j < predictor.order; ++j) {
    weight += std::abs(predictor.coefficients[static_cast<std::size_t>(j)]);
  }
  std::fill_n(residual.begin(), predictor.order, 0);
  // Every partial sum is bounded by weight * peak, and the residual by that
  // plus peak: where that fits 32 bits, so does all the arithmetic.
  const bool fits_32_bits = (weight + 1) * int64_t{peak} <= int64_t{INT32_MAX};
  const auto index = static_cast<std::size_t>(predictor.order - 1);
  const int32_t magnitude_bits = predict_table(fits_32_bits)[index](
      x.data(), x.size(), predictor.coefficients.data(), predictor.shift, residual.data());
  if (magnitude_bits >= k_residual_limit) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(magnitude_bits);
}

double approximate_log2(double x) {
  assert(x > 0.0);
  int exponent = 0;
  const double mantissa = std::frexp(x, &exponent);  // in [0.5, 1)
  // ln(m) = 2 atanh(s) with s = (m - 1) / (m + 1) in [-1/3, 0); the series
  // to s^9 is within 1e-5 there.
  const double s = (mantissa - 1.0) / (mantissa + 1.0);
  const double s2 = s * s;
  const double atanh = s * (1.0 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 / 9))));
  constexpr double k_log2_e = 1.4426950408889634;  // 1 / ln 2
  return exponent + 2.0 * atanh * k_log2_e;
}

}  // namespace kelbo::flac

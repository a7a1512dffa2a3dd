#include "extract/flac/subframe.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdlib>
#include <utility>

namespace kelbo::flac {
namespace {

// The 6-bit subframe type: 000000 constant, 000001 verbatim, 001xxx fixed
// predictor of order xxx, 1xxxxx linear predictor of order xxxxx + 1.
constexpr uint32_t k_type_constant = 0b000000;
constexpr uint32_t k_type_verbatim = 0b000001;
constexpr uint32_t k_type_fixed = 0b001000;
constexpr uint32_t k_type_lpc = 0b100000;

uint64_t verbatim_bits(std::size_t frame_count, int sample_bits) {
  return k_subframe_header_bits + frame_count * static_cast<uint64_t>(sample_bits);
}

// Blocks shorter than this are not worth a linear predictor's search.
constexpr std::size_t k_min_lpc_frames = 2 * k_max_lpc_order;

}  // namespace

uint64_t ChannelEncoder::analyse(std::span<const int32_t> samples, int sample_bits,
                                 const Window& window, const EncoderSettings& settings) {
  samples_ = samples;
  sample_bits_ = sample_bits;
  max_partition_order_ = settings.max_partition_order;
  const std::size_t n = samples.size();
  if (trial_residual_.size() < n) {
    trial_residual_.resize(n);
    best_residual_.resize(n);
    windowed_.resize(n);
  }

  best_ = {};
  best_.type = SubframeType::verbatim;
  best_.bits = verbatim_bits(n, sample_bits);
  if (n == 0) {
    return best_.bits;
  }
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  if (*low == *high) {
    best_.type = SubframeType::constant;
    best_.bits = k_subframe_header_bits + static_cast<uint64_t>(sample_bits);
    return best_.bits;
  }
  const int32_t peak = std::max(std::abs(*low), std::abs(*high));
  if (n > k_max_fixed_order) {
    try_fixed();
  }
  if (settings.max_lpc_order > 0 && n >= k_min_lpc_frames) {
    try_lpc(window, settings, peak);
  }
  return best_.bits;
}

void ChannelEncoder::try_fixed() {
  const std::array<uint64_t, k_max_fixed_order + 1> magnitudes =
      fixed_residual_magnitudes(samples_);
  const auto order =
      static_cast<int>(std::min_element(magnitudes.begin(), magnitudes.end()) - magnitudes.begin());
  fixed_residual(samples_, order, trial_residual_);
  SubframeChoice candidate;
  candidate.type = SubframeType::fixed;
  candidate.order = order;
  consider(candidate, k_subframe_header_bits + static_cast<uint64_t>(order * sample_bits_),
           max_partition_order_);
}

void ChannelEncoder::try_lpc(const Window& window, const EncoderSettings& settings, int32_t peak) {
  const std::size_t n = samples_.size();
  assert(window.weights.size() == n);
  for (std::size_t i = 0; i < n; ++i) {
    windowed_[i] = samples_[i] * window.weights[i];
  }
  const int max_order = std::min(settings.max_lpc_order, k_max_lpc_order);
  std::array<double, k_max_lpc_order + 1> lags{};
  autocorrelation(std::span<const double>(windowed_).first(n), max_order, lags);
  if (!(lags[0] > 0.0)) {
    return;
  }
  const LpcModels models = levinson_durbin(lags, max_order);
  if (models.order_count == 0) {
    return;
  }

  // Rank the orders by an estimate of their size: a residual with mean
  // square error e costs about log2(e) / 2 bits a sample more or less, and
  // each order adds a warm-up sample and a coefficient.
  const int coefficient_bits = std::clamp(settings.coefficient_bits, 1, k_max_coefficient_bits);
  std::array<std::pair<double, int>, k_max_lpc_order> ranked{};
  const auto order_count = static_cast<std::size_t>(models.order_count);
  for (std::size_t index = 0; index < order_count; ++index) {
    const int order = static_cast<int>(index) + 1;
    const double error = std::max(models.error[index], 1e-9 * lags[0] + 1e-30);
    const double score = 0.5 * static_cast<double>(n - index - 1) * approximate_log2(error) +
                         order * (coefficient_bits + sample_bits_);
    ranked[index] = {score, order};
  }
  const auto tried =
      std::min(order_count, static_cast<std::size_t>(std::max(settings.lpc_orders_tried, 1)));
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(tried),
                    ranked.begin() + static_cast<std::ptrdiff_t>(order_count));

  for (std::size_t t = 0; t < tried; ++t) {
    const int order = ranked[t].second;
    SubframeChoice candidate;
    candidate.type = SubframeType::lpc;
    candidate.order = order;
    if (!quantize_predictor(models.coefficients[static_cast<std::size_t>(order - 1)], order,
                            coefficient_bits, candidate.predictor)) {
      continue;
    }
    if (!lpc_residual(samples_, candidate.predictor, peak, trial_residual_)) {
      continue;
    }
    const uint64_t header_bits = k_subframe_header_bits +
                                 static_cast<uint64_t>(order * sample_bits_) +
                                 k_precision_field_bits + k_shift_field_bits +
                                 static_cast<uint64_t>(order * coefficient_bits);
    consider(candidate, header_bits, settings.max_partition_order);
  }
}

void ChannelEncoder::consider(SubframeChoice candidate, uint64_t header_bits,
                              int max_partition_order) {
  const int n = static_cast<int>(samples_.size());
  const auto residual = std::span<const int32_t>(trial_residual_)
                            .first(static_cast<std::size_t>(n - candidate.order));
  plan_rice(residual, n, candidate.order, max_partition_order, candidate.rice);
  candidate.bits = header_bits + candidate.rice.bits;
  if (candidate.bits < best_.bits) {
    best_ = candidate;
    std::swap(best_residual_, trial_residual_);
  }
}

void ChannelEncoder::write(BitWriter& writer) {
  const int n = static_cast<int>(samples_.size());
  const auto warm_up = static_cast<std::size_t>(best_.order);
  const auto residual =
      std::span<const int32_t>(best_residual_)
          .first(best_.type == SubframeType::fixed || best_.type == SubframeType::lpc
                     ? static_cast<std::size_t>(n) - warm_up
                     : 0);
  if (best_.type == SubframeType::fixed || best_.type == SubframeType::lpc) {
    const uint64_t estimated_residual_bits = best_.rice.bits;
    refine_rice(residual, n, best_.order, best_.rice);
    best_.bits = best_.bits - estimated_residual_bits + best_.rice.bits;
    if (best_.bits >= verbatim_bits(samples_.size(), sample_bits_)) {
      best_.type = SubframeType::verbatim;
      best_.bits = verbatim_bits(samples_.size(), sample_bits_);
    }
  }

  writer.bits(0, 1);  // zero padding bit
  switch (best_.type) {
    case SubframeType::constant:
      writer.bits(k_type_constant, 6);
      writer.bits(0, 1);  // no wasted bits
      writer.signed_bits(samples_[0], sample_bits_);
      break;
    case SubframeType::verbatim:
      writer.bits(k_type_verbatim, 6);
      writer.bits(0, 1);
      for (const int32_t sample : samples_) {
        writer.signed_bits(sample, sample_bits_);
      }
      break;
    case SubframeType::fixed:
      writer.bits(k_type_fixed | static_cast<uint32_t>(best_.order), 6);
      writer.bits(0, 1);
      for (std::size_t i = 0; i < warm_up; ++i) {
        writer.signed_bits(samples_[i], sample_bits_);
      }
      write_rice(writer, residual, n, best_.order, best_.rice);
      break;
    case SubframeType::lpc: {
      const QuantizedPredictor& p = best_.predictor;
      writer.bits(k_type_lpc | static_cast<uint32_t>(best_.order - 1), 6);
      writer.bits(0, 1);
      for (std::size_t i = 0; i < warm_up; ++i) {
        writer.signed_bits(samples_[i], sample_bits_);
      }
      writer.bits(static_cast<uint32_t>(p.coefficient_bits - 1), k_precision_field_bits);
      writer.signed_bits(p.shift, k_shift_field_bits);
      for (std::size_t j = 0; j < warm_up; ++j) {
        writer.signed_bits(p.coefficients[j], p.coefficient_bits);
      }
      write_rice(writer, residual, n, best_.order, best_.rice);
      break;
    }
  }
}

}  // namespace kelbo::flac

/*
 * Finds a small coding for one channel's block of samples and writes it as bits. estimate() keeps
 * views of the samples and windows, and leaves cheap guesses behind: a fixed order, ranked linear
 * orders and their expected sizes. search() turns those guesses into real residuals, and every
 * predictor passes through consider(), which holds the winner in best_ and its residual in
 * best_residual_. write() then settles the Rice parameters and emits the fields, so the calls must
 * come in the order estimate(), search(), write(). search() leaves the guesses as they were, so a
 * quick search can be followed by a full one.
 */
#include "extract/formats/flac/subframe.h"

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

// The ceiling that the other codings have to beat: 4096 samples of 16 bits take 8 + 65536 = 65544
// bits.
uint64_t verbatim_bits(std::size_t frame_count, int sample_bits) {
  return k_subframe_header_bits + frame_count * static_cast<uint64_t>(sample_bits);
}

// Blocks shorter than this are not worth a linear predictor's search.
constexpr auto k_min_lpc_frames = std::size_t{2} * static_cast<std::size_t>(k_max_lpc_order);

}  // namespace

// The order of the windows matters: estimate() takes the front one as the whole block's, and
// try_other_windows() takes as many from the start as the settings allow.
Windows make_windows(int frame_count) {
  const auto window = [](std::size_t offset, int count, int taper_divisor = 4) {
    Window made{offset, make_window(count, taper_divisor), 0};
    // bits_per_sample() divides by this energy, which puts windows of different lengths and tapers
    // on one scale.
    for (const double w : made.weights) {
      made.energy += w * w;
    }
    return made;
  };
  Windows windows{frame_count, {window(0, frame_count)}};
  if (frame_count >= k_min_half_windows) {
    const int half = frame_count / 2;
    windows.windows.push_back(window(0, half));
    // The second half takes the odd frame: 1153 frames split into 576 and 577.
    windows.windows.push_back(window(static_cast<std::size_t>(half), frame_count - half));
    windows.windows.push_back(window(0, frame_count, 16));
    const int quarter = frame_count / 4;
    // Taking the count from the quarter keeps the margins equal: 4096 frames give offset 1024 and
    // 2048 weights, 1153 give offset 288 and 577 weights.
    windows.windows.push_back(window(static_cast<std::size_t>(quarter), frame_count - 2 * quarter));
  }
  return windows;
}

// Returns the least of the verbatim size and the predictors' guesses, or the exact size for a
// constant block. No linear residual is computed here.
double ChannelEncoder::estimate(std::span<const int32_t> samples, int sample_bits,
                                const Windows& windows, const EncoderSettings& settings) {
  assert(windows.frame_count == static_cast<int>(samples.size()));
  samples_ = samples;
  windows_ = &windows;
  sample_bits_ = sample_bits;
  settings_ = settings;
  const std::size_t n = samples.size();
  // The buffers grow but don't shrink, so they can be longer than the block, and their users take
  // only the first samples_.size() entries. Both grow together because consider() swaps them.
  if (trial_residual_.size() < n) {
    trial_residual_.resize(n);
    best_residual_.resize(n);
  }
  // Clears the last block's findings. search() reads -1 and 0 as "no such predictor", and models_
  // and order_bits_ may stay stale because they are read only when ranked_count_ is above zero.
  fixed_order_ = -1;
  ranked_count_ = 0;
  const auto verbatim = static_cast<double>(verbatim_bits(n, sample_bits));
  // An empty block has no first sample to compare with, so it leaves before samples[0] is read.
  if (n == 0) {
    constant_ = false;
    return verbatim;
  }
  // One pass for both: whether every sample equals the first, and the
  // largest |sample|.
  uint32_t differences = 0;
  int32_t peak = 0;
  const int32_t first = samples[0];
  for (const int32_t sample : samples) {
    // XOR gives zero only for equal values, and OR keeps any bit that ever differed: 5, 5, 7
    // leaves 5 ^ 7 = 2, so the block is not constant.
    differences |= static_cast<uint32_t>(sample ^ first);
    peak = std::max(peak, sample < 0 ? -sample : sample);
  }
  constant_ = differences == 0;
  if (constant_) {
    return k_subframe_header_bits + sample_bits;
  }
  peak_ = peak;

  double estimate = verbatim;
  // The linear path also picks the fixed order, from the same autocorrelation. The exact pass over
  // the fixed residuals serves short blocks and settings without linear prediction. With four
  // samples or fewer neither runs, and verbatim is left.
  if (settings.max_lpc_order > 0 && n >= k_min_lpc_frames) {
    estimate_lpc(windows.windows.front());
  } else if (n > k_max_fixed_order) {
    const std::array<uint64_t, k_max_fixed_order + 1> sums = fixed_residual_magnitudes(samples_);
    // The first of equal sums wins, so a tie goes to the lower order, which has fewer warm-up
    // samples.
    const auto* const least = std::min_element(sums.begin(), sums.end());
    fixed_order_ = static_cast<int>(least - sums.begin());
    // For a Laplacian-like residual of mean magnitude m, a Rice code with
    // the best parameter takes about log2(m) + 2.9 bits.
    const double mean = static_cast<double>(*least) / static_cast<double>(n - k_max_fixed_order);
    // The 0.5 keeps the logarithm finite where the residual is all zeros. A mean of 7.5 gives
    // about log2(8) + 2.9 = 5.9 bits a sample.
    const double per_sample = std::max(1.0, approximate_log2(mean + 0.5) + 2.9);
    fixed_bits_ = k_subframe_header_bits + fixed_order_ * sample_bits +
                  per_sample * static_cast<double>(n - static_cast<std::size_t>(fixed_order_));
  }
  if (fixed_order_ >= 0) {
    estimate = std::min(estimate, fixed_bits_);
  }
  if (ranked_count_ > 0) {
    estimate = std::min(estimate, lpc_bits_);
  }
  return estimate;
}

namespace {

// The fixed predictors' residual energies from an autocorrelation: the
// order-k residual is sum_a c[a] x[i - a] with c[a] = (-1)^a (k choose a), so
// its energy is about sum_a sum_b c[a] c[b] lags[|a - b|].
std::array<double, k_max_fixed_order + 1> fixed_energies(std::span<const double> lags) {
  constexpr std::array<std::array<double, k_max_fixed_order + 1>, k_max_fixed_order + 1>
      k_coefficients = {{{1, 0, 0, 0, 0},
                         {1, -1, 0, 0, 0},
                         {1, -2, 1, 0, 0},
                         {1, -3, 3, -1, 0},
                         {1, -4, 6, -4, 1}}};
  std::array<double, k_max_fixed_order + 1> energies{};
  for (std::size_t k = 0; k <= k_max_fixed_order; ++k) {
    double energy = 0;
    for (std::size_t a = 0; a <= k; ++a) {
      for (std::size_t b = 0; b <= k; ++b) {
        // Only the distance between a and b counts, as an autocorrelation is symmetric. Order 1
        // comes to 2 * lags[0] - 2 * lags[1]: with lags of 10 and 9 its energy is 2, against 10
        // for order 0.
        energy += k_coefficients[k][a] * k_coefficients[k][b] * lags[a > b ? a - b : b - a];
      }
    }
    energies[k] = energy;
  }
  return energies;
}

}  // namespace

std::array<double, k_max_lpc_order + 1> ChannelEncoder::windowed_lags(const Window& window,
                                                                      int max_lag) {
  const std::size_t count = window.weights.size();
  assert(window.offset + count <= samples_.size());
  // resize() keeps old elements, so the padding could still hold products from a longer window. It
  // is zeroed below before the autocorrelation sees it.
  windowed_.resize(count + k_autocorrelation_padding);
  for (std::size_t i = 0; i < count; ++i) {
    windowed_[i] = samples_[window.offset + i] * window.weights[i];
  }
  std::fill(windowed_.begin() + static_cast<std::ptrdiff_t>(count), windowed_.end(), 0.0);
  std::array<double, k_max_lpc_order + 1> lags{};
  autocorrelation(windowed_, max_lag, lags);
  return lags;
}

namespace {

// An error energy over the window's energy is the residual's mean square
// s^2; a Rice code takes about log2(s) + 2.4 bits for a Laplacian-like
// residual.
double bits_per_sample(double error, const Window& window) {
  // The floor keeps the logarithm finite for a perfect prediction, and the result then rises to 1,
  // as a Rice code spends at least one bit a sample. A mean square of 256 gives about 0.5 * 8 +
  // 2.4 = 6.4 bits.
  const double mean_square = std::max(error / window.energy, 1e-6);
  return std::max(1.0, 0.5 * approximate_log2(mean_square) + 2.4);
}

// The estimates, the trials and the precision search all take the width from here, so they agree
// on it even where the setting is out of range.
int lpc_coefficient_bits(const EncoderSettings& settings) {
  return std::clamp(settings.coefficient_bits, 1, k_max_coefficient_bits);
}

}  // namespace

// Entry `index` stands for order index + 1, and entries from the returned count on are left
// untouched, so callers must stop there. A window over part of the block still has its error rate
// applied to the whole block, because the predictor would code all of it.
std::size_t ChannelEncoder::size_orders(const LpcModels& models, const Window& window,
                                        std::array<double, k_max_lpc_order>& order_bits) const {
  // Each order adds a warm-up sample and a coefficient.
  const std::size_t n = samples_.size();
  const int coefficient_bits = lpc_coefficient_bits(settings_);
  const auto order_count = static_cast<std::size_t>(models.order_count);
  for (std::size_t index = 0; index < order_count; ++index) {
    const int order = static_cast<int>(index) + 1;
    // Order 8 with 14-bit coefficients and 16-bit samples costs 8 + 4 + 5 + 8 * 30 = 257 bits
    // before the residual of the other n - 8 samples.
    order_bits[index] =
        k_subframe_header_bits + k_precision_field_bits + k_shift_field_bits +
        order * (coefficient_bits + sample_bits_) +
        bits_per_sample(models.error[index], window) * static_cast<double>(n - index - 1);
  }
  return order_count;
}

void ChannelEncoder::estimate_lpc(const Window& window) {
  const std::size_t n = samples_.size();
  assert(window.weights.size() == n);
  const int max_order = std::min(settings_.max_lpc_order, k_max_lpc_order);
  // fixed_energies() reads lags up to k_max_fixed_order, so that many are needed even where
  // max_order is lower.
  const std::array<double, k_max_lpc_order + 1> lags =
      windowed_lags(window, std::max(max_order, k_max_fixed_order));
  // Written as a negation so that a NaN also stops here. Both predictors then stay unset, and
  // search() keeps verbatim.
  if (!(lags[0] > 0.0)) {
    return;
  }
  const std::array<double, k_max_fixed_order + 1> energies = fixed_energies(lags);
  fixed_order_ =
      static_cast<int>(std::min_element(energies.begin(), energies.end()) - energies.begin());
  fixed_bits_ = k_subframe_header_bits + fixed_order_ * sample_bits_ +
                bits_per_sample(energies[static_cast<std::size_t>(fixed_order_)], window) *
                    static_cast<double>(n - static_cast<std::size_t>(fixed_order_));

  models_ = levinson_durbin(lags, max_order);
  // The fixed predictor's estimate is already stored, so search() can still try that one.
  if (models_.order_count == 0) {
    return;
  }
  // Rank the orders by their estimated size.
  const std::size_t order_count = size_orders(models_, window, order_bits_);
  std::array<std::pair<double, int>, k_max_lpc_order> ranked{};
  for (std::size_t index = 0; index < order_count; ++index) {
    ranked[index] = {order_bits_[index], static_cast<int>(index) + 1};
  }
  // At least one order is tried, even for a setting of zero or less.
  const auto tried =
      std::min(order_count, static_cast<std::size_t>(std::max(settings_.lpc_orders_tried, 1)));
  // Pairs compare by size first and then by order, so a tie favours the lower order. The range
  // must end at order_count: the unused entries are {0, 0} and would sort to the front.
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(tried),
                    ranked.begin() + static_cast<std::ptrdiff_t>(order_count));
  for (std::size_t t = 0; t < tried; ++t) {
    ranked_orders_[t] = ranked[t].second;
  }
  ranked_count_ = static_cast<int>(tried);
  lpc_bits_ = ranked[0].first;
}

// A quick search runs the full one under reduced settings and then restores them, so a later full
// search sees what estimate() was given.
uint64_t ChannelEncoder::search(bool quick) {
  if (quick) {
    const EncoderSettings full = settings_;
    settings_.windows = 1;
    settings_.low_order = false;
    settings_.precision_search = false;
    const uint64_t bits = search(false);
    settings_ = full;
    return bits;
  }
  const std::size_t n = samples_.size();
  best_ = {};
  best_.type = SubframeType::verbatim;
  // Verbatim is the starting best, so a predictor is kept only where it is strictly smaller.
  best_.bits = verbatim_bits(n, sample_bits_);
  if (constant_) {
    best_.type = SubframeType::constant;
    best_.bits = k_subframe_header_bits + static_cast<uint64_t>(sample_bits_);
    return best_.bits;
  }
  // The fixed predictor is worth its search only where its estimate comes
  // near the linear predictor's.
  constexpr double k_fixed_margin = 1.02;
  // With a linear estimate of 10000 bits, the fixed predictor is tried only below 10200.
  if (fixed_order_ >= 0 && (ranked_count_ == 0 || fixed_bits_ < lpc_bits_ * k_fixed_margin)) {
    try_fixed();
  }
  if (ranked_count_ == 0) {
    plan_best();
    return best_.bits;
  }
  const auto tried =
      std::span<const int>(ranked_orders_).first(static_cast<std::size_t>(ranked_count_));
  for (const int order : tried) {
    try_lpc(models_.coefficients[static_cast<std::size_t>(order - 1)], order);
  }
  if (settings_.low_order) {
    // The most promising of orders 1 and 2 (a sinusoid's), and of 3 and 4.
    for (std::size_t first = 0; first < k_low_orders; first += 2) {
      // `first` is an index, one less than the order: 0 covers orders 1 and 2, and 2 covers orders
      // 3 and 4. With three orders in the model the second pair shrinks to order 3 alone, and with
      // two it is empty and the loop ends.
      const std::size_t past =
          std::min<std::size_t>(first + 2, static_cast<std::size_t>(models_.order_count));
      if (first >= past) {
        break;
      }
      const auto* const low =
          std::min_element(order_bits_.begin() + static_cast<std::ptrdiff_t>(first),
                           order_bits_.begin() + static_cast<std::ptrdiff_t>(past));
      const int order = static_cast<int>(low - order_bits_.begin()) + 1;
      // An order that was already tried would give the same residual again.
      if (std::find(tried.begin(), tried.end(), order) == tried.end()) {
        try_lpc(models_.coefficients[static_cast<std::size_t>(order - 1)], order);
      }
    }
  }
  // The order of these steps matters: the precision search refines whichever linear predictor has
  // won, so it follows all the windows, and the costlier plan over the partition orders is made
  // once, for the final winner.
  try_other_windows();
  search_precision();
  plan_best();
  return best_.bits;
}

void ChannelEncoder::plan_best() {
  if (best_.type != SubframeType::fixed && best_.type != SubframeType::lpc) {
    return;
  }
  // What is left after taking off the residual's bits is the header, warm-up samples and
  // coefficients, which a new plan doesn't change. With 50000 bits in all and 49700 of residual,
  // 300 stay; a new plan of 49500 makes it 49800.
  const uint64_t header_bits = best_.bits - best_.rice.bits;
  plan_rice(std::span<const int32_t>(best_residual_).first(samples_.size()), best_.order,
            best_magnitude_bits_, settings_.max_partition_order, best_.rice);
  best_.bits = header_bits + best_.rice.bits;
}

void ChannelEncoder::search_precision() {
  if (best_.type != SubframeType::lpc) {
    return;
  }
  if (settings_.precision_search) {
    // One bit finer, then coarser bit by bit for as long as that pays: a
    // coarser precision saves order bits of coefficients and usually costs
    // residual bits, so the sizes fall and then rise.
    const std::array<double, k_max_lpc_order> coefficients = best_coefficients_;
    // The coefficients above are a copy because a trial that wins writes to best_coefficients_
    // while later trials still read them.
    const int order = best_.order;
    const int tried_bits = lpc_coefficient_bits(settings_);
    if (tried_bits < k_max_coefficient_bits) {
      try_lpc(coefficients, order, tried_bits + 1);
    }
    // From 14 bits the trials run 15, then 13, 12 and so on. Each has to beat the best so far,
    // which may be the 15-bit one, and a predictor that can't be used at some precision ends the
    // loop too.
    for (int bits = tried_bits - 1; bits >= k_min_searched_bits; --bits) {
      if (!try_lpc(coefficients, order, bits)) {
        break;
      }
    }
  }
}

void ChannelEncoder::try_fixed() {
  const uint32_t magnitude_bits = fixed_residual(samples_, fixed_order_, trial_residual_);
  SubframeChoice candidate;
  candidate.type = SubframeType::fixed;
  candidate.order = fixed_order_;
  // The format defines the fixed predictors' coefficients, so only warm-up samples add to the
  // header: order 2 at 16 bits costs 8 + 32 = 40 bits.
  consider(candidate, k_subframe_header_bits + static_cast<uint64_t>(fixed_order_ * sample_bits_),
           magnitude_bits);
}

void ChannelEncoder::try_other_windows() {
  const std::size_t count =
      std::min(windows_->windows.size(), static_cast<std::size_t>(std::max(settings_.windows, 1)));
  const int max_order = std::min(settings_.max_lpc_order, k_max_lpc_order);
  // Starts at 1 because estimate_lpc() has already ranked the whole block's window. Short blocks
  // have no other window, so nothing is tried for them.
  for (std::size_t w = 1; w < count; ++w) {
    const Window& window = windows_->windows[w];
    const std::array<double, k_max_lpc_order + 1> lags = windowed_lags(window, max_order);
    // One half can be silent in a block that isn't constant, so only this window is skipped and
    // the later ones still get their turn.
    if (!(lags[0] > 0.0)) {
      continue;
    }
    const LpcModels models = levinson_durbin(lags, max_order);
    if (models.order_count == 0) {
      continue;
    }
    // A local array, so that order_bits_ keeps the whole block's estimates for the low orders of a
    // later search.
    std::array<double, k_max_lpc_order> order_bits{};
    const std::size_t order_count = size_orders(models, window, order_bits);
    const auto* const best = std::min_element(
        order_bits.begin(), order_bits.begin() + static_cast<std::ptrdiff_t>(order_count));
    const int order = static_cast<int>(best - order_bits.begin()) + 1;
    try_lpc(models.coefficients[static_cast<std::size_t>(order - 1)], order);
  }
}

bool ChannelEncoder::try_lpc(std::span<const double> coefficients, int order) {
  return try_lpc(coefficients, order, lpc_coefficient_bits(settings_));
}

// False covers three cases: the coefficients can't be quantised, no residual comes back, or the
// size isn't an improvement. In each of them best_ and best_coefficients_ stay as they were.
bool ChannelEncoder::try_lpc(std::span<const double> coefficients, int order,
                             int coefficient_bits) {
  SubframeChoice candidate;
  candidate.type = SubframeType::lpc;
  candidate.order = order;
  if (!quantize_predictor(coefficients, order, coefficient_bits, candidate.predictor)) {
    return false;
  }
  const std::optional<uint32_t> magnitude_bits =
      lpc_residual(samples_, candidate.predictor, peak_, trial_residual_);
  if (!magnitude_bits) {
    return false;
  }
  // This has to count the same fields that write() emits for a linear predictor, or the comparison
  // between candidates would be skewed.
  const uint64_t header_bits =
      k_subframe_header_bits + static_cast<uint64_t>(order * sample_bits_) +
      k_precision_field_bits + k_shift_field_bits + static_cast<uint64_t>(order * coefficient_bits);
  if (!consider(candidate, header_bits, *magnitude_bits)) {
    return false;
  }
  // Copied only once the candidate has won, and before quantising, so that search_precision()
  // rounds from the original values and not from rounded ones.
  std::copy_n(coefficients.begin(), order, best_coefficients_.begin());
  return true;
}

// The caller must have filled trial_residual_ for this candidate first. A tie keeps the earlier
// candidate.
bool ChannelEncoder::consider(SubframeChoice candidate, uint64_t header_bits,
                              uint32_t magnitude_bits) {
  const auto residual = std::span<const int32_t>(trial_residual_).first(samples_.size());
  plan_rice(residual, candidate.order, magnitude_bits, settings_.max_partition_order,
            candidate.rice, false);
  candidate.bits = header_bits + candidate.rice.bits;
  if (candidate.bits < best_.bits) {
    best_ = candidate;
    best_magnitude_bits_ = magnitude_bits;
    // The swap keeps the winner's residual without copying it, and the next trial overwrites the
    // loser's. best_residual_ has to match best_, as plan_best() and write() code from it.
    std::swap(best_residual_, trial_residual_);
    return true;
  }
  return false;
}

// Changes best_, so choice() afterwards gives the settled size and type.
void ChannelEncoder::write(BitWriter& writer) {
  const auto warm_up = static_cast<std::size_t>(best_.order);
  const auto residual = std::span<const int32_t>(best_residual_).first(samples_.size());
  if (best_.type == SubframeType::fixed || best_.type == SubframeType::lpc) {
    const uint64_t estimated_residual_bits = best_.rice.bits;
    refine_rice(residual, best_.order, best_.rice);
    best_.bits = best_.bits - estimated_residual_bits + best_.rice.bits;
    // The choice was made on estimated residual sizes, so the settled one can turn out no smaller
    // than verbatim. The samples are still at hand to be written plainly.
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
      // One value stands for the whole block. constant_ is set only for a block with samples, so
      // samples_[0] exists.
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
      // The order fills the low three bits: order 3 gives 001011.
      writer.bits(k_type_fixed | static_cast<uint32_t>(best_.order), 6);
      writer.bits(0, 1);
      // A decoder predicts each sample from the `order` samples before it, so the first ones are
      // stored whole.
      for (std::size_t i = 0; i < warm_up; ++i) {
        writer.signed_bits(samples_[i], sample_bits_);
      }
      write_rice(writer, residual, best_.order, best_.rice);
      break;
    case SubframeType::lpc: {
      const QuantizedPredictor& p = best_.predictor;
      // The type stores the order less one: order 8 gives 100111.
      writer.bits(k_type_lpc | static_cast<uint32_t>(best_.order - 1), 6);
      writer.bits(0, 1);
      for (std::size_t i = 0; i < warm_up; ++i) {
        writer.signed_bits(samples_[i], sample_bits_);
      }
      // The precision is stored less one, so 14 bits go out as 13.
      writer.bits(static_cast<uint32_t>(p.coefficient_bits - 1), k_precision_field_bits);
      writer.signed_bits(p.shift, k_shift_field_bits);
      for (std::size_t j = 0; j < static_cast<std::size_t>(p.order); ++j) {
        writer.signed_bits(p.coefficients[j], p.coefficient_bits);
      }
      write_rice(writer, residual, best_.order, best_.rice);
      break;
    }
  }
}

}  // namespace kelbo::flac

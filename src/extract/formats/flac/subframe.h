// One channel of one block as a subframe: the search for the smallest of
// the constant, verbatim, fixed-predictor and linear-predictor codings, and
// writing the chosen one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "extract/formats/flac/bit_writer.h"
#include "extract/formats/flac/lpc.h"
#include "extract/formats/flac/rice.h"

namespace kelbo::flac {

// How hard the model search works. The defaults are what the sink uses.
struct EncoderSettings {
  int max_lpc_order = k_max_lpc_order;  // 0 turns linear prediction off
  // Linear predictor orders tried exactly per subframe, the most promising
  // first (as judged from the prediction errors).
  int lpc_orders_tried = 1;
  int coefficient_bits = 14;  // 1 to 15
  int max_partition_order = k_max_partition_order;
  // Choose the stereo decorrelation from each channel's estimated size and
  // search models for the chosen two channels only, instead of searching
  // all four (left, right, mid, side) and keeping the best pair.
  bool estimate_stereo = true;
  // With estimate_stereo, also search the channels of every decorrelation
  // whose estimated size is within this many percent of the best's.
  double stereo_margin_percent = 0.5;
  // Analysis windows whose most promising predictor is tried exactly, of
  // those make_windows makes: 1 is the whole block's window only; 2 and 3
  // add the first and the second half's, 4 the whole block's with short
  // tapers, 5 the middle half's.
  int windows = 4;
  // Also try the most promising of orders 1 and 2 and of orders 3 and 4
  // (under the whole block's window) where the ranking did not try them:
  // tonal signals often do better with few coefficients, which quantise
  // more finely.
  bool low_order = true;
  // Re-quantise the best linear predictor one bit finer than
  // coefficient_bits, and coarser bit by bit (down to k_min_searched_bits)
  // while that makes it smaller.
  bool precision_search = true;
  // The stream's block size, 1 to k_max_block_frames; 0 chooses it per
  // track from a trial of each of k_block_sizes (block_size.h) over this
  // many stretches of the music.
  int block_frames = 0;
  int trial_stretches = 8;
};
inline constexpr int k_min_searched_bits = 5;

// The highest order of the low-order candidates.
inline constexpr int k_low_orders = 4;

enum class SubframeType : uint8_t { constant, verbatim, fixed, lpc };

// A subframe starts with a zero bit, a 6-bit type and a wasted-bits flag.
inline constexpr int k_subframe_header_bits = 1 + 6 + 1;
// A linear predictor stores its precision (4 bits) and shift (5 bits).
inline constexpr int k_precision_field_bits = 4;
inline constexpr int k_shift_field_bits = 5;

struct SubframeChoice {
  SubframeType type = SubframeType::verbatim;
  int order = 0;  // fixed or linear predictor order
  QuantizedPredictor predictor;
  RicePlan rice;
  uint64_t bits = 0;  // the whole subframe
};

// An analysis window: `weights` over the block's frames [offset, offset +
// weights.size()), zero elsewhere.
struct Window {
  std::size_t offset = 0;
  std::vector<double> weights;
  double energy = 0;  // the sum of the squared weights
};

// The analysis windows for one block size, shared by the channels of a
// frame: the whole block's first (its models give the estimates that choose
// the stereo decorrelation), then, for blocks of at least k_min_half_windows
// frames, the first half's and the second half's, which find a predictor
// that fits where the block's halves differ (a note that starts or stops in
// it), the whole block's with tapers of a sixteenth (sharper spectral
// peaks, for steady tones) and the middle half's.
struct Windows {
  int frame_count = 0;
  std::vector<Window> windows;
};
inline constexpr int k_min_half_windows = 512;
Windows make_windows(int frame_count);

// Per-channel search state and buffers, reused from block to block. A
// channel is coded in up to three steps: estimate() takes quick looks (is it
// constant, how well do the fixed and linear predictors do) and guesses the
// subframe's size; search() computes the residuals of the promising
// predictors and plans their codes; write() settles the codes exactly and
// writes the subframe.
class ChannelEncoder {
 public:
  // `samples` (each within `sample_bits` signed bits) and `windows` (made
  // for their count) must stay valid until write().
  double estimate(std::span<const int32_t> samples, int sample_bits, const Windows& windows,
                  const EncoderSettings& settings);

  // The chosen coding's size in bits (estimated for the residual codes, at
  // most the verbatim size). A quick search tries only the candidates of
  // the whole block's window at the set precision (no low orders, other
  // windows or precision search), so it finds a coding at least as large
  // as the full search's.
  uint64_t search(bool quick = false);

  // Writes the chosen subframe, with each Rice parameter settled exactly
  // (falling back to verbatim where that turns out smaller).
  void write(BitWriter& writer);

  // Whether estimate() found every sample the same.
  [[nodiscard]] bool constant() const { return constant_; }

  // What search() chose.
  [[nodiscard]] const SubframeChoice& choice() const { return best_; }

 private:
  void estimate_lpc(const Window& window);
  // The autocorrelation of the samples under `window`, lags 0 to max_lag.
  std::array<double, k_max_lpc_order + 1> windowed_lags(const Window& window, int max_lag);
  // Each order's estimated subframe size from its prediction error under
  // `window` into order_bits; returns the number of orders.
  std::size_t size_orders(const LpcModels& models, const Window& window,
                          std::array<double, k_max_lpc_order>& order_bits) const;
  void try_fixed();
  // True where the candidate became the best.
  bool try_lpc(std::span<const double> coefficients, int order, int coefficient_bits);
  bool try_lpc(std::span<const double> coefficients, int order);
  // Re-quantises the best linear predictor at other precisions.
  void search_precision();
  // Plans the best candidate's residual over every partition order.
  void plan_best();
  void try_other_windows();
  // Plans the residual in trial_residual_ (with the OR of its magnitudes),
  // with a quick look at the partition orders, and keeps it if it beats the
  // best so far.
  bool consider(SubframeChoice candidate, uint64_t header_bits, uint32_t magnitude_bits);

  std::span<const int32_t> samples_;
  const Windows* windows_ = nullptr;
  int sample_bits_ = 0;
  EncoderSettings settings_;
  int32_t peak_ = 0;
  bool constant_ = false;
  // What estimate() found.
  int fixed_order_ = -1;  // -1: no fixed predictor fits the block
  double fixed_bits_ = 0;
  LpcModels models_;
  std::array<double, k_max_lpc_order> order_bits_{};  // estimated, by order - 1
  std::array<int, k_max_lpc_order> ranked_orders_{};  // most promising first
  int ranked_count_ = 0;
  double lpc_bits_ = 0;

  SubframeChoice best_;
  uint32_t best_magnitude_bits_ = 0;
  // The unquantised coefficients of the best linear predictor.
  std::array<double, k_max_lpc_order> best_coefficients_{};
  std::vector<int32_t> best_residual_;
  std::vector<int32_t> trial_residual_;
  std::vector<double> windowed_;
};

}  // namespace kelbo::flac

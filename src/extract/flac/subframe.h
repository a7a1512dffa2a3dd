// One channel of one block as a subframe: the search for the smallest of
// the constant, verbatim, fixed-predictor and linear-predictor codings, and
// writing the chosen one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "extract/flac/bit_writer.h"
#include "extract/flac/lpc.h"
#include "extract/flac/rice.h"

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
  // Let FrameEncoder::encode_region split a block in two where the
  // estimates promise a smaller stream.
  bool split_blocks = true;
};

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

// The analysis window for one block size, shared by the channels of a frame.
struct Window {
  int frame_count = 0;
  std::vector<double> weights;
  double energy = 0;  // the sum of the squared weights
};

// Per-channel search state and buffers, reused from block to block. A
// channel is coded in up to three steps: estimate() takes quick looks (is it
// constant, how well do the fixed and linear predictors do) and guesses the
// subframe's size; search() computes the residuals of the promising
// predictors and plans their codes; write() settles the codes exactly and
// writes the subframe.
class ChannelEncoder {
 public:
  // `samples` (each within `sample_bits` signed bits) must stay valid until
  // write(); `window` matches their count.
  double estimate(std::span<const int32_t> samples, int sample_bits, const Window& window,
                  const EncoderSettings& settings);

  // The chosen coding's size in bits (estimated for the residual codes, at
  // most the verbatim size).
  uint64_t search();

  // Writes the chosen subframe, with each Rice parameter settled exactly
  // (falling back to verbatim where that turns out smaller).
  void write(BitWriter& writer);

 private:
  void estimate_lpc(const Window& window);
  void try_fixed();
  void try_lpc(int order);
  // Plans the residual in trial_residual_ (with the OR of its magnitudes)
  // and keeps it if it beats the best so far.
  void consider(SubframeChoice candidate, uint64_t header_bits, uint32_t magnitude_bits);

  std::span<const int32_t> samples_;
  int sample_bits_ = 0;
  EncoderSettings settings_;
  int32_t peak_ = 0;
  bool constant_ = false;
  // What estimate() found.
  int fixed_order_ = -1;  // -1: no fixed predictor fits the block
  double fixed_bits_ = 0;
  LpcModels models_;
  std::array<int, k_max_lpc_order> ranked_orders_{};  // most promising first
  int ranked_count_ = 0;
  double lpc_bits_ = 0;

  SubframeChoice best_;
  std::vector<int32_t> best_residual_;
  std::vector<int32_t> trial_residual_;
  std::vector<double> windowed_;
};

}  // namespace kelbo::flac

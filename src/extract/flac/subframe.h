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
  int lpc_orders_tried = 2;
  int coefficient_bits = 14;  // 1 to 15
  int max_partition_order = k_max_partition_order;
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
};

// Per-channel search state and buffers, reused from block to block.
class ChannelEncoder {
 public:
  // Chooses a coding for `samples` (each within `sample_bits` signed bits)
  // and returns its size in bits (estimated for the residual codes, at most
  // the verbatim size). `samples` must stay valid until write().
  uint64_t analyse(std::span<const int32_t> samples, int sample_bits, const Window& window,
                   const EncoderSettings& settings);

  // Writes the chosen subframe, with each Rice parameter settled exactly
  // (falling back to verbatim where that turns out smaller).
  void write(BitWriter& writer);

  [[nodiscard]] const SubframeChoice& choice() const { return best_; }

 private:
  void try_fixed();
  void try_lpc(const Window& window, const EncoderSettings& settings, int32_t peak);
  // Plans the residual in trial_ and keeps it if it beats the best so far.
  void consider(SubframeChoice candidate, uint64_t header_bits, int max_partition_order);

  std::span<const int32_t> samples_;
  int sample_bits_ = 0;
  int max_partition_order_ = 0;
  SubframeChoice best_;
  std::vector<int32_t> best_residual_;
  std::vector<int32_t> trial_residual_;
  std::vector<double> windowed_;
};

}  // namespace kelbo::flac

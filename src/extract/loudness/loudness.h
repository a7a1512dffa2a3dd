// The loudness of rendered audio as ITU-R BS.1770-4 and EBU R128 measure it:
// K-weighting, the mean square of 400 ms blocks that overlap by 75%, an
// absolute gate at -70 LUFS and a relative gate 10 LU below the blocks
// above it; and the sample peak. Pure computation in double precision with
// a fixed order of every sum, so the figures are the same on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/sink/pcm_sink.h"

namespace kelbo {

// A block is 400 ms, measured every 100 ms: four steps of 4,410 frames.
inline constexpr int32_t k_loudness_step_frames = k_frames_per_second / 10;
inline constexpr int32_t k_loudness_block_steps = 4;
static_assert(k_loudness_step_frames * 10 == k_frames_per_second);

// One second-order section: y = b0 x + b1 x[-1] + b2 x[-2] - a1 y[-1] - a2 y[-2].
struct Biquad {
  double b0, b1, b2, a1, a2;
};

// The two stages of the K-weighting at `frames_per_second`, from their
// analog prototypes by the bilinear transform with the centre frequency
// prewarped: a high shelf of about +4 dB above 1.5 kHz (the head), then a
// high pass at about 38 Hz (the revised low-frequency B curve).
Biquad k_weighting_shelf(double frames_per_second);
Biquad k_weighting_high_pass(double frames_per_second);

// The two stages at 44,100 Hz as the meter uses them: the doubles those
// formulas give, pinned so that no C library's tan and pow (whose last bits
// differ between them) reach the figures; the tests hold them to the
// formulas.
inline constexpr Biquad k_shelf_44k1 = {0x1.87e535fa6f45ap+0, -0x1.53534ffec5184p+1,
                                        0x1.2b48c43eb373ep+0, -0x1.a9e54d2f41fe2p+0,
                                        0x1.6cd94ed5b50e2p-1};
inline constexpr Biquad k_high_pass_44k1 = {1.0, -2.0, 1.0, -0x1.fd3a39466f5ap+0,
                                            0x1.fa784bc7e1508p-1};

// log10(x) for finite x > 0 within a few units in the last place, from
// frexp, +, -, * and / alone: the same bits on every platform.
double portable_log10(double x);

// The K-weighting's memory: per channel, the shelf's last two inputs
// (x), its last two outputs, which are the high pass's inputs (m), and the
// high pass's last two outputs (y), newest first.
struct KWeightingState {
  struct Channel {
    double x1 = 0, x2 = 0, m1 = 0, m2 = 0, y1 = 0, y2 = 0;
  };
  Channel channels[2];

  // Bit for bit the same: from two such states the same audio gives the
  // same figures, to the last bit.
  [[nodiscard]] bool same_bits(const KWeightingState& other) const;
};

// Measures 16-bit little-endian stereo as it is added, in output order,
// from a filter in `state` (silence before it, by default).
class LoudnessMeter {
 public:
  explicit LoudnessMeter(const KWeightingState& state = {});

  void add(std::span<const std::byte> frames);

  // Forgets the steps, the partial step and the peak, keeping the filter's
  // memory: what follows is measured as from a step boundary after the
  // audio added so far.
  void restart_steps();

  // The sum of the squares of each complete step, in order (the channels
  // summed, each weighted 1 as BS.1770 weights left and right).
  [[nodiscard]] std::span<const double> step_sums() const { return step_sums_; }
  // The filter's state after each complete step, in order.
  [[nodiscard]] std::span<const KWeightingState> step_states() const { return step_states_; }
  [[nodiscard]] const KWeightingState& state() const { return state_; }
  // The largest sample magnitude, 1.0 for full scale (-32768).
  [[nodiscard]] double peak() const { return static_cast<double>(peak_sample_) / 32768.0; }

 private:
  Biquad shelf_;
  Biquad high_pass_;
  KWeightingState state_;
  double step_sum_ = 0;  // of the squares of the current step
  int32_t step_frames_ = 0;
  std::vector<double> step_sums_;
  std::vector<KWeightingState> step_states_;
  int32_t peak_sample_ = 0;
};

// The mean square of each block of consecutive `step_sums`, in order: a
// block per step from the fourth on.
std::vector<double> block_energies(std::span<const double> step_sums);

// The integrated loudness in LUFS of the blocks of one or more outputs taken
// together (gated as one programme, as an album is), or nullopt when no
// block is louder than the absolute gate.
std::optional<double> gated_loudness(std::span<const std::span<const double>> block_sets);

// A sink that measures the audio instead of storing it.
class LoudnessSink final : public PcmSink {
 public:
  explicit LoudnessSink(LoudnessMeter& meter) : meter_(meter) {}
  Status begin(const TrackPlan& /*plan*/) override { return {}; }
  Status finish() override { return {}; }

 protected:
  Status encode(std::span<const std::byte> frames) override {
    meter_.add(frames);
    return {};
  }

 private:
  LoudnessMeter& meter_;
};

}  // namespace kelbo

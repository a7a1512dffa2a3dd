#include "extract/loudness/loudness.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "extract/base/bit_cast.h"

namespace kelbo {
namespace {

// The analog prototypes of the two stages, whose bilinear transforms at
// 48 kHz are the coefficients BS.1770-4 tabulates (the tests hold them to
// that table): the shelf's centre frequency, gain and quality, and the
// high pass's corner and quality.
constexpr double k_shelf_hz = 1681.974450955533;
constexpr double k_shelf_gain_db = 3.999843853973347;
constexpr double k_shelf_q = 0.7071752369554196;
constexpr double k_high_pass_hz = 38.13547087602444;
constexpr double k_high_pass_q = 0.5003270373238773;

// BS.1770's loudness of a mean square: -0.691 + 10 log10(z); the offset
// makes a 997 Hz sine at 0 dBFS read -3.01 LUFS on one channel.
constexpr double k_loudness_offset = -0.691;
// A block is above the absolute gate of -70 LUFS when its mean square is
// above 10^((-70 + 0.691) / 10), pinned (the tests hold it to pow); the
// relative gate 10 LU below a mean square is a tenth of it.
constexpr double k_absolute_gate_energy = 0x1.f791ec6e1d5b7p-24;  // 1.1724653045822981e-07
constexpr double k_relative_gate_factor = 10.0;

double loudness_of(double mean_square) {
  return k_loudness_offset + 10.0 * portable_log10(mean_square);
}

}  // namespace

Biquad k_weighting_shelf(double frames_per_second) {
  const double k = std::tan(std::numbers::pi * k_shelf_hz / frames_per_second);
  const double vh = std::pow(10.0, k_shelf_gain_db / 20.0);
  // The shelf's gain at the middle of its slope, which places the slope as
  // the prototype has it.
  const double vb = std::pow(vh, 0.4996667741545416);
  const double a0 = 1.0 + k / k_shelf_q + k * k;
  return {(vh + vb * k / k_shelf_q + k * k) / a0, 2.0 * (k * k - vh) / a0,
          (vh - vb * k / k_shelf_q + k * k) / a0, 2.0 * (k * k - 1.0) / a0,
          (1.0 - k / k_shelf_q + k * k) / a0};
}

Biquad k_weighting_high_pass(double frames_per_second) {
  const double k = std::tan(std::numbers::pi * k_high_pass_hz / frames_per_second);
  const double a0 = 1.0 + k / k_high_pass_q + k * k;
  // The numerator of a high pass normalised to unity gain at high
  // frequencies: 1, -2, 1, as the tabulated stage has it.
  return {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / k_high_pass_q + k * k) / a0};
}

bool KWeightingState::same_bits(const KWeightingState& other) const {
  const auto bits = [](const KWeightingState& state) {
    std::array<uint64_t, 12> out{};
    std::size_t i = 0;
    for (const Channel& c : state.channels) {
      for (const double v : {c.x1, c.x2, c.m1, c.m2, c.y1, c.y2}) {
        out[i++] = kelbo::bit_cast<uint64_t>(v);
      }
    }
    return out;
  };
  return bits(*this) == bits(other);
}

double portable_log10(double x) {
  // x = m 2^e with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh(t) with
  // t = (m - 1) / (m + 1), |t| < 0.1716, whose series t^(2k+1) / (2k+1) is
  // below 1e-19 of t past k = 12.
  int e = 0;
  double m = std::frexp(x, &e);    // [0.5, 1), exact
  if (m < 0x1.6a09e667f3bcdp-1) {  // sqrt(1/2)
    m *= 2.0;
    --e;
  }
  const double t = (m - 1.0) / (m + 1.0);
  const double t2 = t * t;
  double series = 1.0 / 25.0;
  for (int k = 23; k >= 1; k -= 2) {
    series = series * t2 + 1.0 / k;
  }
  // ln 2 in two parts, the first with trailing zeros so that e times it is exact.
  constexpr double k_ln2_high = 0x1.62e42feep-1;
  constexpr double k_ln2_low = 0x1.a39ef35793c76p-33;
  constexpr double k_log10_of_e = 0x1.bcb7b1526e50ep-2;  // 1 / ln 10
  const double ln_x = e * k_ln2_high + (2.0 * t * series + e * k_ln2_low);
  return ln_x * k_log10_of_e;
}

LoudnessMeter::LoudnessMeter(const KWeightingState& state)
    : shelf_(k_shelf_44k1), high_pass_(k_high_pass_44k1), state_(state) {
  assert(high_pass_.b0 == 1.0 && high_pass_.b1 == -2.0 && high_pass_.b2 == 1.0);
}

namespace {

// Both channels at once: a pair of doubles, left then right, each worked
// on exactly as a lone double would be (the compilers' vector extension;
// the same bits on every target, wide or not).
using Pair = double __attribute__((vector_size(2 * sizeof(double))));

Pair both(double v) { return Pair{v, v}; }

}  // namespace

void LoudnessMeter::add(std::span<const std::byte> frames) {
  // The state is worked on in locals: kept in members, every store would
  // have to be read back, as the bytes might alias it.
  const Pair sb0 = both(shelf_.b0);
  const Pair sb1 = both(shelf_.b1);
  const Pair sb2 = both(shelf_.b2);
  const Pair sa1 = both(shelf_.a1);
  const Pair sa2 = both(shelf_.a2);
  const Pair ha1 = both(high_pass_.a1);
  const Pair ha2 = both(high_pass_.a2);
  const Pair two = both(2.0);
  const Pair full_scale = both(1.0 / 32768.0);  // a power of two: exact
  const KWeightingState::Channel& l = state_.channels[0];
  const KWeightingState::Channel& r = state_.channels[1];
  // Each stage's last two inputs and outputs, newest first (the shelf's
  // outputs are the high pass's inputs).
  Pair x1{l.x1, r.x1};
  Pair x2{l.x2, r.x2};
  Pair m1{l.m1, r.m1};
  Pair m2{l.m2, r.m2};
  Pair y1{l.y1, r.y1};
  Pair y2{l.y2, r.y2};
  int32_t peak_sample = peak_sample_;
  double step_sum = step_sum_;

  const std::size_t frame_count = frames.size() / k_bytes_per_frame;
  for (std::size_t frame = 0; frame < frame_count;) {
    const std::size_t run = std::min(
        frame_count - frame, static_cast<std::size_t>(k_loudness_step_frames - step_frames_));
    for (const std::size_t end = frame + run; frame < end; ++frame) {
      const int16_t left = sample_at(frames, 2 * frame);
      const int16_t right = sample_at(frames, 2 * frame + 1);
      peak_sample =
          std::max(peak_sample, std::max(std::abs(int32_t{left}), std::abs(int32_t{right})));
      const Pair x = Pair{static_cast<double>(left), static_cast<double>(right)} * full_scale;
      // Direct form I, both stages, in this order of operations; the newest
      // output enters last, which keeps the chain from one sample to the next
      // short. The high pass's numerator is 1, -2, 1, whose products are
      // exact: they are written as the sums they are.
      const Pair m = ((sb0 * x + sb1 * x1) + (sb2 * x2 - sa2 * m2)) - sa1 * m1;
      const Pair y = ((m - two * m1) + (m2 - ha2 * y2)) - ha1 * y1;
      x2 = x1;
      x1 = x;
      m2 = m1;
      m1 = m;
      y2 = y1;
      y1 = y;
      const Pair squares = y * y;
      step_sum += squares[0] + squares[1];
    }
    step_frames_ += static_cast<int32_t>(run);
    if (step_frames_ == k_loudness_step_frames) {
      step_sums_.push_back(step_sum);
      step_states_.push_back({{{x1[0], x2[0], m1[0], m2[0], y1[0], y2[0]},
                               {x1[1], x2[1], m1[1], m2[1], y1[1], y2[1]}}});
      step_sum = 0;
      step_frames_ = 0;
    }
  }

  state_.channels[0] = {x1[0], x2[0], m1[0], m2[0], y1[0], y2[0]};
  state_.channels[1] = {x1[1], x2[1], m1[1], m2[1], y1[1], y2[1]};
  peak_sample_ = peak_sample;
  step_sum_ = step_sum;
}

void LoudnessMeter::restart_steps() {
  step_sum_ = 0;
  step_frames_ = 0;
  step_sums_.clear();
  step_states_.clear();
  peak_sample_ = 0;
}

std::vector<double> block_energies(std::span<const double> step_sums) {
  static_assert(k_loudness_block_steps == 4);
  std::vector<double> energies;
  for (std::size_t i = 0; i + k_loudness_block_steps <= step_sums.size(); ++i) {
    const double sum = ((step_sums[i] + step_sums[i + 1]) + step_sums[i + 2]) + step_sums[i + 3];
    energies.push_back(sum / (k_loudness_block_steps * k_loudness_step_frames));
  }
  return energies;
}

std::optional<double> gated_loudness(std::span<const std::span<const double>> block_sets) {
  // The mean of the blocks above `threshold_energy`, in order.
  const auto mean_above = [&](double threshold_energy) -> std::optional<double> {
    double sum = 0;
    int64_t count = 0;
    for (const std::span<const double> blocks : block_sets) {
      for (const double energy : blocks) {
        if (energy > threshold_energy) {
          sum += energy;
          ++count;
        }
      }
    }
    if (count == 0) {
      return std::nullopt;
    }
    return sum / static_cast<double>(count);
  };
  const std::optional<double> above_absolute = mean_above(k_absolute_gate_energy);
  if (!above_absolute) {
    return std::nullopt;
  }
  const std::optional<double> gated =
      mean_above(std::max(*above_absolute / k_relative_gate_factor, k_absolute_gate_energy));
  if (!gated) {
    return std::nullopt;
  }
  return loudness_of(*gated);
}

}  // namespace kelbo

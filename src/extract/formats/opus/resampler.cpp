#include "extract/formats/opus/resampler.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "extract/base/audio_format.h"
#include "extract/sink/pcm_sink.h"

namespace kelbo {
namespace {

constexpr int k_taps = Resampler48k::k_taps;
constexpr int k_phases = Resampler48k::k_phases;
constexpr int k_step = Resampler48k::k_step;
constexpr int k_half = k_taps / 2;  // the window reaches k_half frames either side

// The tap of input frame i - k_half + 1 + tap sits at (tap - k_half + 1) -
// phase / 160 frames from the output time: in 1/160 of a frame, as here.
constexpr int tap_offset(int phase, int tap) { return k_phases * (tap - k_half + 1) - phase; }

// The place of a phase's tap in the table: the phases one after another.
constexpr std::size_t table_index(int phase, int tap) {
  return static_cast<std::size_t>(phase) * static_cast<std::size_t>(k_taps) +
         static_cast<std::size_t>(tap);
}

// The cutoff (the middle of the transition from 20 to 24 kHz), as a share of
// the input rate, times two: sinc(2 fc u) at an offset of u frames is
// sin(pi x) / (pi x) with x = 44,000 / 44,100 * offset / 160 = 11 offset / 1764.
constexpr int k_sinc_numerator = 11;
constexpr int k_sinc_denominator = 1764;

constexpr double k_pi = 3.141592653589793;

// sin(pi * q / k_sinc_denominator) for any integer q: reduced exactly in
// integers to an angle of 0 to pi / 2, then its Taylor series to 1e-17.
constexpr double sin_pi_fraction(int64_t q) {
  const int64_t period = int64_t{2} * k_sinc_denominator;
  q %= period;
  if (q < 0) {
    q += period;
  }
  double sign = 1;
  if (q >= k_sinc_denominator) {
    q -= k_sinc_denominator;
    sign = -1;
  }
  if (2 * q > k_sinc_denominator) {
    q = k_sinc_denominator - q;
  }
  const double angle = k_pi * static_cast<double>(q) / k_sinc_denominator;
  double term = angle;
  double sum = angle;
  for (int k = 1; k <= 12; ++k) {
    term *= -angle * angle / static_cast<double>((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sign * sum;
}

// The Kaiser window's shape parameter: 9.1 gives about 91 dB in the
// stopband at this length (Kaiser's formula, beta = 0.1102 (A - 8.7)).
constexpr double k_beta = 9.1;

// I0(beta * sqrt(1 - r^2)) for r = offset / (k_half frames), from its power
// series in (beta / 2)^2 (1 - r^2), which needs no square root; 40 terms
// reach the double's precision for beta up to 12.
constexpr double kaiser_unscaled(int offset) {
  const double r = static_cast<double>(offset) / (k_half * k_phases);
  const double z = k_beta * k_beta / 4 * (1 - r * r);
  double term = 1;
  double sum = 1;
  for (int k = 1; k <= 40; ++k) {
    term *= z / (static_cast<double>(k) * k);
    sum += term;
  }
  return sum;
}

// The windowed sinc at every tap of every phase, each phase scaled to a gain
// of exactly 1 at 0 Hz, rounded once to float.
using Table = std::array<float, static_cast<std::size_t>(k_phases* k_taps)>;
constexpr Table make_table() {
  Table table{};
  for (int phase = 0; phase < k_phases; ++phase) {
    std::array<double, k_taps> row{};
    double sum = 0;
    for (int tap = 0; tap < k_taps; ++tap) {
      const int offset = tap_offset(phase, tap);
      const int64_t q = int64_t{k_sinc_numerator} * offset;
      const double sinc =
          offset == 0 ? 1
                      : sin_pi_fraction(q) / (k_pi * static_cast<double>(q) / k_sinc_denominator);
      row[static_cast<std::size_t>(tap)] = sinc * kaiser_unscaled(offset);
      sum += row[static_cast<std::size_t>(tap)];
    }
    for (int tap = 0; tap < k_taps; ++tap) {
      table[table_index(phase, tap)] = static_cast<float>(row[static_cast<std::size_t>(tap)] / sum);
    }
  }
  return table;
}
constexpr Table k_table = make_table();

// One channel's output: the taps over `input`, summed in eight running sums
// (tap mod 8) that are then added pairwise, an order fixed here so that a
// compiler may put the eight in vector registers but never regroups them.
inline float dot(const float* coefficients, const float* input) {
  std::array<float, 8> sums{};
  for (int tap = 0; tap < k_taps; tap += 8) {
    for (int lane = 0; lane < 8; ++lane) {
      sums[static_cast<std::size_t>(lane)] += coefficients[tap + lane] * input[tap + lane];
    }
  }
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

// Where the next output frame stands: the first input frame of its taps (an
// index into the buffered rows) and its phase.
struct Cursor {
  std::size_t first;  // the first input frame of the next output frame's taps
  int phase;
};
// As many output frames as `out` holds, from the cursor on, over the two
// rows of input, each tap sum by `Dot`; moves the cursor past them.
template <float (*Dot)(const float*, const float*)>
[[gnu::always_inline]] inline void emit_frames(const float* left, const float* right,
                                               Cursor& cursor, std::span<float> out) {
  for (std::size_t frame = 0; 2 * frame < out.size(); ++frame) {
    const float* coefficients = &k_table[table_index(cursor.phase, 0)];
    out[2 * frame] = Dot(coefficients, left + cursor.first);
    out[2 * frame + 1] = Dot(coefficients, right + cursor.first);
    cursor.phase += k_step;
    if (cursor.phase >= k_phases) {
      cursor.phase -= k_phases;
      ++cursor.first;
    }
  }
}

void emit_portable(const float* left, const float* right, Cursor& cursor, std::span<float> out) {
  emit_frames<dot>(left, right, cursor, out);
}

// The eight running sums as the eight lanes of one AVX register: lane k
// adds the products of taps k, k + 8, ... in the order dot() adds them,
// and the lanes are then added in dot()'s pairs. Only on x86-64 Linux,
// where the processor is asked at run time.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
#define KELBO_AVX_RESAMPLER 1
// Eight floats as one 256-bit vector (GCC's and clang's vector extension).
using Lanes = float __attribute__((vector_size(32)));

[[gnu::target("avx")]] inline float dot_avx(const float* coefficients, const float* input) {
  Lanes sums{};
  for (int tap = 0; tap < k_taps; tap += 8) {
    Lanes c;
    Lanes x;
    std::memcpy(&c, coefficients + tap, sizeof c);
    std::memcpy(&x, input + tap, sizeof x);
    sums += c * x;
  }
  return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

// Flattened: the loop and its sums compiled as one AVX function.
[[gnu::target("avx"), gnu::flatten]] void emit_avx(const float* left, const float* right,
                                                   Cursor& cursor, std::span<float> out) {
  emit_frames<dot_avx>(left, right, cursor, out);
}
#endif

}  // namespace

float Resampler48k::coefficient(int phase, int tap) { return k_table[table_index(phase, tap)]; }

std::size_t Resampler48k::resample(std::span<const std::byte> frames, std::span<float> out) {
  const std::size_t count = frames.size() / k_bytes_per_frame;
  assert(count <= k_max_input_frames);
  // 1 / 32768: full scale to 1.0, exactly.
  constexpr float k_scale = 1.0F / 32768;
  for (std::size_t i = 0; i < count; ++i) {
    input_[0][buffered_ + i] = static_cast<float>(sample_at(frames, 2 * i)) * k_scale;
    input_[1][buffered_ + i] = static_cast<float>(sample_at(frames, 2 * i + 1)) * k_scale;
  }
  buffered_ += count;
  input_frames_ += static_cast<int64_t>(count);
  return emit(out);
}

std::size_t Resampler48k::finish(std::span<float> out) {
  // The last output frame lies before the last input frame; its taps reach
  // k_half frames past it, into the silence after the input.
  const int64_t total = (input_frames_ * k_phases + k_step - 1) / k_step;
  for (std::array<float, k_buffer_frames>& channel : input_) {
    std::fill_n(channel.begin() + static_cast<std::ptrdiff_t>(buffered_), k_half, 0.0F);
  }
  buffered_ += k_half;
  const std::size_t written =
      emit(out.first(2 * static_cast<std::size_t>(std::max<int64_t>(0, total - output_frames_))));
  return written;
}

Resampler48k::Kernel Resampler48k::fastest_kernel() {
#ifdef KELBO_AVX_RESAMPLER
  static const bool avx = __builtin_cpu_supports("avx") != 0;
  return avx ? Kernel::avx : Kernel::portable;
#else
  return Kernel::portable;
#endif
}

std::size_t Resampler48k::emit(std::span<float> out) {
  // Output frame at center_ + phase_ / 160 needs frames center_ - k_half + 1
  // to center_ + k_half: as many are written as the buffered input covers
  // and `out` holds.
  const int64_t end = first_frame_ + static_cast<int64_t>(buffered_);
  std::size_t written = 0;
  if (center_ + k_half < end) {
    // Frames whose centers are at most end - k_half - 1: from center_ at
    // phase_, frame k's center is center_ + (phase_ + 147 k) / 160.
    const int64_t last_center = end - k_half - 1;
    const int64_t reach = (last_center - center_ + 1) * k_phases - phase_;  // in 1/160 frame
    const auto covered = static_cast<std::size_t>((reach + k_step - 1) / k_step);
    written = std::min(covered, out.size() / 2);
  }
  Cursor cursor{static_cast<std::size_t>(center_ - k_half + 1 - first_frame_), phase_};
  const std::span<float> frames = out.first(2 * written);
#ifdef KELBO_AVX_RESAMPLER
  if (kernel_ == Kernel::avx) {
    emit_avx(input_[0].data(), input_[1].data(), cursor, frames);
  } else {
    emit_portable(input_[0].data(), input_[1].data(), cursor, frames);
  }
#else
  emit_portable(input_[0].data(), input_[1].data(), cursor, frames);
#endif
  center_ = first_frame_ + static_cast<int64_t>(cursor.first) + k_half - 1;
  phase_ = cursor.phase;
  output_frames_ += static_cast<int64_t>(written);
  // Keep the frames the next output frame needs from.
  const int64_t keep_from = center_ - k_half + 1;
  const auto drop = static_cast<std::size_t>(
      std::clamp<int64_t>(keep_from - first_frame_, 0, static_cast<int64_t>(buffered_)));
  for (std::array<float, k_buffer_frames>& channel : input_) {
    std::copy(channel.begin() + static_cast<std::ptrdiff_t>(drop),
              channel.begin() + static_cast<std::ptrdiff_t>(buffered_), channel.begin());
  }
  buffered_ -= drop;
  first_frame_ += static_cast<int64_t>(drop);
  return written;
}

}  // namespace kelbo

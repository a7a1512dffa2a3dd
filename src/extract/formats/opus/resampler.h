// The archive's 44,100 Hz stereo resampled to the 48 kHz that Opus codes:
// a fixed-ratio polyphase FIR (48,000 / 44,100 = 160 / 147), a Kaiser-
// windowed sinc with 64 taps in each of its 160 phases, computed at compile
// time from additions, multiplications and divisions alone, so that every
// platform holds the same table, and applied in single precision with a
// fixed order of summation, so that every platform computes the same
// samples (no fused multiply-add: the library is built without contraction).
//
// The filter passes 0 to 20 kHz within 0.0003 dB and attenuates 24 kHz and
// above (everything that would fold back below 24 kHz at 48 kHz) by at
// least 91 dB; between the two it falls through -6 dB at 22 kHz. Opus codes
// nothing above 20 kHz. Its output is within 2.4e-7 of full scale of the
// same filter evaluated in double precision.
//
// Output frame n is the input at time n * 147 / 160 frames: no delay, so
// the 48 kHz stream lines up with the 44,100 Hz one as loop points and
// lengths scale (n input frames become ceil(n * 160 / 147)). The input is
// taken as silence before its first frame and after its last.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kelbo {

class Resampler48k {
 public:
  // How the taps are summed: eight running sums in portable code, or the
  // same eight sums in one AVX register, which gives the same samples.
  enum class Kernel { portable, avx };
  // AVX where this build has it (x86-64 Linux) and the processor runs it.
  static Kernel fastest_kernel();

  explicit Resampler48k(Kernel kernel = fastest_kernel()) : kernel_(kernel) {}

  static constexpr int k_taps = 64;     // per phase: input frames each output frame weighs
  static constexpr int k_phases = 160;  // 48,000 / gcd(44,100, 48,000)
  static constexpr int k_step = 147;    // 44,100 / gcd: input advance per phase cycle
  // Input frames one call takes at most.
  static constexpr std::size_t k_max_input_frames = 4096;
  // Output frames one call writes at most (finish() writes fewer).
  static constexpr std::size_t k_max_output_frames =
      (k_max_input_frames * k_phases + k_step - 1) / k_step + 1;

  // Takes `frames` (interleaved 16-bit little-endian stereo, at most
  // k_max_input_frames of them) and writes the output frames they complete
  // into `out` (interleaved, left then right, full scale 1.0), which holds
  // room for k_max_output_frames; returns how many it wrote.
  std::size_t resample(std::span<const std::byte> frames, std::span<float> out);

  // Writes the output frames still owed once the input has ended, computed
  // with silence after it, so that the whole output is ceil(n * 160 / 147)
  // frames for n input frames; returns how many it wrote.
  std::size_t finish(std::span<float> out);

  // The filter's coefficient for phase `phase` and tap `tap`: the weight of
  // input frame i - 31 + tap in the output at time i + phase / 160.
  static float coefficient(int phase, int tap);

 private:
  // Writes every output frame whose taps the buffered input covers.
  std::size_t emit(std::span<float> out);

  Kernel kernel_;

  // The input buffered as floats, one row per channel: frames from
  // first_frame_ on, k_taps - 1 of history before the new ones; it starts
  // with the silence before the first frame.
  static constexpr std::size_t k_buffer_frames = k_max_input_frames + k_taps;
  std::array<std::array<float, k_buffer_frames>, 2> input_{};
  std::size_t buffered_ = k_taps / 2 - 1;  // frames in input_
  int64_t first_frame_ = -(k_taps / 2 - 1);
  int64_t input_frames_ = 0;  // taken so far
  // The next output frame: at input time center_ + phase_ / 160.
  int64_t output_frames_ = 0;
  int64_t center_ = 0;
  int phase_ = 0;
};

}  // namespace kelbo

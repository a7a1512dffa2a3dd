// The error of Opus files against their source, for bench/opus_compare.sh:
// each file decoded by libopusfile (48 kHz, its pre-skip and end trimmed
// away) against a 48 kHz reference of the source (raw 32-bit float stereo,
// from sox's `rate -v`), over the frames both have. Prints, for all files
// together: the signal-to-noise ratio (the reference's energy over the
// difference's), the mean segmental SNR (20 ms frames, each clamped to
// -10..60 dB, frames of a silent reference left out) and the lag (-8 to 8
// frames) at which the difference is least, which is 0 for a file aligned
// as its pre-skip says.
//   usage: opus_error REFERENCE.f32 FILE.opus [REFERENCE.f32 FILE.opus ...]
#include <opusfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

std::vector<float> read_floats(const char* path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float),
              reinterpret_cast<char*>(samples.data()));
  return samples;
}

bool decode(const char* path, std::vector<float>& samples) {
  int error = 0;
  OggOpusFile* file = op_open_file(path, &error);
  if (file == nullptr) {
    std::fprintf(stderr, "opus_error: %s: libopusfile cannot open it (%d)\n", path, error);
    return false;
  }
  std::vector<float> buffer(std::size_t{2} * 5760);
  int frames = 0;
  while ((frames = op_read_float_stereo(file, buffer.data(), static_cast<int>(buffer.size()))) >
         0) {
    samples.insert(samples.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t{2} * frames);
  }
  op_free(file);
  return frames == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: opus_error REFERENCE.f32 FILE.opus [...]\n");
    return 2;
  }
  constexpr int k_max_lag = 8;
  std::vector<double> noise(2 * k_max_lag + 1, 0.0);
  double signal = 0;
  double segments = 0;
  long segment_count = 0;
  for (int arg = 1; arg < argc; arg += 2) {
    const std::vector<float> reference = read_floats(argv[arg]);
    std::vector<float> decoded;
    if (!decode(argv[arg + 1], decoded)) {
      return 1;
    }
    const long frames = static_cast<long>(std::min(reference.size(), decoded.size()) / 2);
    const long from = k_max_lag;
    const long to = frames - k_max_lag;
    for (long i = 2 * from; i < 2 * to; ++i) {
      signal +=
          double{reference[static_cast<std::size_t>(i)]} * reference[static_cast<std::size_t>(i)];
      for (int lag = -k_max_lag; lag <= k_max_lag; ++lag) {
        const double d = double{decoded[static_cast<std::size_t>(i + long{2} * lag)]} -
                         reference[static_cast<std::size_t>(i)];
        noise[static_cast<std::size_t>(long{lag} + k_max_lag)] += d * d;
      }
    }
    constexpr long k_segment = 960;
    for (long first = from; first + k_segment <= to; first += k_segment) {
      double s = 0;
      double n = 0;
      for (long i = 2 * first; i < 2 * (first + k_segment); ++i) {
        const double r = reference[static_cast<std::size_t>(i)];
        const double d = decoded[static_cast<std::size_t>(i)] - r;
        s += r * r;
        n += d * d;
      }
      if (s > 1e-9) {
        segments += std::clamp(10 * std::log10(s / std::max(n, 1e-30)), -10.0, 60.0);
        ++segment_count;
      }
    }
  }
  const auto best = std::min_element(noise.begin(), noise.end());
  std::printf("snr_db %.3f segmental_snr_db %.3f best_lag %d\n",
              10 * std::log10(signal / noise[k_max_lag]),
              segments / static_cast<double>(std::max(segment_count, 1L)),
              static_cast<int>(best - noise.begin()) - k_max_lag);
  return 0;
}

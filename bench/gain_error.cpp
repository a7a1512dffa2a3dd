// Measures how far the fast gain strays from the extended-precision gain:
// the largest |approximate_gain - fade_gain| over every frame of every fade
// length the tool accepts (1 to 30 seconds) and every curve. The figure
// k_measured_gain_error in fast_fade.h comes from this program, which fails if
// the worst exceeds the error the scaling allows for.
//
//   gain_error            (about 82 million reference gains, on every core)
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/fade/fade_gain.h"
#include "extract/fade/fast_fade.h"
#include "extract/plan/track_table.h"

namespace {

struct Worst {
  double error = 0.0;
  int32_t seconds = 0;
  int32_t frame_index = 0;
};

// One fade length of one curve is one unit of work.
struct Job {
  kelbo::FadeCurve curve;
  int32_t seconds;
};

Worst measure(const Job& job) {
  const int32_t span_frames = job.seconds * kelbo::k_frames_per_second;
  const double inverse_span = 1.0 / static_cast<double>(span_frames);
  Worst worst{0.0, job.seconds, 0};
  for (int32_t a = 0; a < span_frames; ++a) {
    const double error = std::abs(kelbo::approximate_gain(job.curve, a, inverse_span) -
                                  kelbo::fade_gain(job.curve, a, span_frames));
    if (error > worst.error) {
      worst.error = error;
      worst.frame_index = a;
    }
  }
  return worst;
}

}  // namespace

int main() {
  std::vector<Job> jobs;
  for (int32_t curve = 0; curve < kelbo::k_fade_curve_count; ++curve) {
    // Longest first, so the last jobs to start are the short ones.
    for (int32_t seconds = kelbo::k_max_fade_seconds; seconds >= 1; --seconds) {
      jobs.push_back({static_cast<kelbo::FadeCurve>(curve), seconds});
    }
  }
  std::vector<Worst> results(jobs.size());
  std::atomic<std::size_t> next{0};
  const unsigned thread_count = std::max(1U, std::thread::hardware_concurrency());
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < thread_count; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = next++; i < jobs.size(); i = next++) {
        results[i] = measure(jobs[i]);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  Worst overall;
  for (int32_t curve = 0; curve < kelbo::k_fade_curve_count; ++curve) {
    Worst of_curve;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      if (static_cast<int32_t>(jobs[i].curve) == curve && results[i].error > of_curve.error) {
        of_curve = results[i];
      }
    }
    std::printf("curve %d: %a (2^%.2f) at frame %d of %d s\n", curve, of_curve.error,
                std::log2(of_curve.error), of_curve.frame_index, of_curve.seconds);
    if (of_curve.error > overall.error) {
      overall = of_curve;
    }
  }
  std::printf("worst: %a (2^%.2f); k_measured_gain_error %a, k_approximate_gain_error %a\n",
              overall.error, std::log2(overall.error), kelbo::k_measured_gain_error,
              kelbo::k_approximate_gain_error);
  return overall.error <= kelbo::k_approximate_gain_error ? 0 : 1;
}

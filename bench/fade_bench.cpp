// Microbenchmarks: one gain per curve (extended reference and fast
// approximation), scaling one chunk (reference and fast), copying one chunk.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/fade/fade_gain.h"
#include "extract/fade/fast_fade.h"

namespace kelbo {
namespace {

constexpr int32_t k_span_frames = 30 * k_frames_per_second;

void BM_ReferenceGain(benchmark::State& state) {
  const auto curve = static_cast<FadeCurve>(state.range(0));
  int32_t a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fade_gain(curve, a, k_span_frames));
    a = a + 7919 < k_span_frames ? a + 7919 : a + 7919 - k_span_frames;
  }
}
BENCHMARK(BM_ReferenceGain)->DenseRange(0, 3);

void BM_ApproximateGain(benchmark::State& state) {
  const auto curve = static_cast<FadeCurve>(state.range(0));
  const double inverse_span = 1.0 / k_span_frames;
  int32_t a = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(approximate_gain(curve, a, inverse_span));
    a = a + 7919 < k_span_frames ? a + 7919 : a + 7919 - k_span_frames;
  }
}
BENCHMARK(BM_ApproximateGain)->DenseRange(0, 3);

std::vector<std::byte> music_chunk() {
  std::vector<std::byte> chunk(static_cast<std::size_t>(k_bytes_per_second));
  std::mt19937 random(1);
  for (std::byte& b : chunk) {
    b = static_cast<std::byte>(random());
  }
  return chunk;
}

// One second of audio, the 16th second of a 30-second fade.
template <void (*Scale)(std::span<std::byte>, FadeCurve, int32_t, int32_t)>
void BM_ScaleChunk(benchmark::State& state) {
  const auto curve = static_cast<FadeCurve>(state.range(0));
  const std::vector<std::byte> source = music_chunk();
  std::vector<std::byte> chunk = source;
  for (auto _ : state) {
    state.PauseTiming();
    chunk = source;
    state.ResumeTiming();
    Scale(chunk, curve, 15 * k_frames_per_second, k_span_frames);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * k_frames_per_second);
}
BENCHMARK(BM_ScaleChunk<scale_frames_reference>)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScaleChunk<scale_frames>)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// One chunk from a file to a file, as rendering does it: seek, read, write.
void BM_CopyChunk(benchmark::State& state) {
  std::FILE* archive = std::tmpfile();
  std::FILE* output = std::tmpfile();
  const std::vector<std::byte> source = music_chunk();
  for (int i = 0; i < 16; ++i) {
    std::fwrite(source.data(), 1, source.size(), archive);
  }
  std::vector<std::byte> buffer(source.size());
  long position = 0;
  for (auto _ : state) {
    std::fseek(archive, position, SEEK_SET);
    benchmark::DoNotOptimize(std::fread(buffer.data(), 1, buffer.size(), archive));
    std::fwrite(buffer.data(), 1, buffer.size(), output);
    position = (position + k_bytes_per_second) % (16L * k_bytes_per_second);
    if (std::ftell(output) > (64L << 20)) {
      std::rewind(output);
    }
  }
  state.SetBytesProcessed(state.iterations() * k_bytes_per_second);
  std::fclose(archive);
  std::fclose(output);
}
BENCHMARK(BM_CopyChunk)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kelbo

BENCHMARK_MAIN();

// Microbenchmarks of the FLAC encoder: one block, a whole track through the
// sink (first pass encoded, the second reused), and the checksums.
//
// With KELBO_MUSIC_ARCHIVE naming the music archive (bench/make_music_archive.sh),
// the audio is 60 s of real music from track 2; otherwise a synthetic mix of
// tones and noise. The "x_real_time" counter is seconds of audio per second
// of one core.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/formats/flac/crc.h"
#include "extract/formats/flac/flac_sink.h"
#include "extract/formats/flac/frame.h"
#include "extract/formats/flac/md5.h"
#include "extract/plan/track_table.h"
#include "extract/render.h"

namespace kelbo {
namespace {

constexpr std::size_t k_audio_frames = std::size_t{60} * k_frames_per_second;

std::vector<std::byte> load_audio() {
  std::vector<std::byte> audio(k_audio_frames * k_bytes_per_frame);
  // Read once, before any benchmark thread starts.
  if (const char* path = std::getenv("KELBO_MUSIC_ARCHIVE")) {  // NOLINT(concurrency-mt-unsafe)
    if (std::FILE* file = std::fopen(path, "rb")) {
      // Track 2, from 10 s in.
      const long start = k_track_table[1].offset + 10L * k_bytes_per_second;
      const bool read = std::fseek(file, start, SEEK_SET) == 0 &&
                        std::fread(audio.data(), 1, audio.size(), file) == audio.size();
      std::fclose(file);
      if (read) {
        return audio;
      }
    }
    std::fprintf(stderr, "cannot read 60 s of music from %s\n", path);
    std::exit(1);  // NOLINT(concurrency-mt-unsafe): nothing else runs yet
  }
  std::mt19937 random(1);
  for (std::size_t i = 0; i < k_audio_frames; ++i) {
    const auto t = static_cast<double>(i);
    const double tone = 9000 * std::sin(t * 0.0313) + 4000 * std::sin(t * 0.1171);
    for (std::size_t c = 0; c < 2; ++c) {
      const auto sample = static_cast<uint16_t>(
          static_cast<int16_t>(std::lround(tone * (c == 0 ? 1.0 : 0.8)) + random() % 601 - 300));
      audio[4 * i + 2 * c] = static_cast<std::byte>(sample & 0xFFU);
      audio[4 * i + 2 * c + 1] = static_cast<std::byte>(sample >> 8U);
    }
  }
  return audio;
}

const std::vector<std::byte>& audio() {
  static const std::vector<std::byte> loaded = load_audio();
  return loaded;
}

void report_audio(benchmark::State& state, double frames) {
  state.counters["x_real_time"] =
      benchmark::Counter(frames / k_frames_per_second, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(frames) * k_bytes_per_frame);
}

flac::EncoderSettings settings_for(int64_t preset) {
  flac::EncoderSettings settings;
  if (preset == 1) {  // fast
    settings.max_lpc_order = 8;
    settings.lpc_orders_tried = 1;
    settings.max_partition_order = 6;
    settings.windows = 1;
    settings.low_order = false;
  }
  return settings;
}

// The first 10 s of the audio in 4096-frame blocks, as the sink encodes them
// (one frame each); argument 0 is the default search, 1 a fast one
// (order 8, one predictor, one window, no low-order candidate). "ratio" is the
// encoded size over the audio's.
void BM_EncodeBlocks(benchmark::State& state) {
  flac::FrameEncoder encoder(settings_for(state.range(0)));
  constexpr std::size_t k_block_bytes =
      std::size_t{flac::k_default_block_frames} * k_bytes_per_frame;
  const std::span<const std::byte> ten_seconds =
      std::span<const std::byte>(audio()).first(std::size_t{10} * k_bytes_per_second);
  double frames = 0;
  double encoded_bytes = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at + k_block_bytes <= ten_seconds.size(); at += k_block_bytes) {
      const flac::EncodedFrame frame = encoder.encode(ten_seconds.subspan(at, k_block_bytes), 0);
      benchmark::DoNotOptimize(frame.bytes.data());
      encoded_bytes += static_cast<double>(frame.bytes.size());
      frames += frame.block_frames;
    }
  }
  report_audio(state, frames);
  state.counters["ratio"] = encoded_bytes / (frames * k_bytes_per_frame);
}
BENCHMARK(BM_EncodeBlocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Any archive position reads the audio, wrapped around: a track's worth of
// music from 60 s of it.
class LoopedArchive final : public ArchiveSource {
 public:
  Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                 std::size_t& bytes_read) override {
    const std::vector<std::byte>& source = audio();
    std::size_t at = static_cast<std::size_t>(byte_offset) % source.size();
    for (std::size_t done = 0; done < buffer.size();) {
      const std::size_t count = std::min(buffer.size() - done, source.size() - at);
      std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(at), count,
                  buffer.begin() + static_cast<std::ptrdiff_t>(done));
      done += count;
      at = 0;
    }
    bytes_read = buffer.size();
    return {};
  }
};

class VectorOutput final : public SeekableOutput {
 public:
  Status append(std::span<const std::byte> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return {};
  }
  Status overwrite(int64_t byte_offset, std::span<const std::byte> bytes) override {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + byte_offset);
    return {};
  }
  Status read_back(int64_t byte_offset, std::span<std::byte> buffer) override {
    std::copy_n(bytes_.begin() + byte_offset, buffer.size(), buffer.begin());
    return {};
  }
  std::vector<std::byte> bytes_;
};

// Track 7 with two passes, through the sink into memory: the first pass is
// encoded, the second comes from its frames.
void BM_SinkTrack(benchmark::State& state) {
  LoopedArchive archive;
  const TrackPlan plan = plan_track(6, {2, {}, true});
  std::vector<std::byte> scratch(k_piece_bytes);
  for (auto _ : state) {
    VectorOutput output;
    output.bytes_.reserve(static_cast<std::size_t>(plan.data_bytes));
    const std::unique_ptr<AudioSink> sink = flac::make_flac_sink(output);
    const CopyResult result = render_track(plan, archive, *sink, {scratch, {}});
    benchmark::DoNotOptimize(result.status.ok());
  }
  report_audio(state,
               static_cast<double>(plan.total_frames) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SinkTrack)->Unit(benchmark::kMillisecond);

void BM_Md5(benchmark::State& state) {
  const std::span<const std::byte> piece = std::span<const std::byte>(audio()).first(k_piece_bytes);
  for (auto _ : state) {
    flac::Md5 md5;
    md5.update(piece);
    benchmark::DoNotOptimize(md5.finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * piece.size()));
}
BENCHMARK(BM_Md5);

void BM_Crc16(benchmark::State& state) {
  const std::span<const std::byte> piece = std::span<const std::byte>(audio()).first(k_piece_bytes);
  for (auto _ : state) {
    benchmark::DoNotOptimize(flac::crc16(piece));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * piece.size()));
}
BENCHMARK(BM_Crc16);

}  // namespace
}  // namespace kelbo

BENCHMARK_MAIN();

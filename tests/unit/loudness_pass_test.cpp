// The chunked measurement of a run's outputs against one meter over each
// whole output: the same figures to the last bit, whether a chunk's warm-up
// reached the bits of the chunk before it or the chunk was measured again.
#include "cli/loudness_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "extract/plan/track_table.h"
#include "memory_io.h"

namespace kelbo::test {
namespace {

using cli::MeasureChunking;
using cli::SetLoudness;

// An archive of noise, loud and quiet by turns, made up on each read from
// each sample's position (xorshift), so the filter never settles.
class NoiseArchive final : public ArchiveSource {
 public:
  Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                 std::size_t& bytes_read) override {
    const int64_t available =
        std::clamp<int64_t>(k_archive_bytes - byte_offset, 0, static_cast<int64_t>(buffer.size()));
    for (int64_t i = 0; i + 1 < available; i += 2) {
      const auto sample_index = static_cast<uint64_t>((byte_offset + i) / 2);
      uint64_t x = sample_index * 0x9E3779B97F4A7C15ULL + 1;
      x ^= x >> 31U;
      x *= 0xBF58476D1CE4E5B9ULL;
      x ^= x >> 29U;
      // Every 3 s of audio, 1 s at a tenth of the level.
      const bool quiet = (sample_index / 2 / k_frames_per_second) % 3 == 2;
      const auto sample = static_cast<int16_t>(static_cast<int16_t>(x >> 48U) / (quiet ? 10 : 2));
      buffer[static_cast<std::size_t>(i)] =
          static_cast<std::byte>(static_cast<uint16_t>(sample) & 0xFFU);
      buffer[static_cast<std::size_t>(i) + 1] =
          static_cast<std::byte>(static_cast<uint16_t>(sample) >> 8U);
    }
    bytes_read = static_cast<std::size_t>(available);
    return {};
  }
};

// One meter over each whole output: a chunk longer than any output.
constexpr MeasureChunking k_whole_outputs{100'000 * int64_t{k_loudness_step_frames}, 0};

TEST(MeasureSet, ChunkedIsOneMeterOverEachOutputToTheBit) {
  RenderSettings one_pass;
  one_pass.passes = 1;
  RenderSettings faded = one_pass;
  faded.fade = {FadeMode::tail, 3, FadeCurve::linear};
  struct Case {
    const char* name;
    RenderSettings render;
    bool split;
    MeasureChunking chunking;
    bool remeasures;  // some chunk's warm-up cannot reach the bits before it
  } cases[] = {
      {"20 s chunks after 1 s", one_pass, false, {}, true},
      {"3-step chunks, no warm-up", faded, false, {3 * int64_t{k_loudness_step_frames}, 0}, true},
      {"split parts, 50-step chunks after 1 step",
       one_pass,
       true,
       {50 * int64_t{k_loudness_step_frames}, k_loudness_step_frames},
       true},
  };
  NoiseArchive archive;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLoudness whole;
    ASSERT_TRUE(cli::measure_set(archive, c.render, c.split, 1, {}, whole, k_whole_outputs).ok());
    EXPECT_EQ(whole.remeasured_chunks, 0);
    SetLoudness chunked;
    ASSERT_TRUE(cli::measure_set(archive, c.render, c.split, 4, {}, chunked, c.chunking).ok());
    EXPECT_EQ(chunked.remeasured_chunks > 0, c.remeasures);
    ASSERT_EQ(chunked.outputs.size(), whole.outputs.size());
    for (std::size_t i = 0; i < whole.outputs.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_FALSE(whole.outputs[i].block_energies.empty());
      EXPECT_EQ(chunked.outputs[i].block_energies, whole.outputs[i].block_energies);
      EXPECT_EQ(chunked.outputs[i].lufs, whole.outputs[i].lufs);
      EXPECT_EQ(chunked.outputs[i].peak, whole.outputs[i].peak);
    }
    EXPECT_EQ(chunked.album_lufs, whole.album_lufs);
    EXPECT_EQ(chunked.album_peak, whole.album_peak);
  }
}

}  // namespace
}  // namespace kelbo::test

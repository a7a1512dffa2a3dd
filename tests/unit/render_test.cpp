#include "extract/render.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "demo_archive.h"
#include "extract/formats/wav/wav_sink.h"
#include "memory_io.h"
#include "test_support.h"

namespace kelbo {
namespace {

// A stretch of the expected audio: archive bytes [from_byte, to_byte),
// faded (as one whole span) or not.
struct Stretch {
  int64_t from_byte;
  int64_t to_byte;
  bool faded;
};

struct Rendered {
  CopyResult result;
  std::vector<std::byte> file;
};

// Renders `track_index` from a position archive into memory as a WAV file.
// The scratch buffer starts out full of a pattern no archive frame has, so
// any of its content that leaks into the file shows.
Rendered render(int track_index, const RenderSettings& settings,
                int64_t archive_bytes = k_archive_bytes, StopToken stop = {}) {
  test::PositionArchive archive(archive_bytes);
  test::MemoryOutput output;
  const std::unique_ptr<AudioSink> sink = make_wav_sink(output);
  std::vector<std::byte> scratch(k_scratch_bytes, std::byte{0xAA});
  Rendered rendered;
  rendered.result =
      render_track(plan_track(track_index, settings), archive, *sink, {scratch, stop});
  rendered.file = std::move(output.bytes);
  return rendered;
}

// Checks that the audio after the header is exactly `stretches` of the
// position archive, each faded frame scaled by its gain at its index.
void expect_audio(const std::vector<std::byte>& file, const std::vector<Stretch>& stretches,
                  const FadeSetting& fade) {
  int64_t expected_bytes = 0;
  for (const Stretch& s : stretches) {
    expected_bytes += s.to_byte - s.from_byte;
  }
  ASSERT_EQ(file.size(), static_cast<std::size_t>(44 + expected_bytes));
  EXPECT_EQ(test::u32_at(file, 40), static_cast<uint32_t>(expected_bytes));
  EXPECT_EQ(test::u32_at(file, 4), static_cast<uint32_t>(expected_bytes + 36));

  const int32_t span_frames = fade.seconds * 44'100;
  std::size_t at = 44;
  int64_t mismatches = 0;
  std::string first_mismatch;
  for (const Stretch& s : stretches) {
    for (int64_t byte = s.from_byte; byte < s.to_byte; byte += 4, at += 4) {
      std::array<std::byte, 4> source{};
      demo::fill_position_frames(source, byte);
      auto left = static_cast<int16_t>(std::to_integer<uint16_t>(source[0]) |
                                       (std::to_integer<uint16_t>(source[1]) << 8));
      auto right = static_cast<int16_t>(std::to_integer<uint16_t>(source[2]) |
                                        (std::to_integer<uint16_t>(source[3]) << 8));
      if (s.faded) {
        const auto frame_index = static_cast<int32_t>((byte - s.from_byte) / 4);
        const double gain = fade_gain(fade.curve, frame_index, span_frames);
        left = scale_sample(left, gain);
        right = scale_sample(right, gain);
      }
      if (test::s16_at(file, at) != left || test::s16_at(file, at + 2) != right) {
        if (mismatches++ == 0) {
          first_mismatch =
              "output byte " + std::to_string(at) + " (archive byte " + std::to_string(byte) + ")";
        }
      }
    }
  }
  EXPECT_EQ(mismatches, 0) << "first at " << first_mismatch;
}

TEST(RenderTrack, WritesHeaderPassesAndFadeSpans) {
  // Track 1: offset 16, loop 874768, end 12542992; 5 s = 882000 bytes.
  struct Case {
    const char* name;
    RenderSettings settings;
    std::vector<Stretch> stretches;
  } const cases[] = {
      {"two passes", {2, {}, false}, {{16, 12'542'992, false}, {874'768, 12'542'992, false}}},
      {"fade over the tail",
       {1, {FadeMode::tail, 5, FadeCurve::exponential}, false},
       {{16, 11'660'992, false}, {11'660'992, 12'542'992, true}}},
      {"fade over an extension",
       {1, {FadeMode::extension, 5, FadeCurve::raised_cosine}, false},
       {{16, 12'542'992, false}, {874'768, 1'756'768, true}}},
      {"tail fade of a later pass",
       {3, {FadeMode::tail, 5, FadeCurve::mixed}, false},
       {{16, 12'542'992, false},
        {874'768, 12'542'992, false},
        {874'768, 11'660'992, false},
        {11'660'992, 12'542'992, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered rendered = render(0, c.settings);
    EXPECT_TRUE(rendered.result.status.ok());
    EXPECT_EQ(rendered.result.missing_bytes, 0);
    expect_audio(rendered.file, c.stretches, c.settings.fade);
  }
}

TEST(RenderTrack, AppendsTheSamplerChunkAfterTheAudio) {
  const Rendered rendered = render(6, {2, {}, true});
  const std::size_t audio_end = rendered.file.size() - 68;
  EXPECT_EQ(test::u32_at(rendered.file, 4), rendered.file.size() - 8);
  EXPECT_EQ(test::u32_at(rendered.file, 40), audio_end - 44);
  EXPECT_EQ(test::u32_at(rendered.file, audio_end), 0x6c706d73U);  // "smpl", little-endian
  // Track 7's intro is 188032 frames and its loop body 2916480.
  EXPECT_EQ(test::u32_at(rendered.file, audio_end + 52), 188'032U);
  EXPECT_EQ(test::u32_at(rendered.file, audio_end + 56), 188'032U + 2'916'480U - 1U);
}

TEST(RenderTrack, ShortArchiveYieldsSilenceAndFullLength) {
  // The archive stops 100,000 bytes into track 1's loop body.
  const int64_t archive_bytes = 974'768;
  const Rendered rendered = render(0, {2, {}, false}, archive_bytes);
  EXPECT_TRUE(rendered.result.status.ok());
  EXPECT_EQ(rendered.result.missing_bytes,
            (12'542'992 - archive_bytes) + (12'542'992 - archive_bytes));
  ASSERT_EQ(rendered.file.size(), 44U + 24'211'200U);
  // Present bytes come through; every missing byte is zero, never stale
  // buffer content.
  std::vector<std::byte> expected(44 + 24'211'200, std::byte{0});
  demo::fill_position_frames(std::span(expected).subspan(44, archive_bytes - 16), 16);
  demo::fill_position_frames(std::span(expected).subspan(44 + 12'542'976, 100'000), 874'768);
  EXPECT_TRUE(std::equal(expected.begin() + 44, expected.end(), rendered.file.begin() + 44));
}

TEST(RenderTrack, StopsBeforeTheNextPieceAndReportsWriteFailures) {
  const std::atomic<int> stop{2};
  const Rendered stopped = render(6, {2, {}, false}, k_archive_bytes, StopToken(stop));
  EXPECT_EQ(stopped.result.status.failure, Failure::interrupted);
  EXPECT_EQ(stopped.file.size(), 44U);

  test::PositionArchive archive;
  test::MemoryOutput full;
  full.byte_limit = 3'000'000;
  const std::unique_ptr<AudioSink> sink = make_wav_sink(full);
  std::vector<std::byte> scratch(k_scratch_bytes);
  const CopyResult result =
      render_track(plan_track(6, {2, {}, false}), archive, *sink, {scratch, {}});
  EXPECT_EQ(result.status.failure, Failure::write);
  EXPECT_EQ(result.status.code, std::errc::no_space_on_device);
}

// The music of `track_index` as if it played on without end, written
// straight from the track table: frame t is the intro's frame t, then the
// loop body's frame (t - intro) mod loop, from the position archive.
std::array<int16_t, 2> endless_frame(int track_index, int64_t t) {
  const TrackEntry& track = k_track_table[static_cast<std::size_t>(track_index)];
  const int64_t intro = (track.loop - track.offset) / 4;
  const int64_t loop = (track.end - track.loop) / 4;
  const int64_t byte = t < intro ? track.offset + 4 * t : track.loop + 4 * ((t - intro) % loop);
  std::array<std::byte, 4> source{};
  demo::fill_position_frames(source, byte);
  return {static_cast<int16_t>(std::to_integer<uint16_t>(source[0]) |
                               (std::to_integer<uint16_t>(source[1]) << 8)),
          static_cast<int16_t>(std::to_integer<uint16_t>(source[2]) |
                               (std::to_integer<uint16_t>(source[3]) << 8))};
}

// A length cuts the endless music at a frame; a tail fade covers its last
// seconds, an extension the seconds after it, wherever the seams fall.
TEST(RenderTrack, MusicOfALengthIsTheEndlessMusicCutAtAFrame) {
  // Track 1: an intro of 218,688 frames, a loop body of 2,917,056.
  constexpr int64_t k_intro = 218'688;
  constexpr int64_t k_loop = 2'917'056;
  constexpr int64_t k_second = 44'100;
  struct Case {
    const char* name;
    int64_t length_frames;
    FadeSetting fade;
  } const cases[] = {
      {"inside the intro", 100'000, {}},
      {"inside the intro, faded", 100'000, {FadeMode::tail, 1, FadeCurve::linear}},
      {"a tail fade over the intro's end",
       k_intro + 2 * k_second,
       {FadeMode::tail, 5, FadeCurve::exponential}},
      {"part of a second pass", k_intro + k_loop + 12'345, {}},
      {"a tail fade over the loop's seam",
       k_intro + k_loop + 3 * k_second,
       {FadeMode::tail, 10, FadeCurve::mixed}},
      {"an extension over the loop's seam",
       k_intro + k_loop - 2 * k_second,
       {FadeMode::extension, 5, FadeCurve::raised_cosine}},
      {"an extension after whole passes",
       k_intro + 2 * k_loop,
       {FadeMode::extension, 3, FadeCurve::linear}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderSettings settings;
    settings.length_frames = c.length_frames;
    settings.fade = c.fade;
    const Rendered rendered = render(0, settings);
    ASSERT_TRUE(rendered.result.status.ok());

    const int64_t fade_frames = c.fade.seconds * k_second;
    const int64_t total = c.length_frames + (c.fade.mode == FadeMode::extension ? fade_frames : 0);
    const int64_t fade_start =
        c.fade.mode == FadeMode::tail ? c.length_frames - fade_frames : c.length_frames;
    ASSERT_EQ(rendered.file.size(), static_cast<std::size_t>(44 + 4 * total));
    int64_t mismatches = 0;
    int64_t first_mismatch = -1;
    for (int64_t t = 0; t < total; ++t) {
      std::array<int16_t, 2> expected = endless_frame(0, t);
      if (c.fade.mode != FadeMode::none && t >= fade_start) {
        const double gain = fade_gain(c.fade.curve, static_cast<int32_t>(t - fade_start),
                                      static_cast<int32_t>(fade_frames));
        expected = {scale_sample(expected[0], gain), scale_sample(expected[1], gain)};
      }
      const auto at = static_cast<std::size_t>(44 + 4 * t);
      if (test::s16_at(rendered.file, at) != expected[0] ||
          test::s16_at(rendered.file, at + 2) != expected[1]) {
        first_mismatch = mismatches++ == 0 ? t : first_mismatch;
      }
    }
    EXPECT_EQ(mismatches, 0) << "first at frame " << first_mismatch;
  }
}

// A length that ends where whole passes end is that pass count, byte for byte.
TEST(RenderTrack, ALengthOfWholePassesIsThatPassCount) {
  for (const int32_t passes : {1, 3}) {
    for (const FadeSetting& fade :
         {FadeSetting{}, FadeSetting{FadeMode::tail, 7, FadeCurve::raised_cosine},
          FadeSetting{FadeMode::extension, 4, FadeCurve::exponential}}) {
      SCOPED_TRACE(std::to_string(passes) + " passes, fade mode " +
                   std::to_string(static_cast<int>(fade.mode)));
      RenderSettings counted{passes, fade, true};
      const TrackPlan plan = plan_track(6, counted);
      RenderSettings timed = counted;
      timed.length_frames = plan.intro_frames + passes * plan.loop_frames;
      timed.passes = 2;  // not used with a length
      EXPECT_EQ(render(6, timed).file, render(6, counted).file);
    }
  }
}

}  // namespace
}  // namespace kelbo

/*
 * Checks the spans, counts and loop points that plan_track gives for a track and its render
 * settings, against figures worked out from the track's byte offsets. The first test compares
 * whole span lists over several passes, fades and parts; the second checks the separate counts of
 * a longer track. Both tie the figures of a plan together: a frame is four bytes, and the WAV file
 * adds 44 bytes to the data, and 68 more where a loop is described.
 */
#include "extract/plan/plan.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "extract/formats/wav/wav_sink.h"

namespace kelbo {
namespace {

// Used where the last span carries no fade, so that the frame check never reads an empty optional.
constexpr FadeShape k_no_fade_shape{};

TEST(PlanTrack, LaysOutTheSpansAndCounts) {
  // Track 1: offset 16, loop 874768, end 12542992; 5 s of audio are 882000
  // bytes and 220500 frames. Track 6: offset 126090256, loop 127875216, end
  // 155408080.
  struct Case {
    const char* name;
    int track_index;
    RenderSettings settings;
    // Byte ranges in playing order, each end exclusive. The last number is -1 except on a loop
    // pass after the first, where it is 1, the first pass's place in this list.
    std::vector<Span> spans;
    int64_t data_bytes;
    int64_t wav_file_bytes;
    // Frames of the output, both ends included: the intro's 874,752 bytes are 218,688 frames, and
    // 2,917,056 loop frames more end at 3,135,743. A tail fade cuts into the last pass, so after a
    // single pass no whole one is left to describe.
    std::optional<LoopPoints> loop;
  } const cases[] = {
      {"two passes, no fade",
       0,
       {2, {}, false},
       {{SpanKind::intro, 16, 874'768, std::nullopt, -1},
        {SpanKind::loop_pass, 874'768, 12'542'992, std::nullopt, -1},
        {SpanKind::loop_pass, 874'768, 12'542'992, std::nullopt, 1}},
       24'211'200,
       24'211'244,
       std::nullopt},
      {"one pass, a tail fade: no loop to describe",
       0,
       {1, {FadeMode::tail, 5, FadeCurve::exponential}, true},
       {{SpanKind::intro, 16, 874'768, std::nullopt, -1},
        {SpanKind::loop_pass, 874'768, 11'660'992, std::nullopt, -1},
        {SpanKind::fade, 11'660'992, 12'542'992, FadeShape{FadeCurve::exponential, 220'500}, -1}},
       12'542'976,
       12'543'020,
       std::nullopt},
      {"one pass and an extension",
       0,
       {1, {FadeMode::extension, 5, FadeCurve::raised_cosine}, true},
       {{SpanKind::intro, 16, 874'768, std::nullopt, -1},
        {SpanKind::loop_pass, 874'768, 12'542'992, std::nullopt, -1},
        {SpanKind::fade, 874'768, 1'756'768, FadeShape{FadeCurve::raised_cosine, 220'500}, -1}},
       13'424'976,
       13'425'088,
       LoopPoints{218'688, 3'135'743}},
      {"a tail fade after three passes",
       0,
       {3, {FadeMode::tail, 5, FadeCurve::mixed}, true},
       {{SpanKind::intro, 16, 874'768, std::nullopt, -1},
        {SpanKind::loop_pass, 874'768, 12'542'992, std::nullopt, -1},
        {SpanKind::loop_pass, 874'768, 12'542'992, std::nullopt, 1},
        {SpanKind::loop_pass, 874'768, 11'660'992, std::nullopt, 1},
        {SpanKind::fade, 11'660'992, 12'542'992, FadeShape{FadeCurve::mixed, 220'500}, -1}},
       35'879'424,
       35'879'536,
       LoopPoints{218'688, 3'135'743}},
      {"the intro alone: no loop, whatever the passes",
       0,
       {3, {}, true, LoopTagStyle::length, PlanPart::intro},
       {{SpanKind::intro, 16, 874'768, std::nullopt, -1}},
       874'752,
       874'796,
       std::nullopt},
      {"one loop pass alone loops as a whole",
       0,
       {3, {}, true, LoopTagStyle::end, PlanPart::loop},
       {{SpanKind::loop_pass, 874'768, 12'542'992, std::nullopt, -1}},
       11'668'224,
       11'668'336,
       LoopPoints{0, 2'917'055}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackPlan plan = plan_track(c.track_index, c.settings);
    EXPECT_EQ(std::vector<Span>(plan.spans().begin(), plan.spans().end()), c.spans);
    EXPECT_EQ(plan.data_bytes, c.data_bytes);
    EXPECT_EQ(plan.total_frames * 4, c.data_bytes);
    EXPECT_EQ(wav_file_bytes(plan), c.wav_file_bytes);
    EXPECT_EQ(plan.loop, c.loop);
  }
}

TEST(PlanTrack, CountsFramesForTheListing) {
  // The index counts from 0, so 5 is track 6.
  const TrackPlan plan = plan_track(5, {10, {FadeMode::extension, 30, FadeCurve::linear}, true});
  EXPECT_EQ(plan.intro_frames, 446'240);
  EXPECT_EQ(plan.loop_frames, 6'883'216);
  EXPECT_EQ(plan.passes, 10);
  EXPECT_EQ(plan.fade_mode, FadeMode::extension);
  // 30 seconds at 44,100 frames each; an extension adds them after the ten whole passes.
  EXPECT_EQ(plan.fade_frames, 1'323'000);
  // The largest file any setting makes: ten passes and a 30-second extension.
  EXPECT_EQ(plan.data_bytes, 282'405'600);
  EXPECT_EQ(plan.total_frames, 446'240 + 10 * 6'883'216 + 1'323'000);
  EXPECT_EQ(wav_file_bytes(plan), 44 + 282'405'600 + 68);
  // The points enclose the first pass alone, however many follow.
  EXPECT_EQ(plan.loop, (LoopPoints{446'240, 446'240 + 6'883'216 - 1}));
  EXPECT_EQ(plan.spans().back().fade.value_or(k_no_fade_shape).span_frames, 1'323'000);
}

}  // namespace
}  // namespace kelbo

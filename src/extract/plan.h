// The plan of one output file: which archive bytes go out in which order,
// which of them are faded, and the counts that follow from that. Pure: it
// reads only the track table and the settings.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <optional>
#include <span>

#include "extract/fade_gain.h"
#include "extract/track_table.h"

namespace kelbo {

enum class FadeMode {
  none,
  tail,       // the last seconds of the final pass fade out
  extension,  // the music goes on from the loop start after the final pass and fades out
};

struct FadeSetting {
  FadeMode mode = FadeMode::none;
  int32_t seconds = 0;  // 1 to 30 unless mode is none
  FadeCurve curve = FadeCurve::exponential;

  friend bool operator==(const FadeSetting&, const FadeSetting&) = default;
};

// The names loop tags are written under (FLAC, Ogg Vorbis, Opus); WAV
// keeps its sampler chunk whatever the style.
enum class LoopTagStyle {
  length,      // LOOPSTART and LOOPLENGTH
  end,         // LOOPSTART and LOOPEND, the first frame after the loop
  underscore,  // LOOP_START and LOOP_END, counted as LOOPEND is
};

// Which part of a track one output file holds: all of it, or, for engines
// that play an intro clip and then loop a second one, the intro alone or one
// pass through the loop body alone.
enum class PlanPart { whole, intro, loop };

// What the rendering of one track is asked for, already checked.
struct RenderSettings {
  int32_t passes = 2;  // 1 to 10; the first pass also plays the intro
  FadeSetting fade;
  bool loop_points = false;  // a loop description (sampler chunk, loop tags) was asked for
  LoopTagStyle loop_tags = LoopTagStyle::length;
  PlanPart part = PlanPart::whole;  // intro and loop take neither passes nor a fade

  friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};

inline constexpr int32_t k_min_passes = 1;
inline constexpr int32_t k_max_passes = 10;

// A forward loop over frames start_frame to last_frame, both included (the
// WAV sampler chunk stores the last frame, not the one after it).
struct LoopPoints {
  uint32_t start_frame;
  uint32_t last_frame;

  [[nodiscard]] constexpr uint32_t length_frames() const { return last_frame - start_frame + 1; }
  friend bool operator==(const LoopPoints&, const LoopPoints&) = default;
};

// A fade over one span: its curve and the number of frames of the whole
// span (a span rendered in pieces is scaled as parts of one curve).
struct FadeShape {
  FadeCurve curve;
  int32_t span_frames;

  friend bool operator==(const FadeShape&, const FadeShape&) = default;
};

enum class SpanKind {
  intro,      // [offset, loop)
  loop_pass,  // a pass through the loop body, [loop, end) or a prefix of it
  fade,       // the faded span, scaled frame by frame
};

// Archive bytes [from_byte, to_byte), whole frames, in output order. A fade
// span scales its frame k (counted from from_byte) as frame k of `fade`. A
// span that repeats an earlier one (a loop pass after the first) names it
// in `repeat_of`: its audio is that span's, or the start of it where a tail
// fade cuts it short; encoders may reuse what they stored for it.
struct Span {
  SpanKind kind;
  int64_t from_byte;
  int64_t to_byte;
  std::optional<FadeShape> fade;
  int repeat_of = -1;  // the index of the earlier span, or -1

  [[nodiscard]] constexpr int64_t byte_count() const { return to_byte - from_byte; }
  friend bool operator==(const Span&, const Span&) = default;
};

// The intro, up to ten loop passes and one fade span.
inline constexpr int k_max_spans = 1 + k_max_passes + 1;

struct TrackPlan {
  int track_index = 0;  // zero-based
  std::array<Span, k_max_spans> span_storage{};
  int span_count = 0;

  int64_t intro_frames = 0;
  int64_t loop_frames = 0;  // one pass through the loop body
  int32_t passes = 0;
  FadeMode fade_mode = FadeMode::none;
  int64_t fade_frames = 0;
  int64_t total_frames = 0;  // every frame of audio in the file

  int64_t data_bytes = 0;  // the audio, total_frames * 4
  // The loop to describe (sampler chunk, loop tags): the first pass's loop
  // body in output frames. None when it was not asked for, or when one pass
  // with a fade over its tail leaves no whole loop body unfaded.
  std::optional<LoopPoints> loop;
  LoopTagStyle loop_tags = LoopTagStyle::length;  // the names its tags take
  PlanPart part = PlanPart::whole;

  [[nodiscard]] constexpr std::span<const Span> spans() const {
    return std::span<const Span>(span_storage).first(static_cast<std::size_t>(span_count));
  }
};

// The plan for zero-based track `track_index` (0 to 6) under checked settings.
constexpr TrackPlan plan_track(int track_index, const RenderSettings& settings) {
  assert(track_index >= 0 && track_index < k_track_count);
  assert(settings.passes >= k_min_passes && settings.passes <= k_max_passes);
  assert(settings.fade.mode == FadeMode::none ||
         (settings.fade.seconds >= 1 && settings.fade.seconds <= k_max_fade_seconds));
  assert(settings.part == PlanPart::whole || settings.fade.mode == FadeMode::none);

  const TrackEntry& track = k_track_table[static_cast<std::size_t>(track_index)];
  const bool faded = settings.fade.mode != FadeMode::none;
  const int32_t fade_frames = faded ? settings.fade.seconds * k_frames_per_second : 0;
  const int64_t fade_bytes = int64_t{fade_frames} * k_bytes_per_frame;

  TrackPlan plan;
  plan.track_index = track_index;
  plan.loop_tags = settings.loop_tags;
  plan.part = settings.part;
  plan.passes = settings.passes;
  plan.fade_mode = settings.fade.mode;
  plan.intro_frames = (track.loop - track.offset) / k_bytes_per_frame;
  plan.loop_frames = (track.end - track.loop) / k_bytes_per_frame;
  plan.fade_frames = fade_frames;

  auto add = [&plan](Span span) {
    plan.span_storage[static_cast<std::size_t>(plan.span_count++)] = span;
  };
  if (settings.part != PlanPart::whole) {
    // The intro alone, or one pass through the loop body that loops as a whole.
    const bool intro = settings.part == PlanPart::intro;
    plan.passes = intro ? 0 : 1;
    if (intro) {
      add({SpanKind::intro, track.offset, track.loop, std::nullopt, -1});
    } else {
      add({SpanKind::loop_pass, track.loop, track.end, std::nullopt, -1});
    }
    plan.data_bytes = plan.spans().front().byte_count();
    plan.total_frames = plan.data_bytes / k_bytes_per_frame;
    if (settings.loop_points && !intro) {
      plan.loop = LoopPoints{0, static_cast<uint32_t>(plan.total_frames - 1)};
    }
    return plan;
  }
  add({SpanKind::intro, track.offset, track.loop, std::nullopt, -1});
  const int first_pass_index = plan.span_count;
  for (int32_t pass = 0; pass < settings.passes; ++pass) {
    const bool final_pass = pass == settings.passes - 1;
    // A tail fade takes the final pass's last seconds; they follow as the fade span.
    const int64_t to_byte =
        final_pass && settings.fade.mode == FadeMode::tail ? track.end - fade_bytes : track.end;
    add({SpanKind::loop_pass, track.loop, to_byte, std::nullopt,
         pass == 0 ? -1 : first_pass_index});
  }
  const FadeShape shape{settings.fade.curve, fade_frames};
  switch (settings.fade.mode) {
    case FadeMode::none:
      break;
    case FadeMode::tail:
      add({SpanKind::fade, track.end - fade_bytes, track.end, shape, -1});
      break;
    case FadeMode::extension:
      // After the final pass the music resumes at the loop start.
      add({SpanKind::fade, track.loop, track.loop + fade_bytes, shape, -1});
      break;
  }

  for (const Span& span : plan.spans()) {
    plan.data_bytes += span.byte_count();
  }
  plan.total_frames = plan.data_bytes / k_bytes_per_frame;

  // With one pass and a tail fade, no whole loop body is left unfaded.
  const bool loop_describable = !(settings.passes == 1 && settings.fade.mode == FadeMode::tail);
  if (settings.loop_points && loop_describable) {
    plan.loop = LoopPoints{static_cast<uint32_t>(plan.intro_frames),
                           static_cast<uint32_t>(plan.intro_frames + plan.loop_frames - 1)};
  }
  return plan;
}

}  // namespace kelbo

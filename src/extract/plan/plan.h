// The plan of one output file: which archive bytes go out in which order,
// which of them are faded, and the counts that follow from that. Pure: it
// reads only the track table and the settings.
#pragma once

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>

#include "extract/fade/fade_gain.h"
#include "extract/plan/track_table.h"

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
  // Above 0: the music lasts exactly this many frames, as if it played on
  // without end (the intro, then the loop body again and again), and
  // `passes` is not used. A tail fade covers its last seconds; an extension
  // follows it.
  int64_t length_frames = 0;

  friend bool operator==(const RenderSettings&, const RenderSettings&) = default;
};

inline constexpr int32_t k_min_passes = 1;
inline constexpr int32_t k_max_passes = 10;
// The longest music a length may ask for: 24 hours.
inline constexpr int64_t k_max_length_frames = int64_t{24} * 3600 * k_frames_per_second;

// A forward loop over frames start_frame to last_frame, both included (the
// WAV sampler chunk stores the last frame, not the one after it).
struct LoopPoints {
  uint32_t start_frame;
  uint32_t last_frame;

  [[nodiscard]] constexpr uint32_t length_frames() const { return last_frame - start_frame + 1; }
  friend bool operator==(const LoopPoints&, const LoopPoints&) = default;
};

// A fade over one span: its curve and the number of frames of the whole
// fade (a fade rendered in pieces, or cut in two where the music goes back
// to the loop start, is scaled as parts of one curve), and the frame of the
// fade this span starts at.
struct FadeShape {
  FadeCurve curve;
  int32_t span_frames;
  int32_t first_frame = 0;

  friend bool operator==(const FadeShape&, const FadeShape&) = default;
};

enum class SpanKind {
  intro,      // [offset, loop), or the start of it
  loop_pass,  // a pass through the loop body, [loop, end) or a prefix of it
  fade,       // the faded span, scaled frame by frame
};

// Archive bytes [from_byte, to_byte), whole frames, in output order. A fade
// span scales its frame k (counted from from_byte) as frame
// fade->first_frame + k of `fade`. A span that repeats an earlier one (a
// loop pass after the first) names it in `repeat_of`: its audio is that
// span's, or the start of it where the music ends inside the pass;
// encoders may reuse what they stored for it.
struct Span {
  SpanKind kind;
  int64_t from_byte;
  int64_t to_byte;
  std::optional<FadeShape> fade;
  int repeat_of = -1;  // the index of the earlier span, or -1

  [[nodiscard]] constexpr int64_t byte_count() const { return to_byte - from_byte; }
  friend bool operator==(const Span&, const Span&) = default;
};

// The spans a plan stores: the intro, the first pass, a last pass the
// music ends inside, and a fade in at most two pieces. The passes between
// are the first one again and are counted, not stored, so that a day of
// music has a plan as small as a minute's.
inline constexpr int k_max_stored_spans = 6;

// The spans of a plan in output order, the counted passes among them: a
// view of the plan it was made from, each span made when it is asked for.
class SpanList {
 public:
  constexpr SpanList(std::span<const Span> stored, int repeated, int64_t extra_repeats)
      : stored_(stored), repeated_(repeated), extra_(repeated < 0 ? 0 : extra_repeats) {}

  [[nodiscard]] constexpr std::size_t size() const {
    return stored_.size() + static_cast<std::size_t>(extra_);
  }
  [[nodiscard]] constexpr bool empty() const { return size() == 0; }
  [[nodiscard]] constexpr Span operator[](std::size_t index) const {
    const auto repeated = static_cast<std::size_t>(repeated_);
    if (repeated_ < 0 || index <= repeated) {
      return stored_[index];
    }
    if (index <= repeated + static_cast<std::size_t>(extra_)) {
      Span copy = stored_[repeated];
      copy.repeat_of = repeated_;
      return copy;
    }
    return stored_[index - static_cast<std::size_t>(extra_)];
  }
  [[nodiscard]] constexpr Span front() const { return (*this)[0]; }
  [[nodiscard]] constexpr Span back() const { return (*this)[size() - 1]; }

  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Span;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Span;

    constexpr Iterator() = default;
    constexpr Iterator(const SpanList* list, std::size_t index) : list_(list), index_(index) {}
    constexpr Span operator*() const { return (*list_)[index_]; }
    constexpr Iterator& operator++() {
      ++index_;
      return *this;
    }
    friend constexpr bool operator==(const Iterator& a, const Iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    const SpanList* list_ = nullptr;
    std::size_t index_ = 0;
  };
  [[nodiscard]] constexpr Iterator begin() const { return {this, 0}; }
  [[nodiscard]] constexpr Iterator end() const { return {this, size()}; }

 private:
  std::span<const Span> stored_;
  int repeated_;
  int64_t extra_;
};

struct TrackPlan {
  int track_index = 0;  // zero-based
  std::array<Span, k_max_stored_spans> span_storage{};
  int span_count = 0;  // of span_storage
  // The stored span `repeated_span` (the first loop pass) is followed by
  // `extra_repeats` more whole passes, which spans() lists without storing.
  int repeated_span = -1;
  int64_t extra_repeats = 0;

  int64_t intro_frames = 0;
  int64_t loop_frames = 0;   // one pass through the loop body
  int32_t passes = 0;        // the whole passes the music holds
  int32_t passes_begun = 0;  // the passes it holds whole or in part
  FadeMode fade_mode = FadeMode::none;
  int64_t fade_frames = 0;
  int64_t music_frames = 0;  // the music before an extension: the asked length
  int64_t total_frames = 0;  // every frame of audio in the file

  int64_t data_bytes = 0;  // the audio, total_frames * 4
  // The loop to describe (sampler chunk, loop tags): the first pass's loop
  // body in output frames. None when it was not asked for, or when the music
  // holds no whole loop body unfaded (one pass with a fade over its tail, or
  // a length that ends before it).
  std::optional<LoopPoints> loop;
  LoopTagStyle loop_tags = LoopTagStyle::length;
  PlanPart part = PlanPart::whole;

  [[nodiscard]] constexpr SpanList spans() const {
    return {std::span<const Span>(span_storage).first(static_cast<std::size_t>(span_count)),
            repeated_span, extra_repeats};
  }
};

namespace detail {

// Appends the music's frames [from_frame, to_frame) to `plan` as spans,
// cut where the music goes from the intro to the loop body and from the
// end of the loop body back to its start. With `fade`, the spans are its
// pieces, from its frame `fade_first`. Without, the whole passes after
// the first are counted on it.
constexpr void add_music(TrackPlan& plan, const TrackEntry& track, int64_t from_frame,
                         int64_t to_frame, std::optional<FadeShape> fade, int64_t fade_first) {
  auto add = [&plan](Span span) {
    assert(plan.span_count < k_max_stored_spans);
    plan.span_storage[static_cast<std::size_t>(plan.span_count++)] = span;
  };
  auto faded = [&](int64_t frame) -> std::optional<FadeShape> {
    if (!fade) {
      return std::nullopt;
    }
    return FadeShape{fade->curve, fade->span_frames, static_cast<int32_t>(frame - fade_first)};
  };
  const int64_t intro = plan.intro_frames;
  const int64_t loop = plan.loop_frames;
  int64_t at = from_frame;
  while (at < to_frame) {
    if (at < intro) {
      const int64_t stop = std::min(to_frame, intro);
      add({fade ? SpanKind::fade : SpanKind::intro, track.offset + at * k_bytes_per_frame,
           track.offset + stop * k_bytes_per_frame, faded(at), -1});
      at = stop;
      continue;
    }
    const int64_t pass = (at - intro) / loop;
    const int64_t pass_start = intro + pass * loop;
    const int64_t stop = std::min(to_frame, pass_start + loop);
    const Span span{fade ? SpanKind::fade : SpanKind::loop_pass,
                    track.loop + (at - pass_start) * k_bytes_per_frame,
                    track.loop + (stop - pass_start) * k_bytes_per_frame, faded(at), -1};
    at = stop;
    if (fade || pass == 0) {
      if (!fade) {
        plan.repeated_span = plan.span_count;
      }
      add(span);
    } else if (span.byte_count() == int64_t{loop} * k_bytes_per_frame) {
      ++plan.extra_repeats;  // the first pass again
    } else {
      Span prefix = span;
      prefix.repeat_of = plan.repeated_span;
      add(prefix);
    }
  }
}

}  // namespace detail

// The plan for zero-based track `track_index` (0 to 6) under checked settings.
constexpr TrackPlan plan_track(int track_index, const RenderSettings& settings) {
  assert(track_index >= 0 && track_index < k_track_count);
  assert(settings.length_frames > 0 ||
         (settings.passes >= k_min_passes && settings.passes <= k_max_passes));
  assert(settings.length_frames <= k_max_length_frames);
  assert(settings.fade.mode == FadeMode::none ||
         (settings.fade.seconds >= 1 && settings.fade.seconds <= k_max_fade_seconds));
  assert(settings.part == PlanPart::whole ||
         (settings.fade.mode == FadeMode::none && settings.length_frames == 0));

  const TrackEntry& track = k_track_table[static_cast<std::size_t>(track_index)];
  const bool faded = settings.fade.mode != FadeMode::none;
  const int32_t fade_frames = faded ? settings.fade.seconds * k_frames_per_second : 0;

  TrackPlan plan;
  plan.track_index = track_index;
  plan.loop_tags = settings.loop_tags;
  plan.part = settings.part;
  plan.fade_mode = settings.fade.mode;
  plan.intro_frames = (track.loop - track.offset) / k_bytes_per_frame;
  plan.loop_frames = (track.end - track.loop) / k_bytes_per_frame;
  plan.fade_frames = fade_frames;

  if (settings.part != PlanPart::whole) {
    // The intro alone, or one pass through the loop body that loops as a whole.
    const bool intro = settings.part == PlanPart::intro;
    plan.passes = intro ? 0 : 1;
    plan.passes_begun = plan.passes;
    plan.span_storage[0] = intro
                               ? Span{SpanKind::intro, track.offset, track.loop, std::nullopt, -1}
                               : Span{SpanKind::loop_pass, track.loop, track.end, std::nullopt, -1};
    plan.span_count = 1;
    plan.data_bytes = plan.span_storage[0].byte_count();
    plan.total_frames = plan.data_bytes / k_bytes_per_frame;
    plan.music_frames = plan.total_frames;
    if (settings.loop_points && !intro) {
      plan.loop = LoopPoints{0, static_cast<uint32_t>(plan.total_frames - 1)};
    }
    return plan;
  }

  // The music is cut at `music_frames`: after the passes asked, or at the
  // length asked. A tail fade takes its last seconds; an extension plays
  // on from there (back at the loop start when the music ends with a pass).
  plan.music_frames = settings.length_frames > 0
                          ? settings.length_frames
                          : plan.intro_frames + int64_t{settings.passes} * plan.loop_frames;
  // A tail fade never starts before the music (the length is checked).
  assert(settings.fade.mode != FadeMode::tail || plan.music_frames >= fade_frames);
  const int64_t plain_frames =
      settings.fade.mode == FadeMode::tail ? plan.music_frames - fade_frames : plan.music_frames;
  plan.total_frames = settings.fade.mode == FadeMode::extension ? plan.music_frames + fade_frames
                                                                : plan.music_frames;
  const int64_t after_intro = plan.music_frames - plan.intro_frames;
  plan.passes = after_intro > 0 ? static_cast<int32_t>(after_intro / plan.loop_frames) : 0;
  plan.passes_begun =
      after_intro > 0
          ? static_cast<int32_t>((after_intro + plan.loop_frames - 1) / plan.loop_frames)
          : 0;

  detail::add_music(plan, track, 0, plain_frames, std::nullopt, 0);
  if (faded) {
    detail::add_music(plan, track, plain_frames, plan.total_frames,
                      FadeShape{settings.fade.curve, fade_frames, 0}, plain_frames);
  }
  plan.data_bytes = plan.total_frames * k_bytes_per_frame;

  // The loop is described where the first loop body plays whole and unfaded.
  if (settings.loop_points && plain_frames >= plan.intro_frames + plan.loop_frames) {
    plan.loop = LoopPoints{static_cast<uint32_t>(plan.intro_frames),
                           static_cast<uint32_t>(plan.intro_frames + plan.loop_frames - 1)};
  }
  return plan;
}

}  // namespace kelbo

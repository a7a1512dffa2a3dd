// The Vorbis comments every tagged format writes (FLAC, Ogg Vorbis, Opus):
// the loop tags in the style asked for, then the track's number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/plan/plan.h"

namespace kelbo {

// What a format's loop tags count: 44,100 Hz frames of the audio as stored
// (FLAC, Ogg Vorbis), or 48 kHz samples of the decoded stream after its
// pre-skip (Opus, which always decodes at 48 kHz; SDL_mixer counts so).
enum class LoopTagUnits { frames, opus_samples };

// Opus's rate over ours: 48,000 / 44,100 = 160 / 147.
inline constexpr int64_t k_opus_samples_per_second = 48'000;
static_assert(k_opus_samples_per_second * 147 == int64_t{k_frames_per_second} * 160);

// A position or length of `frames` 44,100 Hz frames in 48 kHz samples,
// rounded to the nearest (halves up): frames * 160 / 147 + 1/2.
constexpr int64_t opus_samples_of(int64_t frames) { return (frames * 320 + 147) / 294; }
static_assert(opus_samples_of(147) == 160 && opus_samples_of(1) == 1 && opus_samples_of(0) == 0);

// A loop in a format's units: its first sample, its length, and the first
// sample after it. Each is rounded on its own, so each is within half a
// sample of the exact value.
struct LoopTagValues {
  int64_t start;
  int64_t length;
  int64_t end;

  friend bool operator==(const LoopTagValues&, const LoopTagValues&) = default;
};
LoopTagValues loop_tag_values(const LoopPoints& loop, LoopTagUnits units);

// "NAME=value" comments: with a loop, its two tags in plan.loop_tags' style
// first (engines that read only the start of the block find them), then
// TRACKNUMBER and TRACKTOTAL, then `tags` (the user's, the loudness figures).
std::vector<std::string> track_comments(const TrackPlan& plan, LoopTagUnits units,
                                        std::span<const std::string> tags = {});

}  // namespace kelbo

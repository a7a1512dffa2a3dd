// Reading the command line into RunOptions, and the range checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "extract/plan/plan.h"
#include "extract/plan/run_options.h"

namespace kelbo::cli {

// The leading decimal integer of `text`: white space (space, \t, \n, \v, \f,
// \r) is skipped, one optional sign is taken, then digits up to the first
// non-digit. No digits gives 0; trailing characters are ignored. A value
// beyond 32 bits saturates at INT32_MIN or INT32_MAX, so it fails the range
// checks instead of wrapping into range.
int32_t leading_integer(std::string_view text);

// Applies the arguments (without the program name), left to right, to the
// defaults. Each argument is classified by its raw first character: F (fade,
// negated), f (fade), P/p (pattern), T/t (first and last track), anything
// else sets the repeat count from the whole argument. Later arguments win.
RunOptions parse_arguments(std::span<const std::string_view> arguments);

// The first setting out of range, checked in this fixed order.
enum class SettingError { none, repeat, fade, pattern, track };
SettingError check_options(const RunOptions& options);

// The zero-based indices of the selected tracks, [first_index, end_index).
struct TrackRange {
  int first_index = 0;
  int end_index = 0;

  [[nodiscard]] bool empty() const { return first_index >= end_index; }
  [[nodiscard]] int count() const { return empty() ? 0 : end_index - first_index; }
  friend bool operator==(const TrackRange&, const TrackRange&) = default;
};

// The settings as the rest of the tool reads them, decoded once from the
// command line's encoding (a signed fade, a pattern number, 1-based tracks).
struct Selection {
  RenderSettings render;
  TrackRange tracks;

  friend bool operator==(const Selection&, const Selection&) = default;
};

// Decodes settings that passed check_options; `length_frames` above 0 is
// --length's, which takes the place of the pass count.
Selection decode_options(const RunOptions& options, bool loop_points, int64_t length_frames = 0);

// Whether any of the settings arguments sets the repeat count (a bare
// number, or anything parse_arguments reads as one).
bool sets_repeat(std::span<const std::string_view> arguments);

// A duration as --length takes it, in frames at 44,100 per second rounded to
// the nearest (halves up): seconds (90, 90.5, 90s), minutes and seconds or
// hours, minutes and seconds with colons (1:30, 1:00:00, 1:30.5), or hours,
// minutes and seconds with units in that order (2h, 45m, 1h30m, 1m30.5s),
// a fraction only in the last part and every part after the first below
// 60. Nullopt for anything else, and for less than one frame or more than
// k_max_length_frames.
std::optional<int64_t> parse_duration(std::string_view text);

// The fewest and most whole passes the selected tracks' music holds: both
// the pass count without --length; with it, 0 for no track; with --split,
// 0 (the intro file) to 1 (the loop file). An endless stream holds passes
// without end.
struct PassRange {
  int32_t fewest = 0;
  int32_t most = 0;
  bool without_end = false;
};
PassRange passes_held(const Selection& selection, bool split = false);

}  // namespace kelbo::cli

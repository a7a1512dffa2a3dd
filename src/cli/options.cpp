/*
 * Turns the command line into settings in three steps. parse_arguments reads each argument into
 * RunOptions without rejecting anything, check_options then reports the first setting out of
 * range, and decode_options translates the accepted numbers into a Selection. The order matters:
 * decoding casts and negates values on the strength of the check.
 */
#include "cli/options.h"

#include <cassert>
#include <limits>

#include "extract/fade_gain.h"
#include "extract/track_table.h"

namespace kelbo::cli {
namespace {

constexpr int32_t k_int32_max = std::numeric_limits<int32_t>::max();
constexpr int32_t k_int32_min = std::numeric_limits<int32_t>::min();
// The magnitude of INT32_MIN, the largest any parsed value needs.
constexpr int64_t k_magnitude_limit = -int64_t{k_int32_min};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Negating INT32_MIN would overflow, so it becomes INT32_MAX.
int32_t negated(int32_t value) { return value == k_int32_min ? k_int32_max : -value; }

}  // namespace

int32_t leading_integer(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && is_space(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t magnitude = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    // Once past the limit the value stays pinned there, so this never overflows.
    if (magnitude < k_magnitude_limit) {
      // Below the limit of 2147483648, ten times the value plus a digit fits easily in 64 bits.
      magnitude = magnitude * 10 + (text[i] - '0');
    }
  }
  if (magnitude > k_magnitude_limit) {
    magnitude = k_magnitude_limit;
  }
  // The limit negates exactly to INT32_MIN, but is one too large for a positive result, hence the
  // extra clamp below.
  if (negative) {
    return static_cast<int32_t>(-magnitude);
  }
  return magnitude > k_int32_max ? k_int32_max : static_cast<int32_t>(magnitude);
}

RunOptions parse_arguments(std::span<const std::string_view> arguments) {
  RunOptions options;
  for (const std::string_view argument : arguments) {
    const char letter = argument.empty() ? '\0' : argument.front();
    // substr(1) would throw on an empty argument, which instead reaches the default case and sets
    // repeat to 0.
    const std::string_view rest = argument.empty() ? argument : argument.substr(1);
    switch (letter) {
      case 'F':
        // The sign flips: "F10" stores -10 and "F-10" stores 10.
        options.fade = negated(leading_integer(rest));
        break;
      case 'f':
        options.fade = leading_integer(rest);
        break;
      case 'P':
      case 'p':
        options.pattern = leading_integer(rest);
        break;
      case 'T':
      case 't':
        // "T5" stores 5 twice, which decode_options turns into the range [4, 5), a single track.
        options.first_track = leading_integer(rest);
        options.last_track = options.first_track;
        break;
      default:
        options.repeat = leading_integer(argument);
        break;
    }
  }
  return options;
}

SettingError check_options(const RunOptions& options) {
  if (options.repeat < k_min_passes || options.repeat > k_max_passes) {
    return SettingError::repeat;
  }
  if (options.fade < -k_max_fade_seconds || options.fade > k_max_fade_seconds) {
    return SettingError::fade;
  }
  // This range is what lets decode_options cast the pattern to FadeCurve.
  if (options.pattern < 0 || options.pattern >= k_fade_curve_count) {
    return SettingError::pattern;
  }
  if (options.first_track < 0 || options.last_track > k_track_count) {
    return SettingError::track;
  }
  return SettingError::none;
}

Selection decode_options(const RunOptions& options, bool loop_points) {
  assert(check_options(options) == SettingError::none);
  Selection selection;
  selection.render.passes = options.repeat;
  selection.render.loop_points = loop_points;
  // A fade of 0 leaves the render's default fade and ignores the pattern. A fade of -10 becomes an
  // extension of 10 seconds.
  if (options.fade != 0) {
    // Positive: over the tail of the final pass; negative: that many seconds more.
    selection.render.fade = {options.fade > 0 ? FadeMode::tail : FadeMode::extension,
                             options.fade > 0 ? options.fade : -options.fade,
                             static_cast<FadeCurve>(options.pattern)};
  }
  // first_track is 1-based, 0 meaning the first; last_track is an exclusive
  // bound of the zero-based indices.
  selection.tracks = {options.first_track != 0 ? options.first_track - 1 : 0, options.last_track};
  return selection;
}

}  // namespace kelbo::cli

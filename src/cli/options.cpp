#include "cli/options.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/fade/fade_gain.h"
#include "extract/plan/track_table.h"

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

Selection decode_options(const RunOptions& options, bool loop_points, int64_t length_frames) {
  assert(check_options(options) == SettingError::none);
  Selection selection;
  selection.render.passes = options.repeat;
  selection.render.length_frames = length_frames;
  selection.render.loop_points = loop_points;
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

bool sets_repeat(std::span<const std::string_view> arguments) {
  return std::any_of(arguments.begin(), arguments.end(), [](std::string_view argument) {
    return argument.empty() ||
           std::string_view("FfPpTt").find(argument.front()) == std::string_view::npos;
  });
}

namespace {

// Below a million in every part: past 24 hours in any unit, so nothing
// larger needs reading, and no sum overflows.
constexpr std::size_t k_most_whole_digits = 6;
// A fraction is read to a nanosecond, far finer than a frame.
constexpr std::size_t k_most_fraction_digits = 9;

// A decimal number at the front of `text`: digits, then with `fraction`
// allowed an optional '.' and digits. Takes what it reads off `text`.
struct Decimal {
  int64_t whole = 0;
  int64_t fraction = 0;  // over `scale`
  int64_t scale = 1;
};
std::optional<Decimal> take_decimal(std::string_view& text, bool fraction) {
  Decimal number;
  std::size_t digits = 0;
  while (digits < text.size() && is_digit(text[digits])) {
    if (digits == k_most_whole_digits) {
      return std::nullopt;
    }
    number.whole = number.whole * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0) {
    return std::nullopt;
  }
  text.remove_prefix(digits);
  if (!fraction || text.empty() || text.front() != '.') {
    return number;
  }
  text.remove_prefix(1);
  digits = 0;
  while (digits < text.size() && is_digit(text[digits])) {
    if (digits == k_most_fraction_digits) {
      return std::nullopt;
    }
    number.fraction = number.fraction * 10 + (text[digits] - '0');
    number.scale *= 10;
    ++digits;
  }
  if (digits == 0) {
    return std::nullopt;
  }
  text.remove_prefix(digits);
  return number;
}

// Seconds as whole seconds and a fraction, in frames rounded halves up.
int64_t frames_of(int64_t seconds, const Decimal& last) {
  return (seconds + last.whole) * k_frames_per_second +
         (last.fraction * k_frames_per_second * 2 + last.scale) / (2 * last.scale);
}

// 1:30, 1:00:00, 1:30.5: two or three parts, the last with an optional
// fraction, those after the first below 60.
std::optional<int64_t> colon_duration(std::string_view text) {
  int64_t seconds = 0;
  for (int part = 0; part < 3; ++part) {
    const bool first = part == 0;
    std::optional<Decimal> number = take_decimal(text, true);
    if (!number || (!first && number->whole >= 60)) {
      return std::nullopt;
    }
    if (text.empty()) {
      return first ? std::nullopt : std::optional<int64_t>(frames_of(seconds * 60, *number));
    }
    if (text.front() != ':' || number->fraction != 0 || number->scale != 1) {
      return std::nullopt;
    }
    text.remove_prefix(1);
    seconds = seconds * 60 + number->whole;
  }
  return std::nullopt;  // a fourth part
}

// 2h, 45m, 90s, 1h30m, 1m30.5s: parts with units in the order h, m, s,
// each at most once, the last with an optional fraction, those after the
// first below 60.
std::optional<int64_t> unit_duration(std::string_view text) {
  constexpr std::string_view k_units = "hms";
  constexpr int64_t k_unit_seconds[] = {3600, 60, 1};
  int64_t seconds = 0;
  std::size_t next_unit = 0;
  bool first = true;
  while (!text.empty()) {
    std::optional<Decimal> number = take_decimal(text, true);
    if (!number || text.empty() || (!first && number->whole >= 60)) {
      return std::nullopt;
    }
    const char unit = static_cast<char>(text.front() | 0x20);  // either case
    const std::size_t index = k_units.find(unit, next_unit);
    if (index == std::string_view::npos) {
      return std::nullopt;
    }
    text.remove_prefix(1);
    const bool last = text.empty();
    if (!last && number->scale != 1) {
      return std::nullopt;
    }
    const int64_t unit_seconds = k_unit_seconds[index];
    seconds += number->whole * unit_seconds;
    if (last) {
      // The fraction of an hour or a minute, in frames rounded halves up.
      return seconds * k_frames_per_second +
             (number->fraction * unit_seconds * k_frames_per_second * 2 + number->scale) /
                 (2 * number->scale);
    }
    next_unit = index + 1;
    first = false;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> parse_duration(std::string_view text) {
  std::optional<int64_t> frames;
  if (text.find(':') != std::string_view::npos) {
    frames = colon_duration(text);
  } else if (!text.empty() && !is_digit(text.back())) {
    frames = unit_duration(text);
  } else {
    std::string_view rest = text;
    if (const std::optional<Decimal> number = take_decimal(rest, true); number && rest.empty()) {
      frames = frames_of(0, *number);
    }
  }
  if (!frames || *frames < 1 || *frames > k_max_length_frames) {
    return std::nullopt;
  }
  return frames;
}

PassRange passes_held(const Selection& selection, bool split) {
  if (selection.render.length_frames == 0 && !split) {
    return {selection.render.passes, selection.render.passes};
  }
  if (selection.tracks.empty()) {
    return {};
  }
  PassRange range{std::numeric_limits<int32_t>::max(), 0};
  const std::vector<PlanPart> parts =
      split ? std::vector{PlanPart::intro, PlanPart::loop} : std::vector{PlanPart::whole};
  for (int index = selection.tracks.first_index; index < selection.tracks.end_index; ++index) {
    for (const PlanPart part : parts) {
      RenderSettings settings = selection.render;
      settings.part = part;
      const int32_t passes = plan_track(index, settings).passes;
      range.fewest = std::min(range.fewest, passes);
      range.most = std::max(range.most, passes);
    }
  }
  return range;
}

}  // namespace kelbo::cli

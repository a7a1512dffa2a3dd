#include "cli/command_line.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <optional>
#include <utility>
#include <vector>

#include "cli/options.h"

namespace kelbo::cli {
namespace {

// The long options, in --help's order: these, each format's encoder
// setting, then k_later_options.
constexpr std::array k_first_options = {
    LongOptionRow{LongOption::archive, "--archive", "", "PATH",
                  "read the archive from PATH (default kelbo.dat)"},
    LongOptionRow{LongOption::output_dir, "--output-dir", "", "DIR",
                  "write the files into DIR, created if missing (default .)"},
    LongOptionRow{LongOption::output, "--output", "", "PATH",
                  "write the one selected track (tN) to PATH instead,\n"
                  "in the format its extension names; --output=- streams\n"
                  "it to standard output"},
    LongOptionRow{LongOption::format, "--format", "", "FORMAT", "the output format, one of\n"},
    LongOptionRow{LongOption::loop_points, "--loop-points", "", "",
                  "describe the first loop body: a sampler (smpl) chunk in\n"},
    LongOptionRow{LongOption::length, "--length", "", "DURATION",
                  "make each file DURATION long instead of N passes:\n"
                  "90, 90.5, 1:30, 1:00:00, 2h, 45m, 1h30m; up to 24h\n"
                  "(fN fades its last N seconds, FN adds N more)"},
    LongOptionRow{LongOption::jobs, "--jobs", "", "N",
                  "extract up to N tracks at once (default: one per core)"},
    LongOptionRow{LongOption::list, "--list", "", "",
                  "print the plan for these settings and write nothing"},
    LongOptionRow{LongOption::json, "--json", "", "",
                  "with --list: print the plan as one JSON document"},
    LongOptionRow{LongOption::quiet, "--quiet", "-q", "",
                  "print no summary, no Create lines and no progress;\n"
                  "problems are still said"},
    LongOptionRow{LongOption::endless, "--endless", "", "",
                  "with --output=-: stream the track's intro, then its\n"
                  "loop body without end, as WAV (no fade)"},
};
constexpr std::array k_later_options = {
    LongOptionRow{LongOption::loop_tags, "--loop-tags", "", "STYLE",
                  "loop tag names: length (LOOPSTART, LOOPLENGTH; default),\n"
                  "end (LOOPSTART, LOOPEND) or\n"
                  "underscore (LOOP_START, LOOP_END)"},
    LongOptionRow{LongOption::split, "--split", "", "",
                  "write each track's intro and one loop pass as two files,\n"
                  "vesk_NN_intro and vesk_NN_loop (no fade)"},
    LongOptionRow{LongOption::tag, "--tag", "", "KEY=VALUE",
                  "add the tag KEY=VALUE to every file (N:KEY=VALUE: to\n"
                  "track N's only); repeatable, a later one replacing an\n"
                  "earlier KEY"},
    LongOptionRow{LongOption::replay_gain, "--replay-gain", "", "",
                  "measure the loudness (EBU R128) of each file and of the\n"
                  "seven tracks, and tag it: "},
    LongOptionRow{LongOption::picture, "--picture", "", "FILE",
                  "put the JPEG or PNG picture FILE into every file as its\n"
                  "front cover "},
    LongOptionRow{LongOption::help, "--help", "-h", "", "print this help and exit"},
    LongOptionRow{LongOption::version, "--version", "", "", "print the version and exit"},
};

// The value of an option given as --name=VALUE or --name VALUE, or nullopt
// when `arguments[i]` is not that option. A missing or empty value is
// recorded as a usage error and comes back empty.
std::optional<std::string> take_value(std::string_view name,
                                      std::span<const std::string_view> arguments, std::size_t& i,
                                      UsageError& error) {
  // Three outcomes: the bare name, the name followed directly by '=', or another argument.
  // Checking the character after the name keeps --output from claiming --output-dir=x, where that
  // character is '-'.
  const std::string_view argument = arguments[i];
  std::optional<std::string> value;
  if (argument == name) {
    // Advancing `i` here also moves the caller's loop, so the value is not read again as an
    // argument. Whatever follows is taken, even another option: "--archive --list" makes "--list"
    // the archive path. With nothing left, the value is empty.
    value = i + 1 < arguments.size() ? std::string(arguments[++i]) : std::string();
  } else if (argument.size() > name.size() && argument.starts_with(name) &&
             argument[name.size()] == '=') {
    value = std::string(argument.substr(name.size() + 1));
  } else {
    return std::nullopt;
  }
  // The option still counts as recognised when its value is empty, so it does not end up among the
  // settings.
  if (value->empty() && error.kind == UsageError::Kind::none) {
    error = {UsageError::Kind::missing_value, std::string(name), {}};
  }
  return value;
}

void note_error(UsageError& error, UsageError::Kind kind, std::string_view option,
                std::string_view value) {
  // The first problem wins. Later calls do nothing, so the order of the checks in
  // parse_command_line decides which problem the user is told about.
  if (error.kind == UsageError::Kind::none) {
    error = {kind, std::string(option), std::string(value)};
  }
}

// A whole number of workers from 1 up; 0 when `text` is not one.
int parse_jobs(std::string_view text) {
  constexpr int k_most_jobs = 1024;  // far above any core count; keeps the value small
  int jobs = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    // Capping after every digit keeps the product at or below 1024 * 10 + 9, so a long run of
    // digits cannot overflow. "5000" goes 5, 50, 500 and then 1024 in place of 5000.
    jobs = std::min(jobs * 10 + (c - '0'), k_most_jobs);
  }
  // Empty text and "0" also come out as 0; the caller tells them apart by looking at the text.
  return jobs;
}

// A whole number from `least` to `most`, or nullopt when `text` is not one.
std::optional<int32_t> parse_in_range(std::string_view text, int32_t least, int32_t most) {
  const bool negative = text.starts_with('-');
  const std::string_view digits = negative ? text.substr(1) : text;
  // Four digits keep the value at or below 9999, far from overflow. The count includes leading
  // zeros, so "0160" passes as 160 but "00160" is refused. A lone "-" leaves no digits and is
  // refused too.
  if (digits.empty() || digits.size() > 4) {
    return std::nullopt;
  }
  int32_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + (c - '0');
  }
  value = negative ? -value : value;
  if (value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

// The match is exact and case-sensitive: "End" is refused.
std::optional<LoopTagStyle> parse_loop_tags(std::string_view text) {
  if (text == "length") {
    return LoopTagStyle::length;
  }
  if (text == "end") {
    return LoopTagStyle::end;
  }
  if (text == "underscore") {
    return LoopTagStyle::underscore;
  }
  return std::nullopt;
}

// The tag that `text` ("[N:]KEY=VALUE") gives, or the problem with it.
UsageError::Kind parse_tag(std::string_view text, UserTag& tag) {
  // A key may hold ':' itself ("A:B=x"), but what stands before the first
  // ':' of the key is a track where it is a number, signed or not, or
  // nothing at all ("-1:A=x" and ":A=x" name no track from 1 to 7).
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon < text.find('=')) {
    const std::string_view prefix = text.substr(0, colon);
    const std::string_view digits =
        prefix.starts_with('-') || prefix.starts_with('+') ? prefix.substr(1) : prefix;
    if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const std::optional<int32_t> track =
          prefix.starts_with('+') ? std::nullopt
                                  : parse_in_range(prefix, 1, static_cast<int32_t>(k_track_count));
      if (!track) {
        return UsageError::Kind::tag_bad_track;
      }
      tag.track = *track;
      text.remove_prefix(colon + 1);
    }
  }
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    return UsageError::Kind::tag_without_key;
  }
  tag.key = std::string(text.substr(0, equals));
  tag.value = std::string(text.substr(equals + 1));
  switch (check_tag(tag.key, tag.value)) {
    case TagProblem::ok:
      return UsageError::Kind::none;
    case TagProblem::empty_key:
      return UsageError::Kind::tag_without_key;
    case TagProblem::bad_key:
      return UsageError::Kind::tag_bad_key;
    case TagProblem::tool_key:
      return UsageError::Kind::tag_tool_key;
    case TagProblem::bad_value:
      return UsageError::Kind::tag_bad_value;
  }
  return UsageError::Kind::tag_bad_key;
}

// The long option `arguments[i]` is, with its value (taking the next
// argument for one given as --name VALUE); nullopt for any other argument.
struct FoundOption {
  // Points into k_long_options, which lives as long as the program, so it stays valid after the
  // search.
  const LongOptionRow* row;
  std::string value;
  bool unexpected_value = false;  // --quiet=x: a value for an option that takes none
};
std::optional<FoundOption> find_long_option(std::span<const std::string_view> arguments,
                                            std::size_t& i, UsageError& error) {
  for (const LongOptionRow& row : long_options()) {
    if (!row.takes_value()) {
      if (arguments[i] == row.name || (!row.short_name.empty() && arguments[i] == row.short_name)) {
        return FoundOption{&row, {}};
      }
      if (arguments[i].starts_with(row.name) && arguments[i].size() > row.name.size() &&
          arguments[i][row.name.size()] == '=') {
        return FoundOption{&row, std::string(arguments[i].substr(row.name.size() + 1)), true};
      }
    } else if (std::optional<std::string> value = take_value(row.name, arguments, i, error)) {
      return FoundOption{&row, std::move(*value)};
    }
  }
  return std::nullopt;
}

// Compares ASCII ranges directly, so the result does not depend on the locale, and a negative
// `char` from a UTF-8 byte is simply not a letter.
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_number(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The edit distance of `a` and `b`: insertions, deletions, substitutions and
// swaps of two neighbours, one each ("fomat" is 1 from "format").
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. Row 0
  // and column 0 are distances from empty text, and each later cell builds on cells already
  // filled.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) {
    d[i][0] = i;
  }
  for (std::size_t j = 0; j <= b.size(); ++j) {
    d[0][j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitution = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + substitution});
      // A swap of neighbours costs one step from two rows and two columns back, hence the guard on
      // i and j. "fomrat" is therefore 1 from "format", where two substitutions would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The long option that `argument` ("-v", "--fomat=flac") most likely meant,
// or empty when none is close: the one option a single letter or a prefix
// starts, else the nearest name within a third of its length.
std::string nearest_option(std::string_view argument) {
  const bool single_dash = !argument.starts_with("--");
  std::string_view word = argument.substr(single_dash ? 1 : 2);
  word = word.substr(0, word.find('='));
  // No option's name is near a word twice its length (and the distance
  // costs the product of the lengths).
  constexpr std::size_t k_longest_near_word = 24;
  if (word.size() > k_longest_near_word) {
    return {};
  }
  const LongOptionRow* prefixed = nullptr;
  int prefix_matches = 0;
  const LongOptionRow* nearest = nullptr;
  std::size_t nearest_distance = 0;
  for (const LongOptionRow& row : long_options()) {
    const std::string_view name = row.name.substr(2);
    if (name.starts_with(word)) {
      prefixed = &row;
      ++prefix_matches;
    }
    const std::size_t distance = edit_distance(word, name);
    if (distance * 3 <= name.size() && (nearest == nullptr || distance < nearest_distance)) {
      nearest = &row;
      nearest_distance = distance;
    }
  }
  if (nearest != nullptr) {
    return std::string(nearest->name);
  }
  // "-v" is --version; "-l" could be --list or --loop-points, so it is neither.
  return prefix_matches == 1 && (single_dash || word.size() >= 2) ? std::string(prefixed->name)
                                                                  : std::string();
}

// The characters that end a folder's name in a path: '/' everywhere, and
// '\\' on Windows as well.
#ifdef _WIN32
constexpr std::string_view k_separators = "/\\";
#else
constexpr std::string_view k_separators = "/";
#endif

// Whether `argument` looks like a path: it holds a path separator or ends
// in ".dat" (in any case). No setting does.
bool looks_like_path(std::string_view argument) {
  constexpr std::string_view k_extension = ".dat";
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return argument.find_first_of(k_separators) != std::string_view::npos ||
         (argument.size() > k_extension.size() &&
          std::equal(k_extension.begin(), k_extension.end(), argument.end() - k_extension.size(),
                     [&](char a, char b) { return a == lower(b); }));
}

// What the settings may have been meant as, in their order.
std::vector<ArgumentHint> argument_hints(std::span<const std::string_view> settings) {
  std::vector<ArgumentHint> hints;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const std::string_view argument = settings[i];
    // "-" or "--" and a letter looks like an option; as a setting it is a repeat count.
    const bool looks_like_option =
        (argument.size() >= 2 && argument[0] == '-' && is_letter(argument[1])) ||
        (argument.size() >= 3 && argument.starts_with("--") && is_letter(argument[2]));
    if (looks_like_path(argument)) {
      // Every path to a file was taken as the archive.
      hints.push_back({ArgumentHint::Kind::not_a_file, std::string(argument), {}, {}});
    } else if (looks_like_option) {
      hints.push_back(
          {ArgumentHint::Kind::not_an_option, std::string(argument), nearest_option(argument), {}});
    } else if (argument.size() == 1 &&
               std::string_view("fFpPtT").find(argument[0]) != std::string_view::npos &&
               i + 1 < settings.size() && is_number(settings[i + 1])) {
      hints.push_back({ArgumentHint::Kind::letter_alone, std::string(argument),
                       std::string(argument) + std::string(settings[i + 1]),
                       std::string(settings[i + 1])});
    }
  }
  return hints;
}

// The extension of the file name `path` ends in, without the dot; empty
// for none (a name that starts with its only dot, ".flac", has none).
std::string_view extension_of(std::string_view path) {
  const std::size_t separator = path.find_last_of(k_separators);
  const std::string_view name =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") {
    return {};
  }
  return name.substr(dot + 1);
}

// What --length cannot go with: a pass count, --endless, --split, or a
// fade over the music's tail longer than the music.
void check_length(CommandLine& command, std::span<const std::string_view> settings) {
  UsageError& error = command.usage_error;
  for (const std::string_view argument : settings) {
    if (sets_repeat(std::span(&argument, 1))) {
      note_error(error, UsageError::Kind::length_with_repeat, "--length", argument);
    }
  }
  if (command.endless) {
    note_error(error, UsageError::Kind::length_with_endless, "--length", {});
  }
  if (command.split) {
    note_error(error, UsageError::Kind::length_with_split, "--length", {});
  }
  const int32_t fade = command.options.fade;
  if (command.length_frames > 0 && fade > 0 && fade <= k_max_fade_seconds &&
      command.length_frames < int64_t{fade} * k_frames_per_second) {
    note_error(error, UsageError::Kind::length_within_fade, "--length", "f" + std::to_string(fade));
  }
}

// The options that change nothing with the others given.
std::vector<UnusedOption> unused_options(const CommandLine& command, bool loop_tags_given) {
  std::vector<UnusedOption> unused;
  if (loop_tags_given && !command.loop_points) {
    unused.push_back(UnusedOption::loop_tags_without_loop_points);
  }
  if (command.endless && !command.tags.empty()) {
    unused.push_back(UnusedOption::tag_in_endless_stream);
  }
  if (command.endless && command.loop_points) {
    unused.push_back(UnusedOption::loop_in_endless_stream);
  }
  if (!command.output_dir.empty() && !command.output_path.empty()) {
    unused.push_back(UnusedOption::output_dir_with_output);
  }
  return unused;
}

// What the parser has read so far: the command line it makes, the
// arguments left for the letter options, and which options were given.
struct Parsing {
  CommandLine command;
  std::vector<std::string_view> settings;
  bool help = false;
  bool version = false;
  bool list = false;
  std::string format_given;  // --format's value, empty when not given
  // The encoder settings given, in order: the format whose setting the
  // option is, and its value (nullopt where it could not be read).
  std::vector<std::pair<const FormatInfo*, std::optional<int32_t>>> encoder_settings;
  bool length_given = false;
  bool loop_tags_given = false;
};

// `value`, read by `parse`, into `to`; a value it cannot read is `kind`.
template <typename Value, typename Parse>
void take_checked(Parsing& parsing, const FoundOption& found, UsageError::Kind kind, Parse parse,
                  Value& to) {
  if (const auto parsed = parse(found.value)) {
    to = *parsed;
  } else if (!found.value.empty()) {
    note_error(parsing.command.usage_error, kind, found.row->name, found.value);
  }
}

void take_format(Parsing& parsing, const FoundOption& found) {
  if (const FormatInfo* format = find_format(found.value)) {
    parsing.command.format = format->id;
    parsing.format_given = found.value;
  } else if (!found.value.empty()) {
    note_error(parsing.command.usage_error, UsageError::Kind::bad_format, found.row->name,
               found.value);
  }
}

// An encoder setting, read in the range of the format whose option it is;
// whether that is the run's format is known once every option is read.
void take_encoder_setting(Parsing& parsing, const FoundOption& found) {
  const FormatInfo* format = format_with_setting(found.row->name);
  assert(format != nullptr && "an encoder setting's row is a format's");
  const EncoderSetting& setting = *format->setting;
  std::optional<int32_t> value;
  take_checked(
      parsing, found, UsageError::Kind::bad_setting,
      [&](std::string_view text) { return parse_in_range(text, setting.min, setting.max); }, value);
  parsing.encoder_settings.emplace_back(format, value);
}

void take_tag(Parsing& parsing, const FoundOption& found) {
  UserTag tag;
  if (found.value.empty()) {
    return;
  }
  if (const UsageError::Kind problem = parse_tag(found.value, tag);
      problem != UsageError::Kind::none) {
    note_error(parsing.command.usage_error, problem, found.row->name, found.value);
  } else {
    parsing.command.tags.push_back(std::move(tag));
  }
}

// One long option, with its value where it takes one.
void take_option(Parsing& parsing, FoundOption& found) {
  CommandLine& command = parsing.command;
  switch (found.row->option) {
    case LongOption::archive:
      command.archive_path = std::move(found.value);
      command.archive_by_argument = false;
      return;
    case LongOption::output_dir:
      command.output_dir = std::move(found.value);
      return;
    case LongOption::output:
      command.output_path = std::move(found.value);
      return;
    case LongOption::picture:
      command.picture_path = std::move(found.value);
      return;
    case LongOption::format:
      take_format(parsing, found);
      return;
    case LongOption::tag:
      take_tag(parsing, found);
      return;
    case LongOption::jobs:
      command.jobs = parse_jobs(found.value);
      if (command.jobs == 0 && !found.value.empty()) {
        note_error(command.usage_error, UsageError::Kind::bad_jobs, found.row->name, found.value);
      }
      return;
    case LongOption::encoder_setting:
      take_encoder_setting(parsing, found);
      return;
    case LongOption::loop_tags:
      parsing.loop_tags_given = parsing.loop_tags_given || parse_loop_tags(found.value);
      take_checked(parsing, found, UsageError::Kind::bad_loop_tags, parse_loop_tags,
                   command.loop_tags);
      return;
    case LongOption::length:
      parsing.length_given = true;
      take_checked(parsing, found, UsageError::Kind::bad_length, parse_duration,
                   command.length_frames);
      return;
    case LongOption::loop_points:
      command.loop_points = true;
      return;
    case LongOption::list:
      parsing.list = true;
      return;
    case LongOption::json:
      command.json = true;
      return;
    case LongOption::quiet:
      command.quiet = true;
      return;
    case LongOption::endless:
      command.endless = true;
      return;
    case LongOption::help:
      parsing.help = true;
      return;
    case LongOption::version:
      parsing.version = true;
      return;
    case LongOption::split:
      command.split = true;
      return;
    case LongOption::replay_gain:
      command.replay_gain = true;
      return;
  }
}

// The format, from --output's extension where --format does not name one,
// and the encoder settings it takes.
void check_format(Parsing& parsing) {
  CommandLine& command = parsing.command;
  UsageError& error = command.usage_error;
  if (!command.output_path.empty() && command.output_path != k_standard_output_path) {
    if (const FormatInfo* named = find_format_by_extension(extension_of(command.output_path))) {
      if (parsing.format_given.empty()) {
        command.format = named->id;
      } else if (named->id != command.format) {
        note_error(error, UsageError::Kind::format_contradicts_extension,
                   "--format=" + parsing.format_given, command.output_path);
      }
    }
  }
  const FormatInfo& format = format_info(command.format);
  // In the formats' order, as --help lists the settings.
  for (const FormatInfo& owner : output_formats()) {
    for (const auto& [given, value] : parsing.encoder_settings) {
      if (given != &owner) {
        continue;
      }
      if (given != &format) {
        note_error(error, UsageError::Kind::setting_not_for_format,
                   std::string(owner.setting->option), format.name);
        break;
      }
      if (value) {
        command.encoder.setting = value;
      }
    }
  }
}

// The options that cannot go together, once the letter options are read.
void check_combinations(Parsing& parsing) {
  CommandLine& command = parsing.command;
  UsageError& error = command.usage_error;
  if (command.endless) {
    if (command.output_path != k_standard_output_path) {
      note_error(error, UsageError::Kind::endless_without_stream, "--endless", {});
    } else if (!format_info(command.format).streams_endless) {
      note_error(error, UsageError::Kind::endless_not_streamed, "--endless",
                 format_info(command.format).name);
    } else if (command.options.fade != 0) {
      note_error(error, UsageError::Kind::endless_with_fade, "--endless", {});
    }
  }
  if (parsing.length_given) {
    check_length(command, parsing.settings);
  }
  if (command.split && command.options.fade != 0) {
    note_error(error, UsageError::Kind::split_with_fade, "--split", {});
  }
  if (command.split && !command.output_path.empty()) {
    note_error(error, UsageError::Kind::split_with_output, "--split", {});
  }
}

}  // namespace

const FormatInfo* format_with_setting(std::string_view option) {
  for (const FormatInfo& format : output_formats()) {
    if (format.setting != nullptr && format.setting->option == option) {
      return &format;
    }
  }
  return nullptr;
}

std::span<const LongOptionRow> long_options() {
  static const std::vector<LongOptionRow> rows = [] {
    std::vector<LongOptionRow> all(k_first_options.begin(), k_first_options.end());
    for (const FormatInfo& format : output_formats()) {
      if (format.setting != nullptr) {
        all.push_back({LongOption::encoder_setting, format.setting->option, "",
                       format.setting->value_name, ""});
      }
    }
    all.insert(all.end(), k_later_options.begin(), k_later_options.end());
    return all;
  }();
  return rows;
}

CommandLine parse_command_line(std::span<const std::string_view> arguments, IsFile is_file) {
  Parsing parsing;
  CommandLine& command = parsing.command;
  UsageError& error = command.usage_error;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::optional<FoundOption> found = find_long_option(arguments, i, error);
    if (!found) {
      // An existing file named by a path is the archive, as a file dropped
      // on the program arrives.
      if (is_file != nullptr && looks_like_path(arguments[i]) && is_file(arguments[i])) {
        command.archive_path = arguments[i];
        command.archive_by_argument = true;
      } else {
        parsing.settings.push_back(arguments[i]);
      }
      continue;
    }
    if (found->unexpected_value) {
      note_error(error, UsageError::Kind::unexpected_value, found->row->name, found->value);
    }
    take_option(parsing, *found);
  }
  for (int index = 0; index < k_track_count; ++index) {
    if (comment_bytes(user_comments(command.tags, index)) > k_max_user_comment_bytes) {
      note_error(error, UsageError::Kind::tag_too_long, "--tag", std::to_string(index + 1));
      break;
    }
  }
  if (command.json && !parsing.list) {
    note_error(error, UsageError::Kind::json_without_list, "--json", {});
  }
  check_format(parsing);
  command.options = parse_arguments(parsing.settings);
  command.hints = argument_hints(parsing.settings);
  check_combinations(parsing);
  command.unused = unused_options(command, parsing.loop_tags_given);
  command.action = parsing.help      ? Action::help
                   : parsing.version ? Action::version
                   : parsing.list    ? Action::list
                                     : Action::extract;
  return std::move(parsing.command);
}

}  // namespace kelbo::cli

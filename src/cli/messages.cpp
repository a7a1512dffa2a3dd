/*
 * Builds the text the tool shows: the help, the run's summary, notes and error messages. The
 * functions return their text instead of printing it, so the caller chooses the stream and the
 * moment. Small joiners at the top feed the rest: a system reason goes through because(), and
 * lists of formats are drawn from the format table through joined_formats(), so help and errors
 * follow that table. The long options' help likewise comes from the option table, wrapped and
 * indented here. Some texts end in a line break and others do not, so a caller has to know which
 * kind it holds before adding one.
 */
#include "cli/messages.h"

#include "cli/run.h"
#include "extract/tags/track_tags.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

namespace kelbo::cli {

// Appends the pieces write_shown hands to its callback, in the order they come, for callers that
// need the shown form as one string.
std::string shown(std::string_view text) {
  std::string out;
  write_shown(text, [&out](std::string_view piece) { out += piece; });
  return out;
}

// Gives ": " and the system's text for a real error, and an empty string for a zero code. Messages
// can therefore append it without a test: with no reason, "cannot open kelbo.dat" simply ends
// there.
std::string because(std::error_code reason) {
  return reason ? ": " + reason.message() : std::string();
}

// An empty span gives an empty string, and a single word comes back without a joiner.
std::string joined_words(std::span<const std::string> words, std::string_view last_joiner) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The joiner goes before a word, so the first gets none and the last gets `last_joiner`. With
    // a, b, c and " and " the steps add "a", ", b", " and c", giving "a, b and c"; two words are
    // joined by `last_joiner` alone.
    text += i == 0 ? "" : i + 1 == words.size() ? last_joiner : ", ";
    text += words[i];
  }
  return text;
}

// Keeps the order of output_formats() and asks `word` only about the formats that `keep` accepts.
// When none is accepted the result is empty, which help_text and gain_tags_help test for to leave
// out a whole phrase.
std::string joined_formats(const std::function<bool(const FormatInfo&)>& keep,
                           const std::function<std::string(const FormatInfo&)>& word,
                           std::string_view last_joiner) {
  std::vector<std::string> words;
  for (const FormatInfo& format : output_formats()) {
    if (keep(format)) {
      words.push_back(word(format));
    }
  }
  return joined_words(words, last_joiner);
}

namespace {

// Why the tag `text` ("[N:]KEY=VALUE", its key one the tool writes) is
// refused: the key is the tool's, and which option writes it.
std::string tool_key_problem(std::string_view text) {
  // Cutting at the first '=' comes first, so that a ':' inside the value is not taken for the one
  // after a track number. Without a '=' the whole text counts as the key.
  std::string_view key = text.substr(0, text.find('='));
  // Drops a leading "N:". For "3:KEY" find gives 1, so two characters go and "KEY" is left.
  // Without a ':' find gives npos, and npos + 1 wraps round to 0, so nothing is removed.
  key.remove_prefix(std::min(key.size(), key.find(':') + 1));
  const std::string_view option = tool_key_option(key).value_or("");
  // A key for which tool_key_option names no option gets a fixed sentence, since there is no
  // option to point to. A further key of that sort has to be added to this sentence by hand.
  if (option.empty()) {
    return "TRACKNUMBER and TRACKTOTAL are the tool's";
  }
  return std::string(key) + " is the tool's, written with " + std::string(option);
}

// The names of the formats: "wav, flac, ogg or opus".
std::string format_names(std::string_view last_joiner) {
  // The last joiner is left to the caller because the help lists the names with plain commas,
  // while an error message reads "wav, flac, ogg or opus".
  return joined_formats([](const FormatInfo&) { return true; },
                        [](const FormatInfo& format) { return std::string(format.name); },
                        last_joiner);
}

// The titles of the formats that `keep` keeps: "FLAC, Ogg
// Vorbis and Opus".
template <typename Keep>
std::string format_titles(Keep keep) {
  // Takes the filter as a template parameter, so a caller's lambda is passed straight on to
  // joined_formats. An empty result means that no format qualifies.
  return joined_formats(
      keep, [](const FormatInfo& format) { return std::string(format.title); }, " and ");
}

// The name of the loudness tags of `gains`.
std::string_view gain_tags_name(GainTags gains) {
  // GainTags::none leaves the switch and ends in the empty view below, as would a value outside
  // the enumerators.
  switch (gains) {
    case GainTags::none:
      break;
    case GainTags::replay_gain:
      return "ReplayGain";
    case GainTags::r128:
      return "R128 gains";
  }
  return {};
}

// The loudness tags and the formats that carry each: "ReplayGain in FLAC
// and Ogg Vorbis, R128 gains in Opus".
std::string gain_tags_help() {
  std::string text;
  // The order of this list is the order in the help. A new kind of gain tag has to be added here
  // as well as in gain_tags_name, or the help will not mention it.
  for (const GainTags gains : {GainTags::replay_gain, GainTags::r128}) {
    const std::string titles =
        format_titles([&](const FormatInfo& format) { return format.gain_tags == gains; });
    // A kind that no format carries is passed over whole; otherwise the text would hold a name
    // followed by " in " and nothing. The separator depends on the text so far, not on the
    // position in the list, so a skipped first kind leaves no stray comma.
    if (!titles.empty()) {
      text += (text.empty() ? "" : ", ") + std::string(gain_tags_name(gains)) + " in " + titles;
    }
  }
  return text;
}

// --help's text for an encoder setting: "Ogg Vorbis quality, -1 to 10
// (default 6)".
std::string setting_help(const EncoderSetting& setting) {
  // The mode, where a setting has one, stands between the range and the default and brings its own
  // comma; an empty mode leaves no trace.
  return std::string(setting.what) + ", " + std::to_string(setting.min) + " to " +
         std::to_string(setting.max) + (setting.mode.empty() ? "" : ", ") +
         std::string(setting.mode) + " (default " + std::to_string(setting.default_value) + ")";
}

// The end of an option's help that the format table tells, or nothing.
std::string help_from_formats(const LongOptionRow& row) {
  // The result is the tail that long_options_help wraps after the row's own help text. An option
  // whose help does not depend on the format table falls to the default and adds nothing.
  switch (row.option) {
    case LongOption::format:
      return format_names(", ") + " (default wav)";
    case LongOption::loop_points:
      return format_titles([](const FormatInfo& format) {
               return format.loop == LoopDescription::sampler_chunk;
             }) +
             "; loop tags (--loop-tags) in " + format_titles([](const FormatInfo& format) {
               return format.loop == LoopDescription::loop_tags;
             });
    case LongOption::picture:
      return "(" + format_titles([](const FormatInfo& format) {
               return format.cover_art != CoverArt::none;
             }) +
             ")";
    case LongOption::encoder_setting:
      // Both the format found and its setting are dereferenced unchecked, so a row marked
      // encoder_setting must bear a name that format_with_setting finds in the format table.
      // Adding such a row without its format would break --help.
      return setting_help(*format_with_setting(row.name)->setting);
    case LongOption::replay_gain:
      return gain_tags_help();
    default:
      return {};
  }
}

// `text` + `tail`, the tail's words wrapped onto continuation lines (after
// '\n') so that no line of the help text passes k_help_width characters.
std::string with_wrapped_tail(std::string text, std::string_view tail) {
  // Counts the characters of the help text alone. long_options_help puts 21 columns before it, so
  // a full line ends at column 78.
  constexpr std::size_t k_help_width = 57;
  // `text` may already hold line breaks of its own, so the width is counted from the last of them.
  // Without one, rfind gives npos and the line starts at 0.
  std::size_t line_start = text.rfind('\n');
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  while (!tail.empty()) {
    const std::size_t space = tail.find(' ');
    const std::string_view word = tail.substr(0, space);
    const std::size_t width = text.size() - line_start;
    // The width includes the space already appended after the previous word. At width 50 a word of
    // 7 characters still fits (57), while one of 8 (58) moves to the next line. A break is made
    // only where the text ends in a space, so a word that follows "(" directly stays attached to
    // it.
    if (width > 0 && width + word.size() > k_help_width && text.back() == ' ') {
      // The space becomes the line break instead of being followed by one, so the finished line
      // has no trailing space. The new line starts right after it, at the present end of the text.
      text.back() = '\n';
      line_start = text.size();
    }
    text += word;
    // The last word has no space after it; leaving here keeps the loop from adding one and from
    // advancing past the end of the tail.
    if (space == std::string_view::npos) {
      break;
    }
    text += ' ';
    tail.remove_prefix(space + 1);
  }
  return text;
}

// The options part of --help, from the table of long options: the option
// (with its value's name) in one column, then its help text.
std::string long_options_help() {
  // Two spaces, the widest option ("--output-dir=DIR", 16 characters) and
  // three spaces before the help text.
  constexpr std::size_t k_help_column = 2 + 16 + 3;
  constexpr std::string_view k_indent = "  ";
  std::string text;
  for (const LongOptionRow& row : long_options()) {
    std::string usage(k_indent);
    if (!row.short_name.empty()) {
      usage += std::string(row.short_name) + ", ";
    }
    usage += row.name;
    if (row.takes_value()) {
      usage += "=" + std::string(row.value_name);
    }
    // Pads the usage to the help column, or by a single space when it is already that wide or
    // wider. "  --output-dir=DIR" has 18 characters and grows to 21; a usage of 24 grows to 25.
    // The size + 1 also guarantees that resize never cuts anything off.
    usage.resize(std::max(k_help_column, usage.size() + 1), ' ');
    text += usage;
    // Each continuation line starts at the help column too.
    for (const char c : with_wrapped_tail(std::string(row.help), help_from_formats(row))) {
      // The text is copied character by character so that the indentation can go in right after
      // each break, whether the break came from the row's help or from the wrapping.
      // with_wrapped_tail does not count this indentation.
      text += c;
      if (c == '\n') {
        text += std::string(k_help_column, ' ');
      }
    }
    text += '\n';
  }
  return text;
}

}  // namespace

// Joins fixed text with the parts that come from the tables: the file names, the other extensions
// and the options. The ranges and defaults of the settings are written out here by hand, and the
// ranges appear again in setting_error_message, so a changed limit has to be changed in both.
std::string help_text() {
  const FormatInfo& wav = format_info(OutputFormat::wav);
  // The extensions of the formats other than WAV, such as ".flac, .ogg or .opus". If WAV were the
  // only format this would be empty, and the bracket "(or ...)" below would be dropped with it.
  const std::string others = joined_formats(
      [&](const FormatInfo& format) { return format.id != wav.id; },
      [](const FormatInfo& format) { return "." + std::string(format.extension); }, " or ");
  // The raw strings are shown exactly as they stand, with their spaces and line breaks, so the
  // columns in them are aligned by hand. File names are asked for by index from 0, hence
  // k_track_count - 1 for the last track.
  return R"(Usage: kelbo2wav [SETTING...] [OPTION...]

Extracts the seven background-music tracks of the music archive kelbo.dat
into )" + output_file_name(0, wav) +
         " to " + output_file_name(k_track_count - 1, wav) +
         (others.empty() ? std::string() : " (or " + others + ")") + R"(: each track's intro,
its loop body N times, and an optional fade-out.

Settings (the letter is the argument's first character, the value follows it):
  N         passes through the loop body, 1-10 (default 2)
  fN        fade out over the last N seconds of the final pass, 0-30
  FN        append N seconds more from the loop start and fade them out, 0-30
  pN, PN    fade curve, 0-3 (default 0): 0 exponential to -60 dB, 1 linear,
            2 the mean of the two, 3 raised cosine
  tN, TN    extract track N only, 1-7 (default: all seven; T0 extracts none)
An existing file whose name holds a path separator or ends in .dat is the
archive, as with --archive=PATH (kelbo2wav ~/games/kelbo.dat).
Other arguments are settings: -x, --frobnicate mean repeat 0, foo means fade 0;
one that looks like an option, or a letter apart from its number (f 10), is
named on standard error with what was read.

Options:
)" + long_options_help() +
         R"(Options with a value also take it as the next argument (--format flac).

Examples:
  kelbo2wav                        all tracks, two passes, no fade
  kelbo2wav 1 F30 p1               one pass, then 30 s more fading out linearly
  kelbo2wav 3 f10 p3 T4 --list     the plan for track 4 with a 10 s fade
  kelbo2wav --format=flac --loop-points    looping FLAC files
  kelbo2wav T3 --output=- | play -         listen to track 3
  kelbo2wav T3 --endless --output=- | play -   without end, as in the game
  kelbo2wav T3 --output=t3.flac            track 3 as FLAC, from the extension

Exit status: 0 every selected track was written; 1 the archive or an output
file failed; 2 a setting or option was rejected; killed by signal N when
stopped by one (a shell shows 128+N: 130 for Ctrl-C, 143 for SIGTERM).
)";
}

std::string version_line() { return std::string("kelbo2wav ") + KELBO2WAV_VERSION + "\n"; }

// The views refer to string literals, so they stay valid for the whole run. SettingError::none
// gives an empty text, and the other messages bring their own line break.
std::string_view setting_error_message(SettingError error) {
  switch (error) {
    case SettingError::none:
      return "";
    case SettingError::repeat:
      return "repeat must be 1-10\n";
    case SettingError::fade:
      return "fade must be 0-30\n";
    case SettingError::pattern:
      return "fade pattern must be 0-3\n";
    case SettingError::track:
      return "track number must be 1-7\n";
  }
  return "";
}

// Passes the one count as a range with equal ends, which the overload below prints as a single
// number unless without_end is set.
std::string summary_line(const RunOptions& options) {
  return summary_line(options, {options.repeat, options.repeat});
}

// without_end is looked at first and hides the counts. Otherwise equal ends give "repeat=2", and
// differing ends, such as 2 and 5, give "repeat=2-5".
std::string summary_line(const RunOptions& options, PassRange passes) {
  // Two 32-bit numbers of at most 11 characters, the dash and the terminator take 24 characters,
  // so this cannot be cut short.
  char repeat[32];
  if (passes.without_end) {
    std::snprintf(repeat, sizeof repeat, "endless");
  } else if (passes.fewest == passes.most) {
    std::snprintf(repeat, sizeof repeat, "%d", passes.fewest);
  } else {
    std::snprintf(repeat, sizeof repeat, "%d-%d", passes.fewest, passes.most);
  }
  // The fixed text takes 42 characters, the four numbers at most 44 and `repeat` at most 23. With
  // the terminator that is 110, so the line break at the end is not lost. Longer wording has to be
  // weighed against the 128.
  char line[128];
  std::snprintf(line, sizeof line, "track=%d-%d , repeat=%s , fade=%d , fade pattern=%d\n",
                options.first_track, options.last_track, repeat, options.fade, options.pattern);
  return line;
}

std::string run_summary(const CommandLine& command, const Selection& selection) {
  PassRange passes = passes_held(selection, command.split);
  // Set after passes_held, whose counts cover the selected tracks: an endless run is announced as
  // "endless" whatever those counts are.
  passes.without_end = command.endless;
  std::string text = summary_line(command.options, passes);
  if (command.split) {
    text += split_summary();
  }
  return text;
}

// The text starts on a fresh line and ends without a break, so the cursor stays behind the prompt.
// An empty `files_folder` leaves the folder out of the success message.
std::string closing_message(int exit_status, std::string_view files_folder) {
  // The starting value serves every status other than success and bad_setting, so a new exit
  // status is reported as an incomplete run until it gets a branch of its own.
  std::string result = "Not everything was written, as said above.";
  if (exit_status == static_cast<int>(ExitStatus::success)) {
    result = files_folder.empty()
                 ? "Done: every selected track was written."
                 : "Done: every selected track was written into " + std::string(files_folder) + ".";
  } else if (exit_status == static_cast<int>(ExitStatus::bad_setting)) {
    result = "Nothing was written: a setting was refused, as said above.";
  }
  return "\n" + result + "\nPress Enter to close.";
}

std::string create_line(std::string_view output_name) {
  return "Create " + std::string(output_name) + " ...\n";
}

// No line break: the run ends right after it.
std::string archive_not_found_message(std::string_view archive_name) {
  return std::string(archive_name) + " not found.";
}

std::string cannot_open_archive(std::string_view archive_name, std::error_code reason) {
  return "cannot open " + std::string(archive_name) + because(reason);
}

std::string cannot_create(std::string_view output_name, std::error_code reason) {
  return "cannot create " + std::string(output_name) + because(reason);
}

// The output is named twice: first as what the bytes were needed for, then as the file that does
// not exist as a result.
std::string cannot_read(std::string_view archive_name, std::string_view output_name,
                        std::error_code reason) {
  return "cannot read " + std::string(archive_name) + " for " + std::string(output_name) +
         because(reason) + "; " + std::string(output_name) + " was not written";
}

// Names no output, unlike cannot_read: one measurement covers the whole set, so its failure
// belongs to no single file.
std::string cannot_measure(std::string_view archive_name, std::error_code reason) {
  return "cannot read " + std::string(archive_name) + " to measure the loudness" + because(reason) +
         "; nothing was written";
}

std::string cannot_write(std::string_view output_name, std::error_code reason) {
  return "cannot write " + std::string(output_name) + because(reason) + "; " +
         std::string(output_name) + " was not written";
}

// The wording of cannot_write with one figure more: `file_bytes` is shown as what the output
// needs, not as how much room is lacking.
std::string no_room_for(std::string_view output_name, std::error_code reason, int64_t file_bytes) {
  return "cannot write " + std::string(output_name) + because(reason) + " (it needs " +
         std::to_string(file_bytes) + " bytes); " + std::string(output_name) + " was not written";
}

std::string cannot_replace(std::string_view output_name, std::error_code reason) {
  return "cannot replace " + std::string(output_name) + because(reason) + "; " +
         std::string(output_name) + " was not written";
}

std::string archive_too_short(std::string_view archive_name, std::string_view output_name,
                              int64_t missing_bytes) {
  return std::string(output_name) + ": " + std::string(archive_name) + " ended early; " +
         std::to_string(missing_bytes) + " bytes of audio were missing and written as silence";
}

// Goes with the case where the short result does not take the place of a file already there. The
// count of missing bytes reads as in archive_too_short, but nothing is said to have been written
// as silence.
std::string archive_too_short_kept(std::string_view archive_name, std::string_view output_name,
                                   int64_t missing_bytes) {
  return std::string(output_name) + ": " + std::string(archive_name) + " ended early; " +
         std::to_string(missing_bytes) + " bytes of audio were missing, so the earlier " +
         std::string(output_name) + " was kept as it was";
}

std::string interrupted(std::string_view output_name) {
  return "interrupted; " + std::string(output_name) + " was not written";
}

// `reason` names the link's owner (see platform::link_owner_error).
std::string link_not_followed(std::string_view output_name, std::error_code reason) {
  return "not writing " + std::string(output_name) + because(reason) + "; " +
         std::string(output_name) + " was not written";
}

std::string out_of_memory(std::string_view output_name) {
  return "out of memory; " + std::string(output_name) + " was not written";
}

namespace {
// How to choose another temporary directory: "set TMPDIR to ...", or where
// the system reads a second variable when the first is unset, "set TMP, or
// TEMP where TMP is unset, to ...".
std::string choose_scratch_directory(std::span<const std::string_view> variables) {
  std::string text = "set ";
  for (std::size_t i = 0; i < variables.size(); ++i) {
    // Each later variable is described by the one before it, so the span must be in the order in
    // which the system consults them, and must hold at least one name. The later parts end in a
    // comma of their own, so that " to a directory" can follow: "set TMP, or TEMP where TMP is
    // unset, to a directory ...".
    text += i == 0 ? std::string(variables[i])
                   : ", or " + std::string(variables[i]) + " where " +
                         std::string(variables[i - 1]) + " is unset,";
  }
  return text + " to a directory with room for the whole stream";
}
}  // namespace

// A FLAC stream is encoded into a scratch file first (its header is
// complete only at the end): a failure there is the temporary directory's.
std::string cannot_create_scratch(std::string_view output_name, std::string_view directory,
                                  std::error_code reason,
                                  std::span<const std::string_view> variables) {
  // An empty `directory` is allowed here and is replaced by a general phrase. cannot_write_scratch
  // has no such fallback and needs the directory's name.
  return "cannot create the scratch file for " + std::string(output_name) + " in " +
         (directory.empty() ? std::string("the temporary directory") : std::string(directory)) +
         because(reason) + " (" + choose_scratch_directory(variables) + ")";
}

std::string cannot_write_scratch(std::string_view output_name, std::string_view directory,
                                 std::error_code reason,
                                 std::span<const std::string_view> variables) {
  return "cannot write the scratch file for " + std::string(output_name) + " in " +
         std::string(directory) + because(reason) + " (" + choose_scratch_directory(variables) +
         "); " + std::string(output_name) + " was not written";
}

// Bytes already sent down a stream cannot be taken back, so this message gives their number where
// the messages for files say that the output was not written.
std::string stream_incomplete(std::string_view output_name, std::error_code reason,
                              int64_t sent_bytes) {
  return "cannot write " + std::string(output_name) + because(reason) + "; the stream is " +
         "incomplete: " + std::to_string(sent_bytes) + " bytes were sent";
}

std::string cannot_write_console(std::error_code reason) {
  return "cannot write to standard output" + because(reason);
}

// Builds the part that depends on the kind, then appends the pointer to --help to all of them.
// Kind::none has no text of its own and would leave just "; try 'kelbo2wav --help'", so callers
// should ask only about a real error.
std::string usage_error(const UsageError& error) {
  std::string problem;
  // `error.option` is the option as it should be shown, while the meaning of `error.value` depends
  // on the kind. It is the refused text for most, but a format for endless_not_streamed, the track
  // number for tag_too_long, and the conflicting setting for length_with_repeat and
  // length_within_fade. Whoever fills in a UsageError has to keep to this.
  switch (error.kind) {
    case UsageError::Kind::none:
      break;
    case UsageError::Kind::missing_value:
      problem = error.option + " needs a value";
      break;
    case UsageError::Kind::bad_format:
      // The accepted names come from the format table, so a new format appears here by itself:
      // "must be wav, flac, ogg or opus, not 'mp3'".
      problem = error.option + " must be " + format_names(" or ") + ", not '" + error.value + "'";
      break;
    case UsageError::Kind::bad_jobs:
      problem = error.option + " must be a whole number from 1 up, not '" + error.value + "'";
      break;
    case UsageError::Kind::json_without_list:
      problem = error.option + " goes with --list";
      break;
    case UsageError::Kind::unexpected_value:
      problem = error.option + " takes no value, not '" + error.value + "'";
      break;
    case UsageError::Kind::format_contradicts_extension:
      problem = error.option + " contradicts the extension of --output=" + error.value +
                " (without --format, the extension chooses the format)";
      break;
    case UsageError::Kind::endless_without_stream:
      problem = error.option + " streams without end, so it needs --output=- (for example T3 " +
                error.option + " --output=- | play -)";
      break;
    case UsageError::Kind::endless_not_streamed:
      problem = error.option + " streams " +
                joined_formats([](const FormatInfo& format) { return format.streams_endless; },
                               [](const FormatInfo& format) { return std::string(format.title); },
                               " or ") +
                " only, not " + error.value;
      break;
    case UsageError::Kind::endless_with_fade:
      problem = error.option + " plays the loop without end, so it takes no fade (f or F)";
      break;
    // The braces give `setting` a scope of its own; without them the later case labels would jump
    // past its initialization, which C++ forbids. The lookup is dereferenced unchecked, so
    // `error.option` must be the name of an option that belongs to a format's encoder setting.
    case UsageError::Kind::bad_setting: {
      const EncoderSetting& setting = *format_with_setting(error.option)->setting;
      problem = error.option + " must be a whole number from " + std::to_string(setting.min) +
                " to " + std::to_string(setting.max) + ", not '" + error.value + "'";
      break;
    }
    case UsageError::Kind::bad_loop_tags:
      problem = error.option + " must be length, end or underscore, not '" + error.value + "'";
      break;
    case UsageError::Kind::setting_not_for_format:
      problem = error.option + " does not apply to --format=" + error.value;
      break;
    case UsageError::Kind::split_with_fade:
      problem = error.option + " writes the loop body once and takes no fade";
      break;
    case UsageError::Kind::split_with_output:
      problem = error.option + " writes two files per track: use --output-dir, not --output";
      break;
    case UsageError::Kind::tag_without_key:
      problem = error.option + " must be KEY=VALUE or N:KEY=VALUE, not '" + error.value + "'";
      break;
    case UsageError::Kind::tag_bad_key:
      problem = error.option + "=" + error.value +
                ": a key is printable ASCII from space to '}' without '='";
      break;
    case UsageError::Kind::tag_tool_key:
      // Here `error.value` is the whole tag as given, with any track number, and tool_key_problem
      // takes the key out of it.
      problem = error.option + "=" + error.value + ": " + tool_key_problem(error.value);
      break;
    case UsageError::Kind::tag_bad_value:
      problem = error.option + "=" + error.value + ": the value is not UTF-8";
      break;
    case UsageError::Kind::tag_bad_track:
      problem = error.option + "=" + error.value + ": the track must be 1 to 7";
      break;
    case UsageError::Kind::tag_too_long:
      problem = error.option + ": the tags of track " + error.value +
                " do not fit a metadata block (16 MiB)";
      break;
    case UsageError::Kind::bad_length:
      problem = error.option +
                " must be a duration from one frame to 24 hours (90, 90.5, 90s, 1:30, 1:00:00, "
                "2h, 45m or 1h30m), not '" +
                error.value + "'";
      break;
    case UsageError::Kind::length_with_repeat:
      problem = error.option + " takes the place of the pass count: give one of them, not '" +
                error.value + "' too";
      break;
    case UsageError::Kind::length_with_endless:
      problem = error.option + " ends the music, so it does not go with --endless";
      break;
    case UsageError::Kind::length_with_split:
      problem = error.option + " does not go with --split, which writes the loop body once";
      break;
    case UsageError::Kind::length_within_fade:
      problem =
          error.option + " is shorter than " + error.value + ", the fade over its last seconds";
      break;
  }
  return problem + "; try 'kelbo2wav --help'";
}

std::string argument_hint(const ArgumentHint& hint) {
  // Carries its own leading space and brackets, so it can be appended whether or not there is a
  // suggestion. The not_a_file hint does not use it.
  const std::string suggestion =
      hint.suggestion.empty() ? std::string() : " (did you mean " + hint.suggestion + "?)";
  switch (hint.kind) {
    case ArgumentHint::Kind::not_an_option:
      return hint.argument + " is not an option; it was read as a repeat count" + suggestion;
    // For the arguments f and 10 this reads "f was read alone and 10 as the repeat count";
    // `hint.number` has a meaning for this kind alone.
    case ArgumentHint::Kind::letter_alone:
      return hint.argument + " was read alone and " + hint.number + " as the repeat count" +
             suggestion;
    case ArgumentHint::Kind::not_a_file:
      return hint.argument + " is not a file, so it was read as a setting (an archive named " +
             "by itself must be an existing file)";
  }
  return {};
}

// `command` is read just for output_dir_with_output, whose note quotes both paths; the other notes
// are fixed texts.
std::string unused_option_note(UnusedOption unused, const CommandLine& command) {
  switch (unused) {
    case UnusedOption::loop_tags_without_loop_points:
      return "--loop-tags names the loop tags that --loop-points writes; without it, no loop "
             "tags are written";
    case UnusedOption::tag_in_endless_stream:
      return "--tag writes nothing with --endless: WAV keeps its tags after the audio, and the "
             "endless stream never ends";
    case UnusedOption::loop_in_endless_stream:
      return "--loop-points writes nothing with --endless: WAV keeps its loop after the audio, "
             "and the endless stream never ends";
    case UnusedOption::output_dir_with_output:
      return "--output-dir=" + command.output_dir +
             " is not used: --output=" + command.output_path + " names the file itself";
  }
  return {};
}

std::string cannot_create_output_dir(std::string_view output_dir, std::error_code reason) {
  return "cannot create output directory " + std::string(output_dir) + because(reason);
}

std::string progress_line(int tracks_done, int tracks_selected, int percent,
                          double times_real_time) {
  // The fixed text takes 40 characters and the three numbers at most 33, which leaves 22 for the
  // speed. A larger speed is cut off by snprintf and cannot run past the buffer.
  char line[96];
  std::snprintf(line, sizeof line, "%d of %d tracks, %d%% of the audio, %.1fx real time",
                tracks_done, tracks_selected, percent, times_real_time);
  return line;
}

// The two optional figures are independent of each other. Without `file_bytes` the number of files
// is not shown either; without `free_bytes` the room is given as unknown. With 1000 bytes in one
// file the line begins "output: 1000 bytes in 1 file".
std::string output_space_line(std::string_view output_dir, std::optional<int64_t> file_bytes,
                              int file_count, std::optional<int64_t> free_bytes) {
  const std::string files = file_bytes ? std::to_string(*file_bytes) + " bytes in " +
                                             std::to_string(file_count) +
                                             (file_count == 1 ? " file" : " files")
                                       : std::string("a size known only once encoded");
  const std::string room =
      free_bytes ? std::to_string(*free_bytes) + " bytes free" : std::string("free space unknown");
  return "output: " + files + "; " + std::string(output_dir) + " has " + room + "\n";
}

// Takes plain numbers where output_space_line takes optional ones: the comparison makes sense only
// when both the files' size and the free space are known.
std::string output_does_not_fit(std::string_view output_dir, int64_t file_bytes,
                                int64_t free_bytes) {
  return "the files need " + std::to_string(file_bytes) + " bytes, but " + std::string(output_dir) +
         " has only " + std::to_string(free_bytes) + " bytes free";
}

std::string output_dir_not_directory(std::string_view output_dir) {
  return "output directory " + std::string(output_dir) + " is not a directory";
}

std::string output_dir_unusable(std::string_view output_dir, std::error_code reason) {
  return "output directory " + std::string(output_dir) + because(reason);
}

std::string output_needs_one_track(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " writes one track: choose it with tN (for example T3)";
}

std::string output_to_terminal() {
  return "--output=- would write audio to the terminal: redirect or pipe standard output";
}

std::string output_is_directory(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " is a directory; to write into a directory use --output-dir";
}

std::string output_not_regular_file(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " is not a regular file; to stream the track use --output=- (for example --output=- >" +
         std::string(output_path) + ")";
}

// Ends in a line break because run_summary puts it under the summary as a line of its own.
std::string_view split_summary() {
  return "split: each track's intro and one pass of its loop body, as two files\n";
}

std::string output_is_open_file_link(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " is a link to an open file, not a path to write; to stream the track use --output=-";
}

std::string output_is_archive(std::string_view output_path, std::string_view archive_name) {
  return "--output=" + std::string(output_path) + " is the archive " + std::string(archive_name) +
         "; choose another name";
}

std::string output_names_no_file(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " ends in a slash, so it names no file; to write into a directory use --output-dir";
}

// `part` is the one component of `path` that is at fault, which need not be the last. The quotes
// around it make a trailing space visible.
std::string name_the_system_renames(std::string_view option, std::string_view path,
                                    std::string_view part) {
  return std::string(option) + "=" + std::string(path) + ": '" + std::string(part) +
         "' ends in a dot or a space, which Windows drops from a name; choose a name without";
}

// The formats that do carry loudness tags are looked up in the table, so the advice stays right
// when a format gains or loses them.
std::string no_loudness_tags(const FormatInfo& format) {
  return std::string(format.title) + " has no loudness tags: --replay-gain writes them in " +
         format_titles([](const FormatInfo& other) { return other.gain_tags != GainTags::none; }) +
         " only";
}

namespace {
// Shared by the track lines and the album line, so that both read alike. Without a loudness value
// the output counts as silent, but its gain and peak are still shown.
std::string loudness_figures(std::optional<double> lufs, double gain_db, double peak) {
  return (lufs ? fixed_decimals(*lufs, 2) + " LUFS" : std::string("silent (below -70 LUFS)")) +
         ", gain " + fixed_decimals(gain_db, 2) + " dB, peak " + fixed_decimals(peak, 6);
}
}  // namespace

std::string track_loudness_line(std::string_view file, std::optional<double> lufs, double gain_db,
                                double peak) {
  return "loudness of " + std::string(file) + ": " + loudness_figures(lufs, gain_db, peak) + "\n";
}

// The reference level is the same for every gain, so it is given once, here, and not on each
// track's line.
std::string album_loudness_line(std::optional<double> lufs, double gain_db, double peak,
                                double reference_lufs) {
  return "loudness of the album (all seven tracks): " + loudness_figures(lufs, gain_db, peak) +
         " (gains against " + fixed_decimals(reference_lufs, 2) + " LUFS)\n";
}

std::string tag_left_out(const TagFields& fields, std::string_view key) {
  // joined_words takes a span of std::string, so the keys are first copied into strings of that
  // type.
  const std::vector<std::string> keys(fields.keys.begin(), fields.keys.end());
  return std::string(fields.place) + " has no field for " + std::string(key) + " (it has " +
         joined_words(keys, " and ") + "): it is left out";
}

std::string cannot_read_picture(std::string_view path, std::error_code reason) {
  return "cannot read --picture=" + std::string(path) + because(reason);
}

std::string picture_not_jpeg_or_png(std::string_view path) {
  return "--picture=" + std::string(path) + " is neither a JPEG nor a PNG picture";
}

// For a picture whose format was recognized but whose dimensions could not be read;
// picture_not_jpeg_or_png is the message where the format itself was not.
std::string picture_damaged(std::string_view path, PictureFormat format) {
  const std::string_view name = format == PictureFormat::png ? "PNG" : "JPEG";
  return "--picture=" + std::string(path) + " is a damaged " + std::string(name) +
         ": its size cannot be read from it";
}

std::string picture_too_large(std::string_view path, std::size_t max_bytes) {
  return "--picture=" + std::string(path) + " is too large: a FLAC metadata block holds " +
         std::to_string(max_bytes) + " bytes of picture at most";
}

std::string no_place_for_picture(const FormatInfo& format) {
  return std::string(format.title) + " has no place for a picture: --picture is written in " +
         format_titles([](const FormatInfo& other) { return other.cover_art != CoverArt::none; }) +
         " only";
}

std::string no_whole_pass(std::string_view output_name) {
  return "no loop points written in " + std::string(output_name) +
         ": it holds no whole loop pass unfaded";
}

// Looks for outputs that will get no loop points although they were asked for, by planning the
// tracks and testing whether the plan has a loop. The result is empty when there is nothing to
// say. An empty selection is turned away first, because the code below plans the track at
// first_index.
std::vector<std::string> loop_points_notes(const Selection& selection, const FormatInfo& format) {
  std::vector<std::string> notes;
  if (!selection.render.loop_points || selection.tracks.empty()) {
    return notes;
  }
  if (selection.render.length_frames == 0) {
    // The pass count and the fade are every track's, so the first tells.
    if (!plan_track(selection.tracks.first_index, selection.render).loop) {
      // emplace_back builds the string from the view; push_back would not compile, since that
      // conversion is explicit.
      notes.emplace_back(loop_points_skipped());
    }
    return notes;
  }
  // With a length asked for, the number of whole passes that fit depends on each track's own intro
  // and loop body, so one track may keep its loop while another does not. Each is therefore
  // planned and named separately; end_index itself is not part of the range.
  for (int index = selection.tracks.first_index; index < selection.tracks.end_index; ++index) {
    if (!plan_track(index, selection.render).loop) {
      notes.push_back(no_whole_pass(output_file_name(index, format)));
    }
  }
  return notes;
}

// Speaks of the whole run and names no file, since loop_points_notes uses it where one answer
// holds for every selected track; no_whole_pass is the message for a single output.
std::string_view loop_points_skipped() {
  return "no loop points written: with one pass and a fade over its tail, no whole loop body "
         "is left unfaded";
}

}  // namespace kelbo::cli

// The whole command line: the long options, then the letter options and
// bare numbers (see options.h) that make up the run settings.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/formats.h"
#include "extract/plan/run_options.h"
#include "extract/tags/track_tags.h"

namespace kelbo::cli {

enum class Action {
  extract,  // write the output files
  list,     // print the plan, write nothing
  help,     // print the usage text
  version,  // print the name and version
};

// A long option the command line could not take.
struct UsageError {
  enum class Kind {
    none,
    missing_value,      // --archive, --output-dir, --output, --format or --jobs without a value
    bad_format,         // --format given something other than a format of the table
    bad_jobs,           // --jobs given something other than a whole number from 1 up
    json_without_list,  // --json asks for the plan's form, so it needs --list
    unexpected_value,   // --quiet=x: an option that takes no value was given one
    format_contradicts_extension,  // --format names another format than --output's extension
    endless_without_stream,        // --endless writes no file, so it needs --output=-
    endless_not_streamed,          // --endless with a format it cannot stream (value)
    endless_with_fade,             // --endless plays on without end, so it takes no fade
    bad_setting,    // an encoder setting (--quality, ...) given other than a number in its range
    bad_loop_tags,  // --loop-tags given something other than length, end or underscore
    setting_not_for_format,  // an encoder setting with a format it does not tune (value)
    split_with_fade,         // --split writes the loop body once, so it takes no fade
    split_with_output,       // --split writes two files per track, --output names one
    tag_without_key,         // --tag given something other than [N:]KEY=VALUE
    tag_bad_key,             // a --tag key with '=' or a byte outside space to '}'
    tag_tool_key,            // a --tag of a key the tool writes itself (TRACKNUMBER, ...)
    tag_bad_value,           // a --tag value that is not UTF-8
    tag_bad_track,           // --tag=N:... with N outside 1 to 7
    tag_too_long,            // the tags of a track do not fit a metadata block
    bad_length,              // --length given something other than a duration it reads
    length_with_repeat,      // --length and a pass count (value: the pass count's argument)
    length_with_endless,     // --length ends the music, --endless plays it without end
    length_with_split,       // --split writes the loop body once, at no length
    length_within_fade,      // a tail fade (value: "fN") longer than --length
  };
  Kind kind = Kind::none;
  std::string option;  // the option as the user spelled it, without its value
  std::string value;   // the value refused, where there was one

  friend bool operator==(const UsageError&, const UsageError&) = default;
};

// An argument that is read as a setting but was probably meant as
// something else; the driver says so on standard error.
struct ArgumentHint {
  enum class Kind {
    not_an_option,  // "-v", "--fomat=flac": read as a repeat count
    letter_alone,   // "f" followed by "10": the letter alone, the number as a repeat count
    not_a_file,     // "games/kelbo.dat" where there is no such file: read as a setting
  };
  Kind kind = Kind::not_an_option;
  std::string argument;    // as given ("--fomat=flac", or the letter "f")
  std::string suggestion;  // the nearest option ("--format"), the joined setting ("f10"), or empty
  std::string number;      // for letter_alone: the number that followed

  friend bool operator==(const ArgumentHint&, const ArgumentHint&) = default;
};

// An option that, with the others given, changes nothing; the driver says
// so on standard error and runs as it would without it.
enum class UnusedOption {
  loop_tags_without_loop_points,  // --loop-tags names tags only --loop-points writes
  tag_in_endless_stream,          // --endless: WAV's tags come after the audio, which never ends
  loop_in_endless_stream,         // --endless: so does WAV's loop (the smpl chunk)
  output_dir_with_output,         // --output names the file itself, so --output-dir is not used
};

// The path that --output=- names: standard output.
inline constexpr std::string_view k_standard_output_path = "-";

struct CommandLine {
  RunOptions options;
  Action action = Action::extract;
  std::string archive_path = "kelbo.dat";
  // The archive was named by a bare argument (a file dropped on the
  // program arrives so), not by --archive.
  bool archive_by_argument = false;
  std::string output_dir;   // empty: the current directory
  std::string output_path;  // empty: each track under its own name; "-": standard output
  OutputFormat format = OutputFormat::wav;
  int jobs = 0;  // 0: one worker per available core
  bool loop_points = false;
  bool json = false;     // with --list: the plan as one JSON document
  bool quiet = false;    // no summary, no Create lines, no progress
  bool endless = false;  // stream the intro, then the loop body without end
  EncoderSettings encoder;
  LoopTagStyle loop_tags = LoopTagStyle::length;
  bool split = false;         // the intro and one loop pass as two files per track
  std::vector<UserTag> tags;  // in the order given
  bool replay_gain = false;   // measure the loudness and tag it
  std::string picture_path;   // --picture: the cover's file; empty: none
  int64_t length_frames = 0;  // --length, in frames; 0: the pass count decides
  UsageError usage_error;
  std::vector<ArgumentHint> hints;   // in the order of the arguments
  std::vector<UnusedOption> unused;  // in the order of UnusedOption

  friend bool operator==(const CommandLine&, const CommandLine&) = default;
};

// The long options. They are recognised only in full, and those with a
// value take it as --name=VALUE or --name VALUE.
enum class LongOption {
  archive,
  output_dir,
  output,
  format,
  loop_points,
  jobs,
  list,
  json,
  quiet,
  endless,
  help,
  version,
  encoder_setting,  // a format's EncoderSetting: --quality, --bitrate
  loop_tags,
  split,
  tag,
  replay_gain,
  picture,
  length,
};

// One row of the table of long options that the parser reads, --help lists
// (in the table's order) and the bash completion is tested against. The
// encoder settings' rows are the formats'.
struct LongOptionRow {
  LongOption option;
  std::string_view name;        // "--archive"
  std::string_view short_name;  // "-h", or empty
  std::string_view value_name;  // what --help calls the value ("PATH"); empty: it takes none
  std::string_view help;        // the --help text; each '\n' starts a continuation line

  [[nodiscard]] bool takes_value() const { return !value_name.empty(); }
};
std::span<const LongOptionRow> long_options();

// The format whose encoder setting is the option `option` ("--quality"), or
// null.
const FormatInfo* format_with_setting(std::string_view option);

// Whether `path` (as the command line gives it) names an existing regular
// file: the driver asks the system.
using IsFile = bool (*)(std::string_view path);

// Reads the long options of the table; every other argument, an unknown
// --word included, goes to parse_arguments in its original order. An
// argument that holds a path separator or ends in .dat and that `is_file`
// finds is the archive; without `is_file`, none is. Without --format, the
// format is the one whose extension --output's path has.
CommandLine parse_command_line(std::span<const std::string_view> arguments,
                               IsFile is_file = nullptr);

}  // namespace kelbo::cli

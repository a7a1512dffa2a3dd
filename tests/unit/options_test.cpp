/*
 * Checks the path from raw arguments to a run's typed settings, mostly with one table of cases per
 * stage. parse_command_line turns the arguments into a CommandLine that also carries a usage
 * error, hints and notes on unused options; check_options tests the ranges of the letter settings,
 * and decode_options turns them into render settings and zero-based tracks. Several refusals are
 * compared as the text usage_error prints, so rewording a message means changing these tables too.
 * Other tests cover what the tool shows: the run summary, the help and the escaping of control
 * bytes.
 */
#include "cli/options.h"

#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kelbo::cli {
namespace {

// The number is optional white space, at most one sign, then digits up to the first other
// character; with no digits there it is 0, never an error. Saturation matters because 4294967299
// is 2^32 + 3: wrapped to 32 bits it would become 3, a valid pass count, while 2147483647 still
// fails the range check later.
TEST(LeadingInteger, FollowsTheLeadingDecimalRule) {
  struct Case {
    std::string_view text;
    int32_t value;
  } const cases[] = {
      {"", 0},
      {"x", 0},
      {"12", 12},
      {"10x", 10},
      {"+7", 7},
      {"-7", -7},
      {" \t\n\v\f\r5", 5},
      {"- 5", 0},  // the sign must touch the digits
      {"+-5", 0},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      // Beyond 32 bits the value saturates instead of wrapping into range.
      {"2147483648", 2147483647},
      {"4294967299", 2147483647},
      {"99999999999999999999999", 2147483647},
      {"-2147483649", std::numeric_limits<int32_t>::min()},
      {"-99999999999999999999999", std::numeric_limits<int32_t>::min()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(leading_integer(c.text), c.value);
  }
}

// The letter options and bare numbers, as the tool has always read them.
struct SettingsCase {
  const char* name;
  // Views of string literals, which outlive the table, so nothing here owns the text.
  std::vector<std::string_view> arguments;
  RunOptions expected;  // repeat, fade, pattern, first_track, last_track
};

// The first character picks the setting: f, F, p, P, t or T, and anything else makes the whole
// argument a pass count. F negates its number, so F5 gives -5 and F-5 gives 5; negating INT32_MIN
// does not fit in 32 bits, hence 2147483647. A letter without digits reads as 0, so a lone T
// selects 0 to 0 rather than the default 0 to 7, and in "f", "5" the 5 is a pass count, not the
// fade.
const SettingsCase k_settings_cases[] = {
    {"defaults", {}, {2, 0, 0, 0, 7}},
    {"bare repeat", {"3"}, {3, 0, 0, 0, 7}},
    {"trailing text ignored", {"10x"}, {10, 0, 0, 0, 7}},
    {"letter is a repeat", {"x"}, {0, 0, 0, 0, 7}},
    {"empty is a repeat", {""}, {0, 0, 0, 0, 7}},
    {"sign is a repeat", {"-f3"}, {0, 0, 0, 0, 7}},
    {"f sets fade", {"f5"}, {2, 5, 0, 0, 7}},
    {"F negates fade", {"F5"}, {2, -5, 0, 0, 7}},
    {"F of a negative", {"F-5"}, {2, 5, 0, 0, 7}},
    {"F alone", {"F"}, {2, 0, 0, 0, 7}},
    {"F of INT32_MIN saturates", {"F-2147483648"}, {2, 2147483647, 0, 0, 7}},
    {"P and p", {"P3"}, {2, 0, 3, 0, 7}},
    {"p", {"p1"}, {2, 0, 1, 0, 7}},
    {"T sets both tracks", {"T3"}, {2, 0, 0, 3, 3}},
    {"t", {"t5"}, {2, 0, 0, 5, 5}},
    {"T alone", {"T"}, {2, 0, 0, 0, 0}},
    {"value in next argument", {"f", "5"}, {5, 0, 0, 0, 7}},
    {"later wins", {"4", "2"}, {2, 0, 0, 0, 7}},
    {"leading space is a repeat", {" T3"}, {0, 0, 0, 0, 7}},
    {"value skips space", {"f 7"}, {2, 7, 0, 0, 7}},
    {"too large saturates", {"4294967299"}, {2147483647, 0, 0, 0, 7}},
    {"all together", {"3", "F10", "p2", "t4"}, {3, -10, 2, 4, 4}},
};

// The whole setting must be a plain number of seconds from 0 to 3600, both ends included;
// otherwise the delay is the default of 1000 ms, the same as for a null setting. Unlike
// leading_integer, trailing text and leading space spoil the value. The nan case matters because
// NaN compares false with both bounds, so a check that only rejects values below or above the
// range would let it through.
TEST(ProgressDelay, TakesSecondsFromItsSettingAndIgnoresAnythingElse) {
  using std::chrono::milliseconds;
  struct Case {
    const char* setting;
    milliseconds delay;
  } const cases[] = {
      {nullptr, milliseconds(1000)},     {"0", milliseconds(0)},
      {"2", milliseconds(2000)},         {"0.25", milliseconds(250)},
      {"3600", milliseconds(3'600'000)}, {"", milliseconds(1000)},
      {"-1", milliseconds(1000)},        {"3601", milliseconds(1000)},
      {"1s", milliseconds(1000)},        {" 1", milliseconds(1000)},
      {"nan", milliseconds(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting == nullptr ? "unset" : c.setting);
    EXPECT_EQ(progress_delay(c.setting), c.delay);
  }
}

// The comparison takes in the whole RunOptions, so each case also shows that settings its
// arguments do not mention keep their defaults.
TEST(ParseArguments, AppliesEachArgumentByItsFirstCharacter) {
  for (const SettingsCase& c : k_settings_cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_arguments(c.arguments), c.expected);
  }
}

// Runs the same table through the full parser. Comparing whole CommandLine values shows that
// letter options and bare numbers set no long option, raise no usage error and leave no note of an
// unused option, even for out-of-range numbers such as a pass count of 0.
TEST(ParseCommandLine, LeavesTheSettingsVocabularyUnchanged) {
  for (const SettingsCase& c : k_settings_cases) {
    SCOPED_TRACE(c.name);
    const CommandLine parsed = parse_command_line(c.arguments);
    CommandLine expected;
    expected.options = c.expected;
    expected.hints = parsed.hints;  // what they may have meant is a case of ReadsTheLongOptions
    EXPECT_EQ(parsed, expected);
  }
}

// Each case starts from a default CommandLine, applies its own differences and compares
// everything, so a field that changes unexpectedly fails the case too. A new field of CommandLine
// is covered here as soon as its equality includes it.
TEST(ParseCommandLine, ReadsTheLongOptions) {
  using Kind = UsageError::Kind;
  // Each case says how the command line differs from the defaults.
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    // Lambdas without captures convert to this plain function pointer, so a case can state its
    // differences in place.
    void (*expect)(CommandLine&);
  } const cases[] = {
      {"help", {"--help"}, [](CommandLine& c) { c.action = Action::help; }},
      {"short help", {"-h"}, [](CommandLine& c) { c.action = Action::help; }},
      {"help beats the rest",
       {"0", "--list", "--help"},
       [](CommandLine& c) {
         c.action = Action::help;
         // The 0 is still stored although help wins; parsing does not judge the pass count, which
         // is left to check_options.
         c.options.repeat = 0;
       }},
      {"version", {"--version"}, [](CommandLine& c) { c.action = Action::version; }},
      {"list",
       {"3", "--list"},
       [](CommandLine& c) {
         c.action = Action::list;
         c.options.repeat = 3;
       }},
      {"list as JSON",
       {"--json", "--list"},
       [](CommandLine& c) {
         // --json comes before --list here and is accepted, so whether it has its --list can only
         // be decided once all the arguments are read.
         c.action = Action::list;
         c.json = true;
       }},
      {"loop points", {"--loop-points"}, [](CommandLine& c) { c.loop_points = true; }},
      {"archive =", {"--archive=/m/k.dat"}, [](CommandLine& c) { c.archive_path = "/m/k.dat"; }},
      {"archive, next", {"--archive", "F5"}, [](CommandLine& c) { c.archive_path = "F5"; }},
      {"output dir =", {"--output-dir=out dir"}, [](CommandLine& c) { c.output_dir = "out dir"; }},
      {"output dir, next",
       {"--output-dir", "o", "4"},
       [](CommandLine& c) {
         // The option takes just the one argument after it, so the 4 is again read as a pass
         // count.
         c.output_dir = "o";
         c.options.repeat = 4;
       }},
      {"output =", {"--output=a.wav"}, [](CommandLine& c) { c.output_path = "a.wav"; }},
      {"output, next: standard output",
       {"--output", "-"},
       [](CommandLine& c) { c.output_path = "-"; }},
      {"format =", {"--format=flac"}, [](CommandLine& c) { c.format = OutputFormat::flac; }},
      {"format, next; the last wins",
       {"--format", "flac", "--format=wav"},
       [](CommandLine& c) { c.format = OutputFormat::wav; }},
      {"jobs", {"--jobs=3"}, [](CommandLine& c) { c.jobs = 3; }},
      {"jobs, next", {"--jobs", "12"}, [](CommandLine& c) { c.jobs = 12; }},
      {"archive without path",
       {"--archive"},
       [](CommandLine& c) {
         // With no argument left to take, the option reads as if its value were empty, and gives
         // the same error as --archive= in the next case.
         c.archive_path = "";
         c.usage_error = {Kind::missing_value, "--archive", ""};
       }},
      {"empty archive",
       {"--archive="},
       [](CommandLine& c) {
         c.archive_path = "";
         c.usage_error = {Kind::missing_value, "--archive", ""};
       }},
      {"unknown format",
       {"--format=mp3"},
       [](CommandLine& c) {
         // A refused format leaves the default in place; the error carries the option and the text
         // as given, for the message.
         c.usage_error = {Kind::bad_format, "--format", "mp3"};
       }},
      {"a Vorbis quality and a tag style",
       {"--format=ogg", "--quality", "-1", "--loop-tags=end"},
       [](CommandLine& c) {
         c.format = OutputFormat::ogg;
         // The value in the next argument is taken even though it starts with a dash: -1 is a
         // valid Vorbis quality here, not another option.
         c.encoder.setting = -1;
         c.loop_tags = LoopTagStyle::end;
         // A note rather than an error: the command still runs, but the tag style has no loop tags
         // to apply to.
         c.unused = {UnusedOption::loop_tags_without_loop_points};
       }},
      {"an Opus bit rate, before the format",
       {"--bitrate=512", "--format=opus", "--loop-tags=underscore"},
       [](CommandLine& c) {
         // The bit rate comes before the format it belongs to, so its range can only be checked
         // after the last argument. Checked on the spot it would meet the default format, WAV, and
         // be refused.
         c.format = OutputFormat::opus;
         c.encoder.setting = 512;
         c.loop_tags = LoopTagStyle::underscore;
         c.unused = {UnusedOption::loop_tags_without_loop_points};
       }},
      {"quality above 10",
       {"--quality=11", "--format=ogg"},
       [](CommandLine& c) {
         c.format = OutputFormat::ogg;
         // The encoder setting is absent from the expected changes: a value that is refused is not
         // stored.
         c.usage_error = {Kind::bad_setting, "--quality", "11"};
       }},
      {"quality not a whole number",
       {"--quality=4.5", "--format=ogg"},
       [](CommandLine& c) {
         c.format = OutputFormat::ogg;
         // The quality must be a whole number to its last character; the leading-integer rule of
         // the letter options would have read 4.5 as 4.
         c.usage_error = {Kind::bad_setting, "--quality", "4.5"};
       }},
      {"bit rate below 6",
       {"--bitrate=5", "--format=opus"},
       [](CommandLine& c) {
         c.format = OutputFormat::opus;
         c.usage_error = {Kind::bad_setting, "--bitrate", "5"};
       }},
      {"quality with a format that has none",
       {"--quality=3", "--format=flac"},
       [](CommandLine& c) {
         c.format = OutputFormat::flac;
         // For a setting the format does not take, the error carries the format's name instead of
         // the value given, since 3 itself is not what is wrong.
         c.usage_error = {Kind::setting_not_for_format, "--quality", "flac"};
       }},
      {"bit rate with Ogg Vorbis",
       {"--format=ogg", "--bitrate=96"},
       [](CommandLine& c) {
         c.format = OutputFormat::ogg;
         c.usage_error = {Kind::setting_not_for_format, "--bitrate", "ogg"};
       }},
      {"an unknown tag style",
       {"--loop-tags=LOOPEND"},
       [](CommandLine& c) {
         // The style keeps its default, and no unused note is made although --loop-points is
         // missing: the refused style counts as not given.
         c.usage_error = {Kind::bad_loop_tags, "--loop-tags", "LOOPEND"};
       }},
      {"split",
       {"--split", "--format=flac"},
       [](CommandLine& c) {
         c.split = true;
         c.format = OutputFormat::flac;
       }},
      {"split with a fade",
       {"--split", "f5"},
       [](CommandLine& c) {
         c.split = true;
         c.options.fade = 5;
         // A fade of either sign is refused, 5 here and -5 in the next case. The settings
         // themselves stay as read; only the error says that they do not go together.
         c.usage_error = {Kind::split_with_fade, "--split", ""};
       }},
      {"split with an extension",
       {"F5", "--split"},
       [](CommandLine& c) {
         c.split = true;
         c.options.fade = -5;
         c.usage_error = {Kind::split_with_fade, "--split", ""};
       }},
      {"split to one output",
       {"--split", "T2", "--output=x.wav"},
       [](CommandLine& c) {
         c.split = true;
         c.output_path = "x.wav";
         c.options.first_track = 2;
         c.options.last_track = 2;
         // A single track does not help: even one track makes two files when split, the intro and
         // the loop body, so one output path cannot hold the result.
         c.usage_error = {Kind::split_with_output, "--split", ""};
       }},
      {"jobs 0",
       {"--jobs=0"},
       [](CommandLine& c) {
         c.usage_error = {Kind::bad_jobs, "--jobs", "0"};
       }},
      {"jobs not a number",
       {"--jobs", "2x"},
       [](CommandLine& c) {
         // The whole text must be a number, so 2x is refused, whereas a bare 2x would be read as a
         // pass count of 2.
         c.usage_error = {Kind::bad_jobs, "--jobs", "2x"};
       }},
      {"json alone",
       {"--json"},
       [](CommandLine& c) {
         c.json = true;
         c.usage_error = {Kind::json_without_list, "--json", ""};
       }},
      {"the first problem is the one reported",
       {"--jobs=x", "--format=mp3"},
       [](CommandLine& c) {
         // There is one slot for a usage error and the first problem keeps it, so --format=mp3
         // goes unreported here although it is refused when alone.
         c.usage_error = {Kind::bad_jobs, "--jobs", "x"};
       }},
      {"quiet", {"--quiet"}, [](CommandLine& c) { c.quiet = true; }},
      {"short quiet", {"-q"}, [](CommandLine& c) { c.quiet = true; }},
      {"quiet with a value",
       {"--quiet=x"},
       [](CommandLine& c) {
         // The switch takes effect in spite of its stray value, so a comparison on the error alone
         // would miss that quiet is set.
         c.quiet = true;
         c.usage_error = {Kind::unexpected_value, "--quiet", "x"};
       }},
      {"endless stream",
       {"T3", "--endless", "--output=-"},
       [](CommandLine& c) {
         c.endless = true;
         c.output_path = "-";
         c.options.first_track = c.options.last_track = 3;
       }},
      {"endless into a file",
       {"--endless", "--output=a.wav"},
       [](CommandLine& c) {
         c.endless = true;
         c.output_path = "a.wav";
         // Endless output needs --output=-, the standard output; a named file is refused even in a
         // format that could be streamed.
         c.usage_error = {Kind::endless_without_stream, "--endless", ""};
       }},
      {"endless FLAC",
       {"--endless", "--output=-", "--format=flac"},
       [](CommandLine& c) {
         c.endless = true;
         c.output_path = "-";
         c.format = OutputFormat::flac;
         // The destination is right this time, so the refusal concerns the format, and the error
         // names it.
         c.usage_error = {Kind::endless_not_streamed, "--endless", "flac"};
       }},
      {"endless with a fade",
       {"F5", "--endless", "--output=-"},
       [](CommandLine& c) {
         c.endless = true;
         c.output_path = "-";
         c.options.fade = -5;
         c.usage_error = {Kind::endless_with_fade, "--endless", ""};
       }},
      // Options that change nothing with the others given are noted.
      {"a tag style with loop points",
       {"--loop-tags=end", "--loop-points"},
       [](CommandLine& c) {
         c.loop_tags = LoopTagStyle::end;
         c.loop_points = true;
       }},
      {"a tag style alone, even the default",
       {"--loop-tags=length"},
       [](CommandLine& c) { c.unused = {UnusedOption::loop_tags_without_loop_points}; }},
      {"endless with a tag and loop points",
       {"T3", "--endless", "--output=-", "--tag=A=b", "--loop-points"},
       [](CommandLine& c) {
         c.endless = true;
         c.output_path = "-";
         c.options.first_track = c.options.last_track = 3;
         // A tag without a track prefix is stored with track 0. Its text is split at the first =,
         // so A is the key and b the value.
         c.tags = {{0, "A", "b"}};
         c.loop_points = true;
         // Both notes are expected, in this order, as the lists are compared element by element.
         // The tag and the loop points are still stored; the notes only say that they have no
         // effect in an endless stream.
         c.unused = {UnusedOption::tag_in_endless_stream, UnusedOption::loop_in_endless_stream};
       }},
      {"an output directory beside an output",
       {"--output-dir=d", "--output=a.wav"},
       [](CommandLine& c) {
         c.output_dir = "d";
         c.output_path = "a.wav";
         c.unused = {UnusedOption::output_dir_with_output};
       }},
      {"a format in capitals",
       {"--format=FLAC"},
       [](CommandLine& c) { c.format = OutputFormat::flac; }},
      // Anything else keeps the letter-option reading: these are repeat
      // counts, and what looks like an option is said to be none.
      {"unknown long option", {"--5"}, [](CommandLine& c) { c.options.repeat = 0; }},
      {"prefix only",
       {"--arch=x"},
       [](CommandLine& c) {
         c.options.repeat = 0;
         // The hint holds the argument as typed and the option it resembles, without the =x. A
         // shortened name is never accepted as the option itself: the argument still counts as a
         // pass count of 0.
         c.hints = {{ArgumentHint::Kind::not_an_option, "--arch=x", "--archive", ""}};
       }},
      {"longer name",
       {"--outputs=x"},
       [](CommandLine& c) {
         c.options.repeat = 0;
         // The likeness works the other way too: here the typed name runs on past a real option's
         // name.
         c.hints = {{ArgumentHint::Kind::not_an_option, "--outputs=x", "--output", ""}};
       }},
      {"single dash",
       {"-list"},
       [](CommandLine& c) {
         c.options.repeat = 0;
         c.hints = {{ArgumentHint::Kind::not_an_option, "-list", "--list", ""}};
       }},
      {"a letter that starts two options",
       {"-l"},
       [](CommandLine& c) {
         c.options.repeat = 0;
         // No suggestion is made because the letter fits more than one option, --list and
         // --loop-points among them; the hint then says only that this is not an option.
         c.hints = {{ArgumentHint::Kind::not_an_option, "-l", "", ""}};
       }},
      {"case matters",
       {"--HELP"},
       [](CommandLine& c) {
         c.options.repeat = 0;
         // Option names match by exact case, and a name in capitals gets no suggestion either. The
         // value of --format is more lenient: FLAC is accepted above.
         c.hints = {{ArgumentHint::Kind::not_an_option, "--HELP", "", ""}};
       }},
      {"a letter, then its number apart",
       {"t", "3"},
       [](CommandLine& c) {
         c.options.repeat = 3;
         c.options.first_track = c.options.last_track = 0;
         // The two arguments have already been read as track 0 and three passes; the hint offers
         // t3, the joined form that would have selected track 3. It changes nothing in the
         // settings.
         c.hints = {{ArgumentHint::Kind::letter_alone, "t", "t3", "3"}};
       }},
      {"a letter, then a setting", {"F", "p2"}, [](CommandLine& c) { c.options.pattern = 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandLine expected;
    c.expect(expected);
    EXPECT_EQ(parse_command_line(c.arguments), expected);
  }
}

TEST(ParseCommandLine, TakesTheFormatFromTheOutputsExtension) {
  // Every format, by its extension in either case; a --format that names
  // another one is refused.
  for (const FormatInfo& format : output_formats()) {
    for (const bool upper : {false, true}) {
      // The folder in front checks that only the part after the last dot is compared with the
      // table. In the second turn the whole path is put in capitals, not just the extension.
      std::string path = "music/t3." + std::string(format.extension);
      if (upper) {
        std::transform(path.begin(), path.end(), path.begin(),
                       [](char ch) { return static_cast<char>(std::toupper(ch)); });
      }
      SCOPED_TRACE(path);
      const std::string output = "--output=" + path;
      EXPECT_EQ(parse_command_line(std::vector<std::string_view>{output}).format, format.id);
      for (const FormatInfo& other : output_formats()) {
        const std::string given = "--format=" + std::string(other.name);
        const CommandLine both = parse_command_line(std::vector<std::string_view>{output, given});
        // A contradicting --format is still stored, and the conflict appears only as the usage
        // error. With music/t3.flac and --format=wav the format is WAV, and the error quotes both
        // that argument and the path.
        EXPECT_EQ(both.format, other.id);
        const UsageError expected =
            other.id == format.id
                ? UsageError{}
                : UsageError{UsageError::Kind::format_contradicts_extension, given, path};
        EXPECT_EQ(both.usage_error, expected);
      }
    }
  }
  // Without an extension of the table, the format stays --format's or WAV.
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    OutputFormat format;
  } const cases[] = {
      {"unknown extension", {"--output=t3.mp3"}, OutputFormat::wav},
      {"unknown extension, --format", {"--output=t3.mp3", "--format=flac"}, OutputFormat::flac},
      {"no extension", {"--output=t3"}, OutputFormat::wav},
      {"a hidden file's name is no extension", {"--output=.flac"}, OutputFormat::wav},
      {"nor in a folder", {"--output=music/.flac"}, OutputFormat::wav},
      {"the last dot's", {"--output=t3.ogg.flac"}, OutputFormat::flac},
      {"a directory's extension is not the file's", {"--output=x.flac/t3"}, OutputFormat::wav},
      {"standard output", {"--output=-", "--format=flac"}, OutputFormat::flac},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine command = parse_command_line(c.arguments);
    EXPECT_EQ(command.format, c.format);
    // An extension outside the table is no error, with or without --format: t3.mp3 is then just a
    // file name, and the content is WAV or whatever --format says.
    EXPECT_EQ(command.usage_error, UsageError{});
  }
}

// The first = ends the key, so 7:TITLE=a=b gives track 7, key TITLE and value a=b. Text before a
// colon is a track only if it looks like one: A:B stays a key, while -1, +2 and an empty prefix
// are refused as tracks. The tool's own keys are recognised in any case, as looplength and
// TrackNumber show. A key may hold the characters 0x20 to 0x7D except =, which is why A} passes
// and A~ does not.
TEST(ParseCommandLine, ReadsTagsAndRefusesKeysTheToolWritesAndTracksOutsideTheSeven) {
  struct Case {
    const char* argument;
    UserTag tag;          // read, where `refusal` is empty
    std::string refusal;  // the line before "; try 'kelbo2wav --help'"
  } const cases[] = {
      {"--tag=ARTIST=Kelbo", {0, "ARTIST", "Kelbo"}, ""},
      {"--tag=7:TITLE=a=b", {7, "TITLE", "a=b"}, ""},
      {"--tag=A:B=x", {0, "A:B", "x"}, ""},
      {"--tag=A}=x", {0, "A}", "x"}, ""},
      {"--tag=A~B=x", {}, "--tag=A~B=x: a key is printable ASCII from space to '}' without '='"},
      {"--tag=-1:A=x", {}, "--tag=-1:A=x: the track must be 1 to 7"},
      {"--tag=:A=x", {}, "--tag=:A=x: the track must be 1 to 7"},
      {"--tag=+2:A=x", {}, "--tag=+2:A=x: the track must be 1 to 7"},
      {"--tag=8:A=x", {}, "--tag=8:A=x: the track must be 1 to 7"},
      {"--tag=TrackNumber=3", {}, "--tag=TrackNumber=3: TRACKNUMBER and TRACKTOTAL are the tool's"},
      {"--tag=LOOPSTART=0",
       {},
       "--tag=LOOPSTART=0: LOOPSTART is the tool's, written with --loop-points"},
      {"--tag=2:looplength=99",
       {},
       "--tag=2:looplength=99: looplength is the tool's, written with --loop-points"},
      {"--tag=LOOPEND=9", {}, "--tag=LOOPEND=9: LOOPEND is the tool's, written with --loop-points"},
      {"--tag=LOOP_START=0",
       {},
       "--tag=LOOP_START=0: LOOP_START is the tool's, written with --loop-points"},
      {"--tag=LOOP_END=9",
       {},
       "--tag=LOOP_END=9: LOOP_END is the tool's, written with --loop-points"},
      {"--tag=REPLAYGAIN_TRACK_GAIN=+9.00 dB",
       {},
       "--tag=REPLAYGAIN_TRACK_GAIN=+9.00 dB: REPLAYGAIN_TRACK_GAIN is the tool's, written with "
       "--replay-gain"},
      {"--tag=REPLAYGAIN_ALBUM_PEAK=1",
       {},
       "--tag=REPLAYGAIN_ALBUM_PEAK=1: REPLAYGAIN_ALBUM_PEAK is the tool's, written with "
       "--replay-gain"},
      {"--tag=R128_TRACK_GAIN=0",
       {},
       "--tag=R128_TRACK_GAIN=0: R128_TRACK_GAIN is the tool's, written with --replay-gain"},
      {"--tag=METADATA_BLOCK_PICTURE=x",
       {},
       "--tag=METADATA_BLOCK_PICTURE=x: METADATA_BLOCK_PICTURE is the tool's, written with "
       "--picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    const std::vector<std::string_view> arguments = {c.argument};
    const CommandLine parsed = parse_command_line(arguments);
    if (c.refusal.empty()) {
      EXPECT_EQ(parsed.usage_error.kind, UsageError::Kind::none) << usage_error(parsed.usage_error);
      EXPECT_EQ(parsed.tags, std::vector<UserTag>{c.tag});
    } else {
      EXPECT_EQ(usage_error(parsed.usage_error), c.refusal + "; try 'kelbo2wav --help'");
      // A refused tag must not stay in the list as well.
      EXPECT_TRUE(parsed.tags.empty());
    }
  }
}

// Frames at 44,100 per second, rounded to the nearest frame.
TEST(ParseDuration, ReadsSecondsClockTimesAndUnitsToTheNearestFrame) {
  // 64 bits are needed: the longest duration, 24 hours, is 86,400 * 44,100 = 3,810,240,000 frames,
  // more than an int32_t holds.
  constexpr int64_t k_second = 44'100;
  struct Case {
    const char* text;
    // No value stands for bad syntax and for a length out of range alike. The limits apply to the
    // rounded frame count: 0.000011338 s is 0.500006 frames and becomes 1, 0.000011337 s is
    // 0.49996 frames and becomes 0, which is refused. At the top, 24 hours exactly is accepted,
    // and 24:00:00.1 is 4410 frames too long.
    std::optional<int64_t> frames;
  } const cases[] = {
      {"90", 90 * k_second},
      {"90.5", 90 * k_second + 22'050},
      {"90s", 90 * k_second},
      {"1:30", 90 * k_second},
      {"1:00:00", 3600 * k_second},
      {"1:30.25", 90 * k_second + 11'025},
      {"2h", 7200 * k_second},
      {"45m", 2700 * k_second},
      {"1h30m", 5400 * k_second},
      {"1m30.5s", 90 * k_second + 22'050},
      {"1.5m", 90 * k_second},
      {"2H", 7200 * k_second},
      {"24h", int64_t{24} * 3600 * k_second},
      {"23:59:59.99999", int64_t{24} * 3600 * k_second},  // 0.441 frames short: rounds up to it
      {"0.00002", 1},                                     // 0.882 frames: one
      {"0.000011338", 1},                                 // just over half a frame: one
      {"0.000011337", std::nullopt},                      // just under half a frame: none
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"abc", std::nullopt},
      {"1:75", std::nullopt},
      {"", std::nullopt},
      {"100000h", std::nullopt},
      {"1:00:00:00", std::nullopt},
      {"24:00:00.1", std::nullopt},
      {"25h", std::nullopt},
      {"1h30", std::nullopt},   // a number without its unit
      {"30m1h", std::nullopt},  // units out of order
      {"1m1m", std::nullopt},
      {"1h75m", std::nullopt},
      {"1.5:30", std::nullopt},  // a fraction before the last part
      {"1.5h30m", std::nullopt},
      {"90.", std::nullopt},
      {".5", std::nullopt},
      {"1x", std::nullopt},
      {" 90", std::nullopt},
      {"0.1234567891", std::nullopt},  // finer than a nanosecond
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_duration(c.text), c.frames);
  }
}

// A length must be at least as long as an f fade: 10 s with f10 just fits, while 9.99 s is 440,559
// frames against the fade's 441,000. F30 with 5 s is accepted, so the minimum does not apply to an
// extension. Any argument read as a pass count conflicts with --length, even -x, which reads as 0,
// and the message quotes it as typed.
TEST(ParseCommandLine, TakesALengthInPlaceOfThePassCount) {
  constexpr int64_t k_second = 44'100;
  struct Case {
    std::vector<std::string_view> arguments;
    int64_t length_frames;
    std::string refusal;  // the line before "; try 'kelbo2wav --help'"
  } const cases[] = {
      {{"--length=1:30", "f10", "p2"}, 90 * k_second, ""},
      {{"--length", "5", "F30"}, 5 * k_second, ""},
      {{"--length=10", "f10"}, 10 * k_second, ""},
      {{"--length=9.99", "f10"}, 0, "--length is shorter than f10, the fade over its last seconds"},
      {{"3", "--length=90"},
       90 * k_second,
       "--length takes the place of the pass count: give one of them, not '3' too"},
      {{"--length=90", "-x"},
       90 * k_second,
       "--length takes the place of the pass count: give one of them, not '-x' too"},
      {{"T3", "--endless", "--output=-", "--length=90"},
       90 * k_second,
       "--length ends the music, so it does not go with --endless"},
      {{"--split", "--length=90"},
       90 * k_second,
       "--length does not go with --split, which writes the loop body once"},
      {{"--length=1:75"},
       0,
       "--length must be a duration from one frame to 24 hours (90, 90.5, 90s, 1:30, 1:00:00, "
       "2h, 45m or 1h30m), not '1:75'"},
      {{"--length="}, 0, "--length needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const CommandLine parsed = parse_command_line(c.arguments);
    // In a refused case a length of 0 means that the parsed length is not checked; a nonzero one
    // says that the length was read and kept despite the conflict. Accepted cases are always
    // compared.
    if (c.length_frames != 0 || c.refusal.empty()) {
      EXPECT_EQ(parsed.length_frames, c.length_frames);
    }
    if (c.refusal.empty()) {
      EXPECT_EQ(parsed.usage_error.kind, UsageError::Kind::none) << usage_error(parsed.usage_error);
    } else {
      EXPECT_EQ(usage_error(parsed.usage_error), c.refusal + "; try 'kelbo2wav --help'");
    }
  }
}

// The summary's repeat= is the passes each file holds whole, as with
// --length: 0 to 1 with --split (the intro file, the loop file), and
// without end in an endless stream.
TEST(RunSummary, SaysThePassesTheFilesHold) {
  struct Case {
    std::vector<std::string_view> arguments;
    // The track range is printed as the options hold it, counted from 1 with 0-7 for the default,
    // not as the zero-based range of the selection.
    std::string summary;
  } const cases[] = {
      {{"3", "T2"}, "track=2-2 , repeat=3 , fade=0 , fade pattern=0\n"},
      {{"--length=1:00:00", "T1"}, "track=1-1 , repeat=54 , fade=0 , fade pattern=0\n"},
      {{"--split", "p2"},
       "track=0-7 , repeat=0-1 , fade=0 , fade pattern=2\n"
       "split: each track's intro and one pass of its loop body, as two files\n"},
      {{"T3", "--endless", "--output=-"}, "track=3-3 , repeat=endless , fade=0 , fade pattern=0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const CommandLine command = parse_command_line(c.arguments);
    // The summary is meant for a command that was accepted. A failure here leaves the whole test,
    // so the later cases do not run either.
    ASSERT_EQ(command.usage_error.kind, UsageError::Kind::none);
    // The length has to be passed on as well: repeat=54 in the one-hour case comes from it, as no
    // pass count was given.
    const Selection selection =
        decode_options(command.options, command.loop_points, command.length_frames);
    EXPECT_EQ(run_summary(command, selection), c.summary);
  }
}

// --help fits an 80-column console (79 columns and the cursor) and says
// what the format table holds: every format of the build among the files
// it names first, and how each describes its loop.
TEST(HelpText, FitsTheConsoleAndNamesTheFormatsOfTheTable) {
  const std::string help = help_text();
  for (std::size_t start = 0; start < help.size();) {
    const std::size_t end = help.find('\n', start);
    const std::string line = help.substr(start, end - start);
    EXPECT_LE(line.size(), 79U) << line;
    // With printable ASCII alone, one byte is one column, which is what lets line.size() stand for
    // the width above.
    EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= ' ' && c <= '~'; }))
        << line;
    // Steps over the newline; after the one that ends the text, start equals help.size() and the
    // loop stops.
    start = end + 1;
  }
  // Everything up to the first blank line after the word Extracts, so a format mentioned only
  // further down does not count as listed.
  const std::string first_lines = help.substr(0, help.find("\n\n", help.find("Extracts")));
  const std::size_t loop_points = help.find("--loop-points ");
  // The entry for --loop-points is cut off where --length= begins, so the help must keep these two
  // in this order.
  const std::string loop_help = help.substr(loop_points, help.find("--length=") - loop_points);
  ASSERT_NE(loop_help.find("sampler (smpl) chunk in\n"), std::string::npos) << loop_help;
  // Starts at the words "loop tags", so that a format named before them, with the sampler chunk,
  // is not taken for a tagged one.
  const std::string in_tags = loop_help.substr(loop_help.find("loop tags"));
  for (const FormatInfo& format : output_formats()) {
    SCOPED_TRACE(format.name);
    const bool listed = first_lines.find("." + std::string(format.extension)) != std::string::npos;
    EXPECT_TRUE(listed);
    const bool tagged = in_tags.find(format.title) != std::string::npos;
    // Compared both ways: a format with loop tags must be named here, and one that describes its
    // loop otherwise must not be.
    EXPECT_EQ(tagged, format.loop == LoopDescription::loop_tags);
  }
}

// Tab and newline pass, while other control bytes, DEL included, become \x and two hex digits. C1
// controls are caught in their UTF-8 form, \xc2 followed by \x80 to \x9f: \xc2\x9b is escaped, but
// \xc2\xa0, a no-break space, is not. Backslashes are not doubled, so Windows paths stay readable.
// The C1 literal is written in two pieces because the 2 after \x9b would otherwise be read as part
// of the hex escape.
TEST(Shown, EscapesControlBytesAndLeavesTheRestAsItIs) {
  struct Case {
    // The view carries its own length, which the NUL case needs: as a C string its text would end
    // after three characters.
    std::string_view text;
    std::string_view shown;
  } const cases[] = {
      {"plain: vesk_01.wav\n", "plain: vesk_01.wav\n"},
      {"a\ttab", "a\ttab"},
      {"\x1b]0;pwned\a=x", "\\x1b]0;pwned\\x07=x"},
      {"kelbo\x1b[2J.dat", "kelbo\\x1b[2J.dat"},
      {"cr\rover", "cr\\x0dover"},
      {std::string_view("nul\0byte", 8), "nul\\x00byte"},
      {"del\x7f", "del\\x7f"},
      {"C1 \xc2\x9b"
       "2J",
       "C1 \\xc2\\x9b2J"},
      {"not C1: \xc2\xa0 \xc3\xa9 \xe3\x82\xb2", "not C1: \xc2\xa0 \xc3\xa9 \xe3\x82\xb2"},
      {"a lone lead \xc2", "a lone lead \xc2"},
      {"C:\\Games\\kelbo.dat", "C:\\Games\\kelbo.dat"},
  };
  for (const Case& c : cases) {
    // Labels the case with its escaped form, so the trace sends no raw escape sequence to the
    // console.
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(shown(c.text), c.shown);
  }
}

// Tracks become a half-open range counted from 0: 3 to 3 gives {2, 3}, and 0 to 7 gives {0, 7},
// since a first track of 0 starts at the beginning too. The sign of the fade picks the mode and
// its size the seconds: 5 is a tail of 5 s, -30 an extension of 30 s. With a fade of 0 the pattern
// is dropped, so pattern 3 compares equal to no fade at all.
TEST(DecodeOptions, GivesTypedSettingsAndZeroBasedTracks) {
  struct Case {
    const char* name;
    RunOptions options;  // repeat, fade, pattern, first_track, last_track
    bool loop_points;
    Selection expected;
  } const cases[] = {
      {"defaults", {}, false, {{2, {}, false}, {0, 7}}},
      {"a tail fade",
       {1, 5, 2, 3, 3},
       true,
       {{1, {FadeMode::tail, 5, FadeCurve::mixed}, true}, {2, 3}}},
      {"an extension",
       {10, -30, 3, 7, 7},
       false,
       {{10, {FadeMode::extension, 30, FadeCurve::raised_cosine}, false}, {6, 7}}},
      {"no fade, whatever the curve", {2, 0, 3, 0, 7}, false, {{2, {}, false}, {0, 7}}},
      {"T0 selects nothing", {2, 0, 0, 0, 0}, false, {{2, {}, false}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_options(c.options, c.loop_points), c.expected);
  }
  // T0 passes the range check of check_options, so whoever uses the selection has to cope with an
  // empty track range.
  EXPECT_TRUE(decode_options({2, 0, 0, 0, 0}, false).tracks.empty());
  EXPECT_EQ(decode_options({}, false).tracks.count(), 7);
}

// The accepted ranges are 1 to 10 passes, a fade of -30 to 30, pattern 0 to 3 and tracks 0 to 7,
// each tried at its ends and, for the most part, one step beyond. The last three cases have
// several settings out of range at once and fix which is reported: repeat, then fade, then
// pattern, then track.
TEST(CheckOptions, ReportsTheFirstFailureInFixedOrder) {
  struct Case {
    const char* name;
    RunOptions options;
    SettingError expected;
  } const cases[] = {
      {"defaults", {}, SettingError::none},
      {"extremes accepted", {10, -30, 3, 0, 7}, SettingError::none},
      {"other extremes", {1, 30, 0, 7, 7}, SettingError::none},
      {"repeat 0", {0, 0, 0, 0, 7}, SettingError::repeat},
      {"repeat 11", {11, 0, 0, 0, 7}, SettingError::repeat},
      {"fade 31", {2, 31, 0, 0, 7}, SettingError::fade},
      {"fade -31", {2, -31, 0, 0, 7}, SettingError::fade},
      {"pattern 4", {2, 0, 4, 0, 7}, SettingError::pattern},
      {"pattern -1", {2, 0, -1, 0, 7}, SettingError::pattern},
      {"track -1", {2, 0, 0, -1, -1}, SettingError::track},
      {"track 8", {2, 0, 0, 8, 8}, SettingError::track},
      {"repeat before all", {0, 99, 9, 9, 9}, SettingError::repeat},
      {"fade before pattern", {2, 99, 9, 9, 9}, SettingError::fade},
      {"pattern before track", {2, 0, 9, 9, 9}, SettingError::pattern},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_options(c.options), c.expected);
  }
}

}  // namespace
}  // namespace kelbo::cli

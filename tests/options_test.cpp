#include "cli/options.h"

#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

namespace kelbo::cli {
namespace {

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
  std::vector<std::string_view> arguments;
  RunOptions expected;  // repeat, fade, pattern, first_track, last_track
};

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

void expect_options(const RunOptions& got, const RunOptions& want) {
  EXPECT_EQ(got.repeat, want.repeat);
  EXPECT_EQ(got.fade, want.fade);
  EXPECT_EQ(got.pattern, want.pattern);
  EXPECT_EQ(got.first_track, want.first_track);
  EXPECT_EQ(got.last_track, want.last_track);
}

TEST(ParseArguments, AppliesEachArgumentByItsFirstCharacter) {
  for (const SettingsCase& c : k_settings_cases) {
    SCOPED_TRACE(c.name);
    expect_options(parse_arguments(c.arguments), c.expected);
  }
}

TEST(ParseCommandLine, LeavesTheSettingsVocabularyUnchanged) {
  for (const SettingsCase& c : k_settings_cases) {
    SCOPED_TRACE(c.name);
    const CommandLine command = parse_command_line(c.arguments);
    expect_options(command.options, c.expected);
    EXPECT_EQ(command.action, Action::extract);
    EXPECT_EQ(command.archive_path, "kelbo.dat");
    EXPECT_EQ(command.output_dir, "");
    EXPECT_FALSE(command.loop_points);
    EXPECT_EQ(command.usage_error, "");
  }
}

TEST(ParseCommandLine, ReadsTheLongOptions) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    Action action;
    const char* archive;
    const char* output_dir;
    bool loop_points;
    const char* usage_error;
    int32_t repeat;
  } const cases[] = {
      {"help", {"--help"}, Action::help, "kelbo.dat", "", false, "", 2},
      {"short help", {"-h"}, Action::help, "kelbo.dat", "", false, "", 2},
      {"help beats the rest",
       {"0", "--list", "--help"},
       Action::help,
       "kelbo.dat",
       "",
       false,
       "",
       0},
      {"version", {"--version"}, Action::version, "kelbo.dat", "", false, "", 2},
      {"list", {"3", "--list"}, Action::list, "kelbo.dat", "", false, "", 3},
      {"loop points", {"--loop-points"}, Action::extract, "kelbo.dat", "", true, "", 2},
      {"archive =", {"--archive=/m/k.dat"}, Action::extract, "/m/k.dat", "", false, "", 2},
      {"archive, next", {"--archive", "F5"}, Action::extract, "F5", "", false, "", 2},
      {"output dir =",
       {"--output-dir=out dir"},
       Action::extract,
       "kelbo.dat",
       "out dir",
       false,
       "",
       2},
      {"output dir, next",
       {"--output-dir", "o", "4"},
       Action::extract,
       "kelbo.dat",
       "o",
       false,
       "",
       4},
      {"archive without path",
       {"--archive"},
       Action::extract,
       "kelbo.dat",
       "",
       false,
       "--archive needs a value",
       2},
      {"empty archive",
       {"--archive="},
       Action::extract,
       "",
       "",
       false,
       "--archive needs a value",
       2},
      // Anything else keeps the letter-option reading: these are repeat counts.
      {"unknown long option", {"--5"}, Action::extract, "kelbo.dat", "", false, "", 0},
      {"prefix only", {"--arch=x"}, Action::extract, "kelbo.dat", "", false, "", 0},
      {"single dash", {"-list"}, Action::extract, "kelbo.dat", "", false, "", 0},
      {"case matters", {"--HELP"}, Action::extract, "kelbo.dat", "", false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandLine command = parse_command_line(c.arguments);
    EXPECT_EQ(command.action, c.action);
    EXPECT_EQ(command.archive_path, c.archive);
    EXPECT_EQ(command.output_dir, c.output_dir);
    EXPECT_EQ(command.loop_points, c.loop_points);
    EXPECT_EQ(command.usage_error, c.usage_error);
    EXPECT_EQ(command.options.repeat, c.repeat);
  }
}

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

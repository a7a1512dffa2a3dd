#include "cli/options.h"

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

TEST(ParseArguments, AppliesEachArgumentByItsFirstCharacter) {
  struct Case {
    const char* name;
    std::vector<std::string_view> arguments;
    RunOptions expected;  // repeat, fade, pattern, first_track, last_track
  } const cases[] = {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunOptions o = parse_arguments(c.arguments);
    EXPECT_EQ(o.repeat, c.expected.repeat);
    EXPECT_EQ(o.fade, c.expected.fade);
    EXPECT_EQ(o.pattern, c.expected.pattern);
    EXPECT_EQ(o.first_track, c.expected.first_track);
    EXPECT_EQ(o.last_track, c.expected.last_track);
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

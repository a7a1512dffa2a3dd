// Random argument vectors against an independent model of the command-line
// rules: the settings parsed in-process, and the first line the built tool
// prints, must agree with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cli/options.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::cli {
namespace {

// The model: strtoll reads the leading integer (skipping the same white
// space, taking one sign), and out-of-range values are clamped to 32 bits.
int32_t model_value(const std::string& text) {
  const long long wide = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<int32_t>(std::clamp<long long>(wide, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t model_negated(int32_t value) {
  return static_cast<int32_t>(
      std::min<long long>(-static_cast<long long>(value), std::numeric_limits<int32_t>::max()));
}

RunOptions model_options(const std::vector<std::string>& arguments) {
  RunOptions o;
  for (const std::string& a : arguments) {
    const std::string rest = a.empty() ? "" : a.substr(1);
    if (a.starts_with("F")) {
      o.fade = model_negated(model_value(rest));
    } else if (a.starts_with("f")) {
      o.fade = model_value(rest);
    } else if (a.starts_with("P") || a.starts_with("p")) {
      o.pattern = model_value(rest);
    } else if (a.starts_with("T") || a.starts_with("t")) {
      o.first_track = o.last_track = model_value(rest);
    } else {
      o.repeat = model_value(a);
    }
  }
  return o;
}

// The first line the tool prints when no archive is present.
std::string model_first_line(const RunOptions& o) {
  if (o.repeat < 1 || o.repeat > 10) {
    return "repeat must be 1-10";
  }
  if (o.fade < -30 || o.fade > 30) {
    return "fade must be 0-30";
  }
  if (o.pattern < 0 || o.pattern > 3) {
    return "fade pattern must be 0-3";
  }
  if (o.first_track < 0 || o.last_track > 7) {
    return "track number must be 1-7";
  }
  return "track=" + std::to_string(o.first_track) + "-" + std::to_string(o.last_track) +
         " , repeat=" + std::to_string(o.repeat) + " , fade=" + std::to_string(o.fade) +
         " , fade pattern=" + std::to_string(o.pattern);
}

// Arguments built from pieces that exercise every rule: option letters,
// other letters, white space, signs, small and huge numbers, trailing junk.
std::vector<std::string> random_arguments(std::mt19937& random) {
  static const std::vector<std::string> heads = {"",  "F", "f",  "P", "p", "T", "t",
                                                 "x", " ", "\t", "-", "+", "0", "3"};
  static const std::vector<std::string> bodies = {
      "",           "0",           "1",
      "3",          "7",           "10",
      "30",         "31",          "-5",
      "+4",         " 2",          "\t8",
      "- 1",        "+-2",         "x",
      "2147483647", "2147483648",  "-2147483648",
      "4294967299", "-4294967299", "99999999999999999999",
      "007",        "5x",          "f5"};
  std::vector<std::string> arguments(random() % 5);
  for (std::string& a : arguments) {
    a = heads[random() % heads.size()] + bodies[random() % bodies.size()];
    if (random() % 4 == 0) {
      a += bodies[random() % bodies.size()];
    }
  }
  return arguments;
}

std::string describe(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) {
    text += "[" + a + "] ";
  }
  return text;
}

TEST(OptionsProperty, ParsingAgreesWithTheModel) {
  std::mt19937 random(20261222);
  for (int i = 0; i < 20'000; ++i) {
    const std::vector<std::string> arguments = random_arguments(random);
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    const RunOptions got = parse_arguments(views);
    const RunOptions want = model_options(arguments);
    ASSERT_TRUE(got.repeat == want.repeat && got.fade == want.fade && got.pattern == want.pattern &&
                got.first_track == want.first_track && got.last_track == want.last_track)
        << describe(arguments);
  }
}

TEST(OptionsProperty, TheToolPrintsWhatTheModelExpects) {
  std::mt19937 random(7);
  const test::TempDir dir;  // no archive: a valid run stops after the summary
  for (int i = 0; i < 150; ++i) {
    const std::vector<std::string> arguments = random_arguments(random);
    const std::string expected = model_first_line(model_options(arguments));
    const test::ToolRun run = test::run_tool(dir.path(), arguments);
    ASSERT_EQ(run.out.substr(0, run.out.find('\n')), expected) << describe(arguments);
    ASSERT_EQ(run.exit_code, expected.starts_with("track=") ? 1 : 2) << describe(arguments);
  }
}

}  // namespace
}  // namespace kelbo::cli

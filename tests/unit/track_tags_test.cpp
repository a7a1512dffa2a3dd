// The user's tags: the checks of a key and a value, and which tags a track
// gets in which order; and the loudness tags' text.
#include "extract/tags/track_tags.h"

#include "extract/plan/plan.h"
#include "extract/tags/loop_tags.h"
#include "extract/tags/picture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelbo::test {
namespace {

// Each row spoils at most one side, so the expected problem tells whether the key or the value
// failed. Keys match the tool's own without regard to case: tracknumber is refused like
// TRACKTOTAL. The pair MY KEY} and MY~KEY pins the top of the allowed key range, } (0x7D) being
// accepted and ~ (0x7E) not.
TEST(TrackTags, ChecksKeysAndUtf8Values) {
  struct Case {
    const char* name;
    std::string key;
    // A hex escape in a literal takes in every hex digit after it, so a new row must not put a
    // letter from A to F or a digit straight after one; the Y in the K\xC3\xA9Y key ends its
    // escape.
    std::string value;
    TagProblem problem;
  } cases[] = {
      {"plain", "ARTIST", "Kelbo", TagProblem::ok},
      {"space and } in the key", "MY KEY}", "x", TagProblem::ok},
      {"~ in the key", "MY~KEY", "x", TagProblem::bad_key},
      {"empty value", "COMMENT", "", TagProblem::ok},
      {"two-byte UTF-8", "TITLE", "caf\xC3\xA9", TagProblem::ok},
      {"four-byte UTF-8", "TITLE", "\xF0\x9F\x8E\xB5", TagProblem::ok},
      {"empty key", "", "x", TagProblem::empty_key},
      {"= in the key", "A=B", "x", TagProblem::bad_key},
      {"control byte in the key", "A\tB", "x", TagProblem::bad_key},
      {"byte above ASCII in the key", "K\xC3\xA9Y", "x", TagProblem::bad_key},
      {"the tool's TRACKNUMBER", "tracknumber", "3", TagProblem::tool_key},
      {"the tool's TRACKTOTAL", "TRACKTOTAL", "7", TagProblem::tool_key},
      {"lone continuation byte", "TITLE", "\x80", TagProblem::bad_value},
      {"truncated sequence", "TITLE", "caf\xC3", TagProblem::bad_value},
      {"overlong slash", "TITLE", "\xC0\xAF", TagProblem::bad_value},
      {"UTF-16 surrogate", "TITLE", "\xED\xA0\x80", TagProblem::bad_value},
      {"above U+10FFFF", "TITLE", "\xF4\x90\x80\x80", TagProblem::bad_value},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check_tag(c.key, c.value), c.problem);
  }
}

// Every comment the tool writes itself has its key among those a --tag may
// not set, with the option that writes it.
TEST(TrackTags, EveryKeyTheToolWritesIsItsOwn) {
  // The comments are owned strings because each style's vector dies with its loop pass; the
  // options are views of literals, which outlive the test.
  std::vector<std::pair<std::string, std::string_view>> written;  // comment, option
  for (const LoopTagStyle style :
       {LoopTagStyle::length, LoopTagStyle::end, LoopTagStyle::underscore}) {
    RenderSettings settings;
    settings.loop_points = true;
    settings.loop_tags = style;
    const std::vector<std::string> comments =
        track_comments(plan_track(0, settings), LoopTagUnits::frames);
    // Fatal on a mismatch, since the fixed indices up to 3 below would otherwise read past the
    // end.
    ASSERT_EQ(comments.size(), 4U);
    written.emplace_back(comments[0], "--loop-points");
    written.emplace_back(comments[1], "--loop-points");
    written.emplace_back(comments[2], "");
    written.emplace_back(comments[3], "");
  }
  // Only the keys matter here, so the loudness and peak numbers are arbitrary.
  const LoudnessGains gains{-20.0, 0.5, -21.0, 0.7};
  for (const std::string& comment : replay_gain_comments(gains)) {
    written.emplace_back(comment, "--replay-gain");
  }
  for (const std::string& comment : r128_comments(gains)) {
    written.emplace_back(comment, "--replay-gain");
  }
  written.emplace_back(picture_comment({}), "--picture");
  for (const auto& [comment, option] : written) {
    SCOPED_TRACE(comment);
    // Cut at the first =, as a value may hold more of them.
    const std::string key = comment.substr(0, comment.find('='));
    EXPECT_EQ(tool_key_option(key), option);
    EXPECT_EQ(check_tag(key, "x"), TagProblem::tool_key);
  }
  // A key the tool does not write has no option, which rules out a lookup that claims every key.
  EXPECT_EQ(tool_key_option("TITLE"), std::nullopt);
}

// A tag's number is 0 for all tracks or a track number from 1, while track_index counts from 0.
// Index 2 thus takes the tags numbered 0 and 3 in list order: artist=B matches ARTIST=A despite
// its case, takes over its second place and keeps its own spelling, and GENRE still comes last.
TEST(TrackTags, ATrackGetsTheCommonAndItsOwnInOrderALaterKeyReplacing) {
  const std::vector<UserTag> tags = {
      {0, "ALBUM", "Kelbo"}, {0, "ARTIST", "A"}, {3, "TITLE", "Three"},
      {2, "TITLE", "Two"},   {3, "artist", "B"}, {0, "GENRE", "Game"},
  };
  struct Case {
    const char* name;
    int track_index;
    std::vector<std::string> comments;
  } cases[] = {
      {"track 1: the common ones", 0, {"ALBUM=Kelbo", "ARTIST=A", "GENRE=Game"}},
      {"track 2: its title after them", 1, {"ALBUM=Kelbo", "ARTIST=A", "TITLE=Two", "GENRE=Game"}},
      {"track 3: its artist in the common one's place",
       2,
       {"ALBUM=Kelbo", "artist=B", "TITLE=Three", "GENRE=Game"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(user_comments(tags, c.track_index), c.comments);
  }
}

TEST(TrackTags, LoudnessTagsText) {
  // With no album loudness, both album gains come out as 0 while the album peak is still written.
  // The track gain is -18 - -10.111 = -7.889, shown as -7.89 dB.
  const LoudnessGains gains{-10.111, 0.5, std::nullopt, 1.0};
  EXPECT_EQ(
      replay_gain_comments(gains),
      (std::vector<std::string>{"REPLAYGAIN_TRACK_GAIN=-7.89 dB", "REPLAYGAIN_TRACK_PEAK=0.500000",
                                "REPLAYGAIN_ALBUM_GAIN=0.00 dB", "REPLAYGAIN_ALBUM_PEAK=1.000000",
                                "REPLAYGAIN_REFERENCE_LOUDNESS=-18.00 LUFS"}));
  // -23 - -10.111 = -12.889 dB, -3299.6 steps of 1/256 dB.
  EXPECT_EQ(r128_comments(gains),
            (std::vector<std::string>{"R128_TRACK_GAIN=-3300", "R128_ALBUM_GAIN=0"}));
}

}  // namespace
}  // namespace kelbo::test

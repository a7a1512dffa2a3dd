// End-to-end runs of what a new user meets first: the tool copied alone
// into a folder, mistaken command lines and what is said about them,
// --quiet, the progress line on a terminal, output directories that do not
// exist yet, and the endless stream.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/formats.h"
#include "extract/plan/plan.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// The tool is one file: copied alone into an empty folder, it writes every
// format, each file starting as its format's definition says.
TEST(FirstUse, TheToolAloneInAFolderWritesEveryFormat) {
  const std::map<OutputFormat, std::string_view> k_magic = {{OutputFormat::wav, "RIFF"},
                                                            {OutputFormat::flac, "fLaC"},
                                                            {OutputFormat::ogg, "OggS"},
                                                            {OutputFormat::opus, "OggS"}};
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  fs::create_directory(dir / "alone");
  fs::copy_file(fs::path(KELBO2WAV_EXECUTABLE), dir / "alone" / "kelbo2wav");
  ASSERT_EQ(TempDir::entries_of(dir / "alone"), Names{"kelbo2wav"});
  ToolLimits alone;
  alone.executable = dir / "alone" / "kelbo2wav";
  for (const FormatInfo& format : output_formats()) {
    SCOPED_TRACE(format.name);
    ASSERT_EQ(k_magic.count(format.id), 1U);
    const ToolRun run =
        run_tool(dir.path(), {"-q", "1", "T7", "--format=" + std::string(format.name)}, alone);
    EXPECT_EQ(run.err, "");
    ASSERT_EQ(run.exit_code, 0);
    const std::vector<std::byte> bytes = read_bytes(dir / output_file_name(6, format));
    ASSERT_GE(bytes.size(), 4U);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), 4),
              k_magic.at(format.id));
  }
}

// Mistaken command lines keep what they have always printed on standard
// output and say on standard error how they were read; --quiet leaves only
// what went wrong.
TEST(FirstUse, TranscriptsOfMistakesAndQuietRuns) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
    const char* err;
    int exit_code;
    Names files;  // besides the archive
  } const cases[] = {
      {"a misspelt long option",
       {"--fomat=flac"},
       "repeat must be 1-10\n",
       "kelbo2wav: --fomat=flac is not an option; it was read as a repeat count (did you mean "
       "--format?)\n",
       2,
       {}},
      {"a letter that starts one option",
       {"-v"},
       "repeat must be 1-10\n",
       "kelbo2wav: -v is not an option; it was read as a repeat count (did you mean --version?)\n",
       2,
       {}},
      {"nothing close",
       {"T7", "--frobnicate"},
       "repeat must be 1-10\n",
       "kelbo2wav: --frobnicate is not an option; it was read as a repeat count\n",
       2,
       {}},
      {"each mistake in its order",
       {"-x", "--lst"},
       "repeat must be 1-10\n",
       "kelbo2wav: -x is not an option; it was read as a repeat count\n"
       "kelbo2wav: --lst is not an option; it was read as a repeat count (did you mean --list?)\n",
       2,
       {}},
      {"a letter apart from its number still runs",
       {"T7", "p", "3"},
       "track=7-7 , repeat=3 , fade=0 , fade pattern=0\nCreate vesk_07.wav ...\n",
       "kelbo2wav: p was read alone and 3 as the repeat count (did you mean p3?)\n",
       0,
       {"vesk_07.wav"}},
      {"a hint, then the refused option",
       {"-v", "--jobs=0"},
       "",
       "kelbo2wav: -v is not an option; it was read as a repeat count (did you mean --version?)\n"
       "kelbo2wav: --jobs must be a whole number from 1 up, not '0'; try 'kelbo2wav --help'\n",
       2,
       {}},
      {"quiet takes no value",
       {"--quiet=x"},
       "",
       "kelbo2wav: --quiet takes no value, not 'x'; try 'kelbo2wav --help'\n",
       2,
       {}},
      {"endless into a file",
       {"T3", "--endless"},
       "",
       "kelbo2wav: --endless streams without end, so it needs --output=- (for example T3 "
       "--endless --output=- | play -); try 'kelbo2wav --help'\n",
       2,
       {}},
      {"endless with a fade",
       {"T3", "--endless", "--output=-", "f5"},
       "",
       "kelbo2wav: --endless plays the loop without end, so it takes no fade (f or F); try "
       "'kelbo2wav --help'\n",
       2,
       {}},
      {"endless FLAC",
       {"T3", "--endless", "--output=-", "--format=flac"},
       "",
       "kelbo2wav: --endless streams WAV only, not flac; try 'kelbo2wav --help'\n",
       2,
       {}},
      {"a format the extension contradicts",
       {"T3", "--output=t3.wav", "--format=flac"},
       "",
       "kelbo2wav: --format=flac contradicts the extension of --output=t3.wav (without --format, "
       "the extension chooses the format); try 'kelbo2wav --help'\n",
       2,
       {}},
      {"loop tags without loop points",
       {"T7", "--loop-tags=end", "--format=FLAC"},
       "track=7-7 , repeat=2 , fade=0 , fade pattern=0\nCreate vesk_07.flac ...\n",
       "kelbo2wav: --loop-tags names the loop tags that --loop-points writes; without it, no loop "
       "tags are written\n",
       0,
       {"vesk_07.flac"}},
      {"an output directory beside an output is not made",
       {"T7", "--output-dir=unused", "--output=t7.wav"},
       "track=7-7 , repeat=2 , fade=0 , fade pattern=0\nCreate t7.wav ...\n",
       "kelbo2wav: --output-dir=unused is not used: --output=t7.wav names the file itself\n",
       0,
       {"t7.wav"}},
      {"quiet, a run that works", {"-q", "1", "T7"}, "", "", 0, {"vesk_07.wav"}},
      {"quiet, a missing archive",
       {"--quiet", "T7", "--archive=none.dat"},
       "none.dat not found.",
       "kelbo2wav: cannot open none.dat: No such file or directory\n",
       1,
       {}},
      {"quiet, a setting out of range", {"-q", "T9"}, "track number must be 1-7\n", "", 2, {}},
  };
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(transcript(run), (Transcript{c.out, c.err, c.exit_code}));
    Names expected = c.files;
    expected.insert(expected.begin(), "kelbo.dat");
    EXPECT_EQ(dir.entries(), expected);
    for (const std::string& file : c.files) {
      fs::remove(dir / file);
    }
  }
}

// An existing file named with a path separator or ending in .dat is the
// archive, as a file dropped on the program arrives; the short kelbo.dat in
// the current folder would say it ended early. A path to nothing stays a
// setting, and standard error says so.
TEST(FirstUse, AnArchiveNamedByItselfIsRead) {
  struct Case {
    std::vector<std::string> arguments;
    const char* out;
    const char* err;
    int exit_code;
  } const cases[] = {
      {{"games/kelbo.dat", "T7"},
       "track=7-7 , repeat=2 , fade=0 , fade pattern=0\nCreate vesk_07.wav ...\n",
       "",
       0},
      {{"T7", "music.DAT"},
       "track=7-7 , repeat=2 , fade=0 , fade pattern=0\nCreate vesk_07.wav ...\n",
       "",
       0},
      {{"T7", "games/missing.dat"},
       "repeat must be 1-10\n",
       "kelbo2wav: games/missing.dat is not a file, so it was read as a setting (an archive "
       "named by itself must be an existing file)\n",
       2},
      {{"T7", "games/"},
       "repeat must be 1-10\n",
       "kelbo2wav: games/ is not a file, so it was read as a setting (an archive named by itself "
       "must be an existing file)\n",
       2},
  };
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {}, 1000);
  fs::create_directory(dir / "games");
  write_position_archive(dir / "games" / "kelbo.dat", {6});
  write_position_archive(dir / "music.DAT", {6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(transcript(run), (Transcript{c.out, c.err, c.exit_code}));
    if (c.exit_code == 0) {
      EXPECT_EQ(read_bytes(dir / "vesk_07.wav").size(), 24084012U);
      fs::remove(dir / "vesk_07.wav");
    }
    EXPECT_EQ(dir.entries(), (Names{"games", "kelbo.dat", "music.DAT"}));
  }
}

// The whole number at `at` in `text`, moving `at` past it; -1 for none.
int number_at(const std::string& text, std::size_t& at) {
  int value = -1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = std::max(value, 0) * 10 + (text[at] - '0');
  }
  return value;
}

// Whether `text` is a progress line of a run of seven tracks, its figures
// in range: "3 of 7 tracks, 42% of the audio, 2049.4x real time".
bool is_progress_text(const std::string& text) {
  std::size_t at = 0;
  const auto literal = [&](std::string_view expected) {
    const bool found = text.compare(at, expected.size(), expected) == 0;
    at += expected.size();
    return found;
  };
  const int tracks_done = number_at(text, at);
  if (tracks_done < 0 || tracks_done > 7 || !literal(" of 7 tracks, ")) {
    return false;
  }
  const int percent = number_at(text, at);
  if (percent < 0 || percent > 100 || !literal("% of the audio, ")) {
    return false;
  }
  return number_at(text, at) >= 0 && literal(".") && number_at(text, at) >= 0 &&
         literal("x real time") && at == text.size();
}

TEST(FirstUse, ProgressIsDrawnOnATerminalAndErasedAtTheEnd) {
  // Every track on one worker, with the line's quiet start set to
  // nothing, so that even a short run shows it.
  const std::vector<std::string> arguments = {"1", "--jobs=1"};
  const std::string transcript =
      "track=0-7 , repeat=1 , fade=0 , fade pattern=0\n"
      "Create vesk_01.wav ...\nCreate vesk_02.wav ...\nCreate vesk_03.wav ...\n"
      "Create vesk_04.wav ...\nCreate vesk_05.wav ...\nCreate vesk_06.wav ...\n"
      "Create vesk_07.wav ...\n";
  struct Case {
    const char* name;
    bool terminal;
    bool quiet;
    bool progress;
  } const cases[] = {
      {"a terminal", true, false, true},
      {"a terminal, quiet", true, true, false},
      {"a file", false, false, false},
  };
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {0, 1, 2, 3, 4, 5, 6});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> run_arguments = arguments;
    if (c.quiet) {
      run_arguments.emplace_back("--quiet");
    }
    const ToolRun run =
        run_tool(dir.path(), run_arguments,
                 {.environment = {"KELBO2WAV_PROGRESS_DELAY=0"}, .stderr_terminal = c.terminal});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, c.quiet ? "" : transcript);
    // Each drawing goes back to the line's start and writes the text, with
    // spaces over what a longer line left; an erasure is spaces and a
    // return. Nothing else is written.
    int lines = 0;
    std::size_t at = 0;
    while (at < run.err.size()) {
      ASSERT_EQ(run.err[at], '\r') << run.err;
      const std::size_t end = std::min(run.err.find('\r', at + 1), run.err.size());
      const std::string segment = run.err.substr(at + 1, end - at - 1);
      const std::string text = segment.substr(0, segment.find_last_not_of(' ') + 1);
      if (!text.empty()) {
        EXPECT_TRUE(is_progress_text(text)) << text;
        ++lines;
      }
      at = end;
    }
    EXPECT_EQ(lines > 0, c.progress) << run.err;
    if (c.progress) {
      const std::size_t last_drawn = run.err.rfind('\r', run.err.size() - 2);
      EXPECT_TRUE(run.err.ends_with("\r") &&
                  run.err.find_first_not_of(' ', last_drawn + 1) == run.err.size() - 1)
          << "the line is erased at the end";
    }
  }
}

TEST(FirstUse, OutputDirectoryIsCreatedWithItsParents) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  const ToolRun run = run_tool(dir.path(), {"1", "T7", "--output-dir=new/sub"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(fs::file_size(dir / "new" / "sub" / "vesk_07.wav"), 44U + 12'418'048U);
  const mode_t mask = umask(0);
  umask(mask);
  for (const char* made : {"new", "new/sub"}) {
    SCOPED_TRACE(made);
    EXPECT_EQ(fs::status(dir / made).permissions(), fs::perms(0777 & ~mask));
  }
}

TEST(FirstUse, AnOutputDirectoryThatCannotBeCreatedIsOneLine) {
  struct Case {
    const char* name;
    const char* output_dir;
    const char* err;
  } const cases[] = {
      {"under a file", "kelbo.dat/out",
       "kelbo2wav: cannot create output directory kelbo.dat/out: Not a directory\n"},
      {"in a directory that may not be written", "locked/out",
       "kelbo2wav: cannot create output directory locked/out: Permission denied\n"},
  };
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  fs::create_directory(dir / "locked");
  fs::permissions(dir / "locked", fs::perms(0555));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(dir.path(), {"T7", std::string("--output-dir=") + c.output_dir},
                                 {.unprivileged = true});
    EXPECT_EQ(transcript(run),
              (Transcript{"track=7-7 , repeat=2 , fade=0 , fade pattern=0\n", c.err, 1}));
    EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "locked"}));
    EXPECT_TRUE(fs::is_empty(dir / "locked"));
  }
  fs::permissions(dir / "locked", fs::perms::owner_all);
}

// Reads `byte_count` bytes from `descriptor`, or fewer where it ends.
std::string read_exactly(int descriptor, std::size_t byte_count) {
  std::string bytes(byte_count, '\0');
  std::size_t done = 0;
  while (done < byte_count) {
    const ssize_t got = read(descriptor, bytes.data() + done, byte_count - done);
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

TEST(FirstUse, EndlessStreamPlaysTheLoopUntilTheReaderGoes) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {2});
  // The plan of three passes holds the intro, then the loop body three
  // times: the stream's first two seams and five seconds past the second.
  RenderSettings three_passes;
  three_passes.passes = 3;
  const TrackPlan plan = plan_track(2, three_passes);
  std::string expected_audio;
  std::ifstream archive(dir / "kelbo.dat", std::ios::binary);
  for (const Span& span : plan.spans()) {
    std::string bytes(static_cast<std::size_t>(span.byte_count()), '\0');
    archive.seekg(span.from_byte);
    archive.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    expected_audio += bytes;
  }
  constexpr int64_t k_past_seam_frames = int64_t{5} * 44'100;
  const auto audio_bytes =
      static_cast<std::size_t>((plan.intro_frames + 2 * plan.loop_frames + k_past_seam_frames) * 4);
  ASSERT_LT(audio_bytes, expected_audio.size());
  expected_audio.resize(audio_bytes);

  struct Case {
    const char* name;
    bool quiet;
    const char* err;
  } const cases[] = {
      {"with its messages", false,
       "track=3-3 , repeat=endless , fade=0 , fade pattern=0\nCreate - ...\n"},
      {"quiet", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"T3", "--endless", "--output=-"};
    if (c.quiet) {
      arguments.emplace_back("-q");
    }
    Spawned spawned =
        spawn_tool(dir.path(), arguments, {.stdout_kind = ToolLimits::Stdout::stalled_pipe});
    const std::string header = read_exactly(spawned.stalled_reader, 44);
    // RIFF and data sizes unknown: the largest value, as on a pipe.
    EXPECT_EQ(header.substr(0, 12), std::string("RIFF\xff\xff\xff\xffWAVE", 12));
    EXPECT_EQ(header.substr(36, 8), std::string("data\xff\xff\xff\xff", 8));
    const std::string audio = read_exactly(spawned.stalled_reader, audio_bytes);
    EXPECT_EQ(audio.size(), audio_bytes);
    EXPECT_TRUE(audio == expected_audio);
    // The reader goes away: the stream ends, quietly and as it should.
    close(spawned.stalled_reader);
    spawned.stalled_reader = -1;
    const ToolRun run = finish_tool(spawned);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.term_signal, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(dir.entries(), Names{"kelbo.dat"});
  }
}

}  // namespace
}  // namespace kelbo::test

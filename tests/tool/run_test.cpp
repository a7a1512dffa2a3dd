// End-to-end runs of the built tool in temporary directories: what it prints,
// its exit status, and the files it leaves.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "extract/plan/track_table.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Output size with the default two passes and no fade.
std::uintmax_t default_file_bytes(int track_index) {
  // The index counts from zero: 0 is track 1.
  const TrackEntry& t = k_track_table[static_cast<std::size_t>(track_index)];
  // The first pass runs from the intro to the end, the second only over the loop body. For track 1
  // that is 12,542,976 + 11,668,224 bytes, and 24,211,244 with the 44-byte header.
  return 44U + static_cast<std::uintmax_t>((t.end - t.offset) + (t.end - t.loop));
}

// These refusals go to standard output and leave standard error empty, with exit status 2. The
// checks run in a fixed order (repeat, fade, pattern, track) and stop at the first failure, which
// the row with four bad settings pins down.
TEST(Run, RejectsBadSettingsBeforeTouchingAnyFile) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // The large value is chosen with care: 4294967299 is 2^32 + 3, so wrapping to 32 bits would
    // turn it into a valid repeat of 3. Likewise " T3" starts with a space, not with T, and so
    // counts as a repeat that reads as 0.
    const char* out;
  } const cases[] = {
      {"repeat 0", {"0"}, "repeat must be 1-10\n"},
      {"repeat x", {"x"}, "repeat must be 1-10\n"},
      {"empty argument", {""}, "repeat must be 1-10\n"},
      {"repeat 11", {"11"}, "repeat must be 1-10\n"},
      {"saturated, not wrapped", {"4294967299"}, "repeat must be 1-10\n"},
      {"leading space", {" T3"}, "repeat must be 1-10\n"},
      {"first failure only", {"0", "f99", "p9", "T9"}, "repeat must be 1-10\n"},
      {"fade 31", {"f31"}, "fade must be 0-30\n"},
      {"fade -31", {"F31"}, "fade must be 0-30\n"},
      {"negated INT32_MIN", {"F-2147483648"}, "fade must be 0-30\n"},
      {"pattern 4", {"p4"}, "fade pattern must be 0-3\n"},
      {"track 8", {"T8"}, "track number must be 1-7\n"},
      {"track -1", {"T-1"}, "track number must be 1-7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;  // no archive: settings are checked before it is opened
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(transcript(run), (Transcript{c.out, "", 2}));
    EXPECT_EQ(dir.entries(), Names{});
  }
}

// Unlike the plain settings, a bad option is reported on standard error, and standard output stays
// empty. The rows check the form of the message and the exit status, not its wording.
TEST(Run, RejectsBadEncoderOptionsInOneLine) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  } const cases[] = {
      {"quality above 10", {"--format=ogg", "--quality=11"}},
      {"quality not a number", {"--format=ogg", "--quality=high"}},
      {"quality with WAV", {"--quality=4"}},
      {"bit rate below 6", {"--format=opus", "--bitrate=5"}},
      {"bit rate with FLAC", {"--format=flac", "--bitrate=96"}},
      {"an unknown tag style", {"--format=flac", "--loop-tags=loopend"}},
      {"split with a fade", {"--split", "f3"}},
      // Tags the tool writes itself: a player would take the last of two.
      {"the tool's own tags",
       {"--format=flac", "--loop-points", "--replay-gain", "--tag=LOOPSTART=0",
        "--tag=LOOPLENGTH=99", "--tag=REPLAYGAIN_TRACK_GAIN=+9.00 dB", "--tag=R128_TRACK_GAIN=0"}},
      {"a key with a tilde", {"--format=flac", "--tag=A~B=x"}},
      {"a track below 1", {"--format=flac", "--tag=-1:A=x"}},
      {"no track before the colon", {"--format=flac", "--tag=:A=x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // A readable archive is in place, so a run that accepted the option would get as far as
    // writing a file, and the entries would show it.
    write_position_archive(dir / "kelbo.dat", {0});
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("kelbo2wav: ")) << run.err;
    // One line even for the row that passes four forbidden tags at once.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(dir.entries(), Names{"kelbo.dat"});
  }
}

// Expected texts have a doubled backslash, so they hold the visible characters \x1b and not the
// escape byte itself. Both streams are covered: the archive's name is quoted on standard output as
// well as on standard error.
TEST(Run, ControlBytesOfQuotedInputReachNoTerminal) {
  // A title set by OSC 0 and BEL, a screen cleared by CSI 2J: shown escaped.
  struct Case {
    const char* name;
    // Passed to the tool with the real control bytes in them: 0x1b in both rows, and 0x07 (\a) in
    // the first.
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int exit_code;
  } const cases[] = {
      {"a tag's key",
       {"--tag=\x1b]0;pwned\a=x"},
       "",
       "kelbo2wav: --tag=\\x1b]0;pwned\\x07=x: a key is printable ASCII from space to '}' "
       "without '='; try 'kelbo2wav --help'\n",
       2},
      {"the archive's name",
       {"T1", "--archive=k\x1b[2J.dat"},
       "track=1-1 , repeat=2 , fade=0 , fade pattern=0\nk\\x1b[2J.dat not found.",
       "kelbo2wav: cannot open k\\x1b[2J.dat: No such file or directory\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(transcript(run), (Transcript{c.out, c.err, c.exit_code}));
    EXPECT_EQ(dir.entries(), Names{});
  }
}

// The summary is printed in every row, because the settings are valid and the archive is opened
// after them. What cannot be opened as a file is also called "not found" on standard output; the
// FIFO and the device get their reason on standard error alone.
TEST(Run, ReportsAnArchiveThatCannotBeOpened) {
  const std::string summary = "track=0-7 , repeat=2 , fade=5 , fade pattern=0\n";
  struct Case {
    const char* name;
    // A plain function pointer is enough, since the lambdas capture nothing. They return void,
    // which the ASSERT macros inside them require.
    void (*make)(const fs::path&);  // makes kelbo.dat, or null
    const char* archive;            // --archive, or null for kelbo.dat
    std::string out;
    const char* err;
  } const cases[] = {
      {"missing", nullptr, nullptr, summary + "kelbo.dat not found.",
       "kelbo2wav: cannot open kelbo.dat: No such file or directory\n"},
      {"a directory", [](const fs::path& path) { fs::create_directory(path); }, nullptr,
       summary + "kelbo.dat not found.", "kelbo2wav: cannot open kelbo.dat: Is a directory\n"},
      // Nobody writes it: opening it must not wait for a writer.
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, nullptr,
       summary, "kelbo2wav: cannot open kelbo.dat: Not a regular file\n"},
      // Endless: it would fill the disk.
      {"a device", nullptr, "/dev/zero", summary,
       "kelbo2wav: cannot open /dev/zero: Not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    if (c.make != nullptr) {
      c.make(dir / "kelbo.dat");
    }
    // The fade of 5 shows up in the expected summary; the track and repeat values there are the
    // defaults.
    std::vector<std::string> arguments = {"f5"};
    if (c.archive != nullptr) {
      arguments.push_back(std::string("--archive=") + c.archive);
    }
    const ToolRun run = run_tool(dir.path(), arguments);
    EXPECT_EQ(transcript(run), (Transcript{c.out, c.err, 1}));
    // What the row put in place is still there under its name, and no output file has joined it.
    EXPECT_EQ(dir.entries(), c.make != nullptr ? Names{"kelbo.dat"} : Names{});
  }
}

// --list only looks at the archive, but a FIFO nobody writes must not hang it either.
TEST(Run, ListingDoesNotWaitForAFifo) {
  const TempDir dir;
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here, so a tool that opened it that way would not come back.
  ASSERT_EQ(mkfifo((dir / "kelbo.dat").c_str(), 0600), 0);
  const ToolRun run = run_tool(dir.path(), {"T1", "--list"});
  EXPECT_TRUE(run.out.ends_with("archive: kelbo.dat cannot be read: Not a regular file\n"))
      << run.out;
  EXPECT_EQ(run.exit_code, 1);
}

// Track 0 is within the accepted range but selects nothing: the run prints its summary, writes no
// file and succeeds. A bare "T" has no digits after it, reads as 0 and ends the same way.
TEST(Run, SelectsTracksAndPrintsTheSummary) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {2});
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
    Names files;
  } const cases[] = {
      {"no track", {"T0"}, "track=0-0 , repeat=2 , fade=0 , fade pattern=0\n", {}},
      {"T alone", {"F5", "P3", "T"}, "track=0-0 , repeat=2 , fade=-5 , fade pattern=3\n", {}},
      {"one track",
       {"T3"},
       "track=3-3 , repeat=2 , fade=0 , fade pattern=0\nCreate vesk_03.wav ...\n",
       {"vesk_03.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(transcript(run), (Transcript{c.out, "", 0}));
    Names expected = c.files;
    // The expected names are in alphabetical order, and "kelbo.dat" sorts before each "vesk_"
    // name, so it goes in front.
    expected.insert(expected.begin(), "kelbo.dat");
    EXPECT_EQ(dir.entries(), expected);
    // The rows share a directory, so each removes its files to leave the archive alone for the
    // next.
    for (const std::string& file : c.files) {
      fs::remove(dir / file);
    }
  }
}

// The file is opened with libsndfile, so a header that merely agreed with the tool's own idea of
// the format would not be enough.
TEST(Run, WritesFilesARealWavReaderAccepts) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  ASSERT_EQ(run_tool(dir.path(), {"3", "F7", "p2", "T7"}).exit_code, 0);

  SF_INFO info{};
  SNDFILE* file = sf_open((dir / "vesk_07.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.samplerate, 44'100);
  // Intro + three loop bodies + seven seconds, in frames.
  const TrackEntry& t = k_track_table[6];
  // The first term holds the intro and one loop body, the second the two further bodies. For track
  // 7 this is 3,104,512 + 5,832,960 = 8,937,472 frames, plus 308,700 for seven seconds.
  EXPECT_EQ(info.frames, ((t.end - t.offset) + 2 * (t.end - t.loop)) / 4 + 7 * 44'100);
  // The first frame is the track's first archive frame.
  short first[2] = {};
  EXPECT_EQ(sf_readf_short(file, first, 1), 1);
  // Each frame of the test archive carries its own position, the low 16 bits in the left channel
  // and the high 16 in the right. Track 7 starts at byte 36,306,960, frame 9,076,740 = 138 *
  // 65,536 + 32,772, so the right sample is 138 and the left, read as a signed 16-bit value, is
  // -32,764. A start that is off by one frame fails.
  EXPECT_EQ(first[0], static_cast<short>((t.offset / 4) & 0xFFFF));
  EXPECT_EQ(first[1], static_cast<short>((t.offset / 4) >> 16));
  sf_close(file);
}

// WAV keeps the tags its INFO chunk has fields for and says, once per key,
// which it leaves out.
TEST(Run, WavLeavesOutATagItsInfoChunkHasNoFieldForWithANote) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {1});
  // The key MOOD comes twice, once for all tracks and once for track 2, yet the note below names
  // it once. "Artist" in mixed case is still matched to its field.
  const ToolRun run = run_tool(
      dir.path(), {"-q", "T2", "1", "--tag=Artist=Someone", "--tag=MOOD=calm", "--tag=2:MOOD=x"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err,
            "kelbo2wav: WAV's INFO chunk has no field for MOOD (it has TITLE, ARTIST, ALBUM, DATE, "
            "GENRE and COMMENT): it is left out\n");
  SF_INFO info{};
  SNDFILE* file = sf_open((dir / "vesk_02.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  // The string belongs to the open file, so it has to be compared before sf_close. A null result
  // means the tag is absent and is turned into an empty string, which then fails the comparison.
  const char* artist = sf_get_string(file, SF_STR_ARTIST);
  EXPECT_STREQ(artist == nullptr ? "" : artist, "Someone");
  sf_close(file);
}

TEST(Run, ExtractsAllSevenTracksByDefault) {
  const TempDir dir;
  // Adds up to 301,235,380 bytes, the total the plan listing gives for the same settings.
  std::uintmax_t needed = 0;
  for (int i = 0; i < k_track_count; ++i) {
    needed += default_file_bytes(i);
  }
  // Asks for 64 MiB more than the output, so that the archive and other users of the disk do not
  // make the run fail for lack of room.
  if (fs::space(dir.path()).available < needed + (64U << 20U)) {
    GTEST_SKIP() << "needs " << needed << " bytes of free disk";
  }
  write_position_archive(dir / "kelbo.dat", {});
  const ToolRun run = run_tool(dir.path(), {});
  // The Create lines are expected in track order, whatever order the files are finished in.
  EXPECT_EQ(run.out,
            "track=0-7 , repeat=2 , fade=0 , fade pattern=0\n"
            "Create vesk_01.wav ...\nCreate vesk_02.wav ...\nCreate vesk_03.wav ...\n"
            "Create vesk_04.wav ...\nCreate vesk_05.wav ...\nCreate vesk_06.wav ...\n"
            "Create vesk_07.wav ...\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "vesk_01.wav", "vesk_02.wav", "vesk_03.wav",
                                  "vesk_04.wav", "vesk_05.wav", "vesk_06.wav", "vesk_07.wav"}));
  // A literal number next to the computed sizes below: those come from the same track table the
  // tool includes, so an error in the table alone would not show there.
  EXPECT_EQ(fs::file_size(dir / "vesk_01.wav"), 24'211'244U);
  for (int i = 0; i < k_track_count; ++i) {
    EXPECT_EQ(fs::file_size(dir / std::string(k_output_names[static_cast<std::size_t>(i)])),
              default_file_bytes(i));
  }
}

// A short archive gives exit status 1 in every row. What differs is the file: without an earlier
// one the padded output is better than nothing, but an earlier one may be complete and is left
// alone.
TEST(Run, ShortArchiveNeverReplacesAnEarlierFile) {
  // Track 7 starts at 36306960; the archive ends one second into it.
  const TrackEntry& t = k_track_table[6];
  // One second is 44,100 frames of 4 bytes, 176,400 bytes. Track 7 has 12,418,048 bytes, so
  // 12,241,648 are missing.
  const int64_t missing = t.end - (t.offset + 176'400);
  const std::vector<std::byte> earlier = {std::byte{'o'}, std::byte{'l'}, std::byte{'d'}};
  struct Case {
    const char* name;
    bool earlier_file;
    const char* format;
    std::string err;
  } const cases[] = {
      {"no earlier file: the padded file is written", false, "wav",
       "kelbo2wav: vesk_07.wav: kelbo.dat ended early; " + std::to_string(missing) +
           " bytes of audio were missing and written as silence\n"},
      {"an earlier file is kept", true, "wav",
       "kelbo2wav: vesk_07.wav: kelbo.dat ended early; " + std::to_string(missing) +
           " bytes of audio were missing, so the earlier vesk_07.wav was kept as it was\n"},
      {"FLAC, no earlier file", false, "flac",
       "kelbo2wav: vesk_07.flac: kelbo.dat ended early; " + std::to_string(missing) +
           " bytes of audio were missing and written as silence\n"},
      {"FLAC, an earlier file is kept", true, "flac",
       "kelbo2wav: vesk_07.flac: kelbo.dat ended early; " + std::to_string(missing) +
           " bytes of audio were missing, so the earlier vesk_07.flac was kept as it was\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // The last argument is the archive's size, which ends it exactly one second after the start of
    // track 7.
    write_position_archive(dir / "kelbo.dat", {6}, t.offset + 176'400);
    const std::string name = std::string("vesk_07.") + c.format;
    if (c.earlier_file) {
      write_bytes(dir / name, earlier);
    }
    const ToolRun run = run_tool(dir.path(), {"1", "T7", std::string("--format=") + c.format});
    EXPECT_EQ(
        transcript(run),
        (Transcript{"track=7-7 , repeat=1 , fade=0 , fade pattern=0\nCreate " + name + " ...\n",
                    c.err, 1}));
    // The same entries with or without an earlier file, so no temporary file is left when the new
    // output is given up.
    EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", name}));
    if (c.earlier_file) {
      EXPECT_EQ(read_bytes(dir / name), earlier);
    } else if (std::string_view(c.format) == "wav") {
      // The padded file has its full length of 12,418,092 bytes, not just the second that was
      // read. A FLAC file's size depends on how well it compresses, so it is not checked.
      EXPECT_EQ(fs::file_size(dir / name), 44U + static_cast<std::uintmax_t>(t.end - t.offset));
    }
  }
}

// Each directory is tried with a real run and with --list, and both must give the same single
// line. Standard output is empty, so the directory is judged before the summary is printed.
TEST(Run, OutputDirectoryThatCannotBeUsedIsOneLine) {
  struct Case {
    const char* name;
    std::string output_dir;
    std::string err;
  } const cases[] = {
      {"a regular file", "kelbo.dat", "kelbo2wav: output directory kelbo.dat is not a directory\n"},
      {"a symlink loop", "loop",
       "kelbo2wav: output directory loop: Too many levels of symbolic links\n"},
      {"a name too long", std::string(5000, 'd'),
       "kelbo2wav: output directory " + std::string(5000, 'd') + ": File name too long\n"},
      {"inside a directory that cannot be searched", "closed/out",
       "kelbo2wav: output directory closed/out: Permission denied\n"},
  };
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {});
  // The link points to its own name, so following it never reaches a directory and the system
  // gives up with ELOOP.
  fs::create_symlink("loop", dir / "loop");
  fs::create_directories(dir / "closed" / "out");
  // Reading and writing stay allowed but the search permission is gone, so nothing below "closed"
  // can be reached, although "closed/out" exists.
  fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_write);
  for (const Case& c : cases) {
    for (const char* action : {"--output-dir", "--list"}) {
      SCOPED_TRACE(std::string(c.name) + " " + action);
      std::vector<std::string> arguments = {"T7", "--output-dir=" + c.output_dir};
      // "--output-dir" in the loop is just a label for the run without --list; the option itself
      // is in every argument list.
      if (std::string_view(action) == "--list") {
        arguments.emplace_back("--list");
      }
      // Root is not held back by directory permissions, so the last row needs a run without
      // privileges.
      const ToolRun run = run_tool(dir.path(), arguments, {.unprivileged = true});
      EXPECT_EQ(transcript(run), (Transcript{"", c.err, 1}));
      EXPECT_EQ(dir.entries(), (Names{"closed", "kelbo.dat", "loop"}));
    }
  }
  // Gives back the search permission, without which an ordinary user could not delete what is
  // inside when the temporary directory is cleared.
  fs::permissions(dir / "closed", fs::perms::owner_all);
}

// The loss of standard output is reported once although there are several lines to print, and it
// makes the exit status 1 even when the file itself was written.
TEST(Run, BrokenStandardOutputIsSaidOnceAndTheRunGoesOn) {
  struct Case {
    const char* name;
    // Without a value there is no limit. With 1 MiB, the 12,418,092 bytes of track 7 cannot be
    // written.
    std::optional<uint64_t> file_size_bytes;
    std::string err;
    Names files;
  } const cases[] = {
      {"the files are still written",
       std::nullopt,
       "kelbo2wav: cannot write to standard output: Broken pipe\n",
       {"kelbo.dat", "vesk_01.wav", "vesk_07.wav"}},
      {"and a failing write is still reported",
       1U << 20U,
       "kelbo2wav: cannot write to standard output: Broken pipe\n"
       "kelbo2wav: cannot write vesk_07.wav: File too large; vesk_07.wav was not written\n",
       {"kelbo.dat", "vesk_01.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {});
    // A small file that fits the size limit, then a large one that does not.
    ASSERT_EQ(run_tool(dir.path(), {"1", "T1", "f5"}).exit_code, 0);
    // The second run selects track 7 only, so this file, cut to 1000 bytes, is simply an existing
    // neighbour that has to be in the directory afterwards in both rows.
    fs::resize_file(dir / "vesk_01.wav", 1000);
    ToolLimits limits;
    limits.file_size_bytes = c.file_size_bytes;
    limits.stdout_kind = ToolLimits::Stdout::broken_pipe;
    const ToolRun run = run_tool(dir.path(), {"1", "T7"}, limits);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 1);
    // The process ended by itself: neither SIGPIPE from the broken pipe nor SIGXFSZ from the size
    // limit, whose default actions end a process, did so.
    EXPECT_EQ(run.term_signal, 0);
    EXPECT_EQ(dir.entries(), c.files);
  }
}

TEST(Run, ClosedStandardStreamsNeverGoIntoTheFiles) {
  // Started without standard input and output, the tool must not let the
  // files it opens take those descriptor numbers: its messages would go
  // into them. Seven tracks on seven workers open their files while the
  // Create lines are written.
  struct Case {
    const char* name;
    bool without_null_device;
  } const cases[] = {
      {"the null device fills them", false},
      // A private /dev without it: something else must take the numbers.
      {"no null device to open", true},
  };
  // A run with ordinary streams gives the files to compare with. It uses the default number of
  // workers, so the comparison also shows that --jobs=7 does not change the content.
  const TempDir reference;
  write_position_archive(reference / "kelbo.dat", {});
  ASSERT_EQ(run_tool(reference.path(), {"1"}).exit_code, 0);
  // Collects the rows this system cannot run, so that one of them does not take the others with
  // it.
  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.without_null_device) {
      // The row needs a mount namespace, which not every system grants; the reason is kept and the
      // loop goes on.
      if (const std::string why = private_dev_unavailable(); !why.empty()) {
        skipped.add(c.name, "a private /dev needs a mount namespace: " + why);
        continue;
      }
    }
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {});
    const ToolRun run = run_tool(
        dir.path(), {"1", "--jobs=7"},
        {.stdout_kind = ToolLimits::Stdout::closed, .without_null_device = c.without_null_device});
    // Standard error is still open, so the failure of standard output can be reported there.
    EXPECT_EQ(run.err, "kelbo2wav: cannot write to standard output: Bad file descriptor\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(dir.entries(), reference.entries());
    for (const std::string_view name : k_output_names) {
      SCOPED_TRACE(name);
      // Comparing all bytes finds a message that overwrote part of a file as well as one that was
      // added to it.
      EXPECT_TRUE(read_bytes(dir / std::string(name)) == read_bytes(reference / std::string(name)));
    }
  }
  // Skipping ends the test function, so it waits until the rows that can run have been checked.
  if (skipped.any()) {
    GTEST_SKIP() << skipped.text();
  }
}

// The "not found." message has no line break of its own. When both streams end up in the same
// place, the error would continue on that line, so a break is expected between them; when they are
// separate files, as in the other tests, there is none.
TEST(Run, MissingArchiveEndsItsLineWhereTheStreamsMeet) {
  struct Case {
    const char* name;
    // Decides where the expected text is found. With one file for both streams everything is in
    // `out`, in the order it was written, and `err` is empty.
    ToolLimits::Stdout stdout_kind;
    const char* out;
    const char* err;
  } const cases[] = {
      // The terminal turns each line break into a carriage return and a line feed.
      {"a terminal", ToolLimits::Stdout::terminal,
       "track=7-7 , repeat=2 , fade=0 , fade pattern=0\r\nkelbo.dat not found.\r\n",
       "kelbo2wav: cannot open kelbo.dat: No such file or directory\n"},
      // >log 2>&1: the line is ended on standard error.
      {"one file for both", ToolLimits::Stdout::with_error,
       "track=7-7 , repeat=2 , fade=0 , fade pattern=0\nkelbo.dat not found.\n"
       "kelbo2wav: cannot open kelbo.dat: No such file or directory\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    const ToolRun run = run_tool(dir.path(), {"T7"}, {.stdout_kind = c.stdout_kind});
    EXPECT_EQ(transcript(run), (Transcript{c.out, c.err, 1}));
  }
}

// An output is put in place by replacing whatever has its name, so the tool has to look at what is
// there first. The rows with links are about what the name leads to: the archive itself, or a file
// that is already open.
TEST(Run, OutputNameTakenByWhatIsNotAFileIsAnError) {
  struct Case {
    const char* name;
    void (*make)(const fs::path&);
    const char* reason;
    // The type of the name itself after the run, links not followed.
    fs::file_type kept;
  } const cases[] = {
      {"a directory", [](const fs::path& path) { fs::create_directory(path); }, "Is a directory",
       fs::file_type::directory},
      // Replacing a FIFO (or a device) with a regular file would destroy it.
      {"a FIFO", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
       "Not a regular file", fs::file_type::fifo},
      // It would replace whatever standard output is open on (here, the
      // transcript file).
      {"a link to standard output",
       [](const fs::path& path) { fs::create_symlink("/dev/stdout", path); },
       "Is a link to an open file, not a path", fs::file_type::symlink},
      {"a link to the archive", [](const fs::path& path) { fs::create_symlink("kelbo.dat", path); },
       "Is the archive being read", fs::file_type::symlink},
      {"another name of the archive",
       [](const fs::path& path) { fs::create_hard_link(path.parent_path() / "kelbo.dat", path); },
       "Is the archive being read", fs::file_type::regular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {});
    // Taken before the run. In the last two rows the output name leads to the archive, and writing
    // through it would change this size.
    const std::uintmax_t archive_bytes = fs::file_size(dir / "kelbo.dat");
    // Called after the archive exists, because the hard link in the last row cannot be made
    // without it.
    c.make(dir / "vesk_07.wav");
    const ToolRun run = run_tool(dir.path(), {"1", "T7"});
    EXPECT_EQ(fs::file_size(dir / "kelbo.dat"), archive_bytes);
    EXPECT_EQ(run.out, "track=7-7 , repeat=1 , fade=0 , fade pattern=0\nCreate vesk_07.wav ...\n");
    EXPECT_EQ(run.err, std::string("kelbo2wav: cannot replace vesk_07.wav: ") + c.reason +
                           "; vesk_07.wav was not written\n");
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "vesk_07.wav"}));
    // symlink_status looks at the link and not at its target; a plain status would report the
    // archive's type for a link that survived and for a regular file that replaced it alike.
    EXPECT_EQ(fs::symlink_status(dir / "vesk_07.wav").type(), c.kept);
  }
}

// Every track fails on its own and the run goes on to the next: seven Create lines and seven
// errors are expected. Even the smallest output, track 7 with 12,418,092 bytes, is well over the
// limit.
TEST(Run, FailedWriteKeepsTheEarlierFileAndGoesOn) {
  struct Case {
    const char* name;
    bool file_size_signal_default;
  } const cases[] = {
      {"SIGXFSZ ignored by the parent", false},
      // As after `ulimit -f`: the signal would end the run unannounced.
      {"SIGXFSZ at its default action", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {});
    const std::vector<std::byte> earlier = {std::byte{'o'}, std::byte{'l'}, std::byte{'d'}};
    write_bytes(dir / "vesk_01.wav", earlier);
    // A file-size limit of 1 MiB makes every write past it fail with EFBIG.
    const ToolRun limited = run_tool(
        dir.path(), {"1"},
        {.file_size_bytes = 1U << 20U, .file_size_signal_default = c.file_size_signal_default});
    EXPECT_EQ(limited.exit_code, 1);
    // With the signal at its default action the process would end at the first write past the
    // limit, and the later tracks would not be tried.
    EXPECT_EQ(limited.term_signal, 0);
    std::string expected_out = "track=0-7 , repeat=1 , fade=0 , fade pattern=0\n";
    std::string expected_err;
    for (const std::string_view name : k_output_names) {
      expected_out += "Create " + std::string(name) + " ...\n";
      expected_err += "kelbo2wav: cannot write " + std::string(name) + ": File too large; " +
                      std::string(name) + " was not written\n";
    }
    EXPECT_EQ(limited.out, expected_out);
    EXPECT_EQ(limited.err, expected_err);
    EXPECT_EQ(read_bytes(dir / "vesk_01.wav"), earlier);
    // Only the earlier file of track 1 is there; the other six failed outputs leave neither a part
    // nor a temporary file.
    EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "vesk_01.wav"}));
  }
}

// Waits until the spawned tool has printed `text` on standard output.
void wait_for_output(const Spawned& spawned, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Opened anew in each round, so that each look reads the file from the start with whatever the
    // tool has added since.
    std::ifstream out(spawned.out_path);
    const std::string so_far((std::istreambuf_iterator<char>(out)), {});
    if (so_far.find(text) != std::string::npos) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every entry besides the archive is a complete output file: for WAV, of
// `passes` passes and an extension of `extension_seconds`; for FLAC, one
// whose name is right (its content is checked by the FLAC tests).
void expect_only_complete_files(const TempDir& dir, int32_t passes, int32_t extension_seconds) {
  for (const std::string& name : dir.entries()) {
    if (name == "kelbo.dat") {
      continue;
    }
    SCOPED_TRACE(name);
    // Has to stop the check of a wrong name, because the digit at index 6 is used below to pick
    // the table entry.
    ASSERT_TRUE(name.starts_with("vesk_0") && (name.ends_with(".wav") || name.ends_with(".flac")));
    if (name.ends_with(".flac")) {
      continue;
    }
    // In "vesk_07.wav" the character at index 6 is '7', which gives index 6 of the table.
    const TrackEntry& t = k_track_table[static_cast<std::size_t>(name[6] - '1')];
    // The intro is counted once, in the first term; the other passes add a loop body each. Track 1
    // with 10 passes and 30 seconds has 12,542,976 + 105,014,016 + 5,292,000 bytes, 122,849,036
    // with the header.
    EXPECT_EQ(
        fs::file_size(dir / name),
        44U + static_cast<std::uintmax_t>((t.end - t.offset) + (passes - 1) * (t.end - t.loop) +
                                          extension_seconds * 176'400));
  }
}

// The tool has to clean up, report the interrupted track, and then still end by the signal itself,
// so that a parent such as a shell sees an interruption and not an ordinary exit.
TEST(Run, TerminatingSignalsRemoveUnfinishedFilesAndEndTheProcess) {
  struct Case {
    const char* name;
    std::vector<int> signals;  // sent one right after the other
    int term_signal;           // 0: any of `signals`
    const char* format;
  } const cases[] = {
      {"Ctrl-C", {SIGINT}, SIGINT, "wav"},
      {"kill", {SIGTERM}, SIGTERM, "wav"},
      {"terminal closed", {SIGHUP}, SIGHUP, "wav"},
      {"quit", {SIGQUIT}, SIGQUIT, "wav"},
      {"a second Ctrl-C during the cleanup", {SIGINT, SIGINT}, SIGINT, "wav"},
      // Sent back to back, both may be pending at once, and which handler
      // then runs first is the system's choice: the run ends by that one.
      {"a different second signal", {SIGTERM, SIGHUP}, 0, "wav"},
      {"Ctrl-C while encoding FLAC", {SIGINT}, SIGINT, "flac"},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Affects the rows with two signals; the others run under the sanitizer as well.
    if (c.signals.size() > 1 && k_thread_sanitized) {
      skipped.add(c.name, "ThreadSanitizer defers signals and may deliver them in either order");
      continue;
    }
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {});
    // Ten passes and a 30-second extension of every track, one at a time:
    // long enough to be caught part-way.
    const Spawned spawned =
        spawn_tool(dir.path(), {"10", "F30", "--jobs=1", std::string("--format=") + c.format});
    // The name is cut before its extension so that it matches WAV and FLAC. Signals sent before
    // this line appears could reach the tool before it has begun a track, and there would be no
    // unfinished file to test.
    wait_for_output(spawned, "Create vesk_01.");
    // Sent without a pause, so that the second one can arrive while the first is being dealt with.
    for (const int signal_number : c.signals) {
      kill(spawned.pid, signal_number);
    }
    const ToolRun run = finish_tool(spawned);
    // A process ended by a signal has no exit status; -1 stands for that, and term_signal names
    // the signal.
    EXPECT_EQ(run.exit_code, -1);
    if (c.term_signal != 0) {
      EXPECT_EQ(run.term_signal, c.term_signal);
    } else {
      EXPECT_NE(std::find(c.signals.begin(), c.signals.end(), run.term_signal), c.signals.end())
          << "ended by signal " << run.term_signal;
    }
    EXPECT_TRUE(run.out.starts_with("track=0-7 , repeat=10 , fade=-30 , fade pattern=0\n"));
    // The track that was caught says so, and is the last one announced.
    const std::size_t last_create = run.out.rfind("Create ");
    ASSERT_NE(last_create, std::string::npos);
    // "Create " has 7 characters, so the name runs from there to the next space: "Create
    // vesk_01.wav ..." gives "vesk_01.wav".
    const std::size_t name_end = run.out.find(' ', last_create + 7);
    const std::string caught = run.out.substr(last_create + 7, name_end - last_create - 7);
    EXPECT_EQ(run.err, "kelbo2wav: interrupted; " + caught + " was not written\n");
    // Tracks finished before the signal may stay, with 10 passes and 30 extra seconds each.
    expect_only_complete_files(dir, 10, 30);
    EXPECT_FALSE(fs::exists(dir / caught));
  }
  if (skipped.any()) {
    GTEST_SKIP() << skipped.text();
  }
}

TEST(Run, ASignalIgnoredAtTheStartStaysIgnored) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {});
  // A parent such as nohup starts a program with SIGHUP ignored and expects it to stay so. If the
  // tool installed its handlers regardless, the signals below would end the run. Ten passes and
  // the extension keep it busy long enough to receive them.
  const Spawned spawned =
      spawn_tool(dir.path(), {"10", "F30", "T6"}, {.ignored_signals = {SIGINT, SIGHUP}});
  wait_for_output(spawned, "Create vesk_06.wav");
  kill(spawned.pid, SIGINT);
  kill(spawned.pid, SIGHUP);
  const ToolRun run = finish_tool(spawned);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "vesk_06.wav"}));
}

// Whether the spawned process ends within `limit` (it is left to reap).
bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    siginfo_t info{};
    // WNOWAIT leaves the ended process unreaped, so finish_tool can still collect its status. With
    // WNOHANG the call also returns 0 when nothing has ended yet and leaves si_pid at 0, hence the
    // comparison with the pid.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Waits until the spawned tool is blocked writing to its stalled pipe: once
// bytes are in the pipe and their count stays the same (a FLAC stream is
// encoded whole first). Returns the bytes in the pipe.
int wait_until_blocked(const Spawned& spawned) {
  int queued_bytes = 0;
  int earlier_bytes = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Needs two equal readings above zero, 200 ms apart: 0, 65536, 65536 ends the loop, while 0, 0
  // does not, as the tool may still be encoding. The start value of -1 cannot equal a count. At
  // the deadline the last reading is returned as it is.
  while ((queued_bytes == 0 || queued_bytes != earlier_bytes) &&
         std::chrono::steady_clock::now() < deadline) {
    earlier_bytes = queued_bytes;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // FIONREAD counts the unread bytes and leaves them in the pipe, so measuring does not let the
    // tool write more. If the call fails, the 0 returned makes the callers' check for a positive
    // count fail.
    if (ioctl(spawned.stalled_reader, FIONREAD, &queued_bytes) != 0) {
      return 0;
    }
  }
  return queued_bytes;
}

TEST(Run, AStreamCutOffMidwaySaysHowMuchWasSent) {
  for (const char* format : {"--format=wav", "--format=flac"}) {
    SCOPED_TRACE(format);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {0});
    // Not const, because the reading end is closed during the test and its descriptor is then set
    // to -1.
    Spawned spawned = spawn_tool(dir.path(), {"T1", "--output=-", format},
                                 {.stdout_kind = ToolLimits::Stdout::stalled_pipe});
    const int queued_bytes = wait_until_blocked(spawned);
    ASSERT_GT(queued_bytes, 0);
    // The reader goes away: everything in the pipe was sent, nothing more.
    close(std::exchange(spawned.stalled_reader, -1));
    const ToolRun run = finish_tool(spawned);
    EXPECT_EQ(run.exit_code, 1);
    // Standard output carries the audio, so the summary and the Create line are on standard error
    // here. Nothing was read from the pipe, so the bytes waiting in it are exactly those the tool
    // managed to send.
    EXPECT_EQ(run.err,
              "track=1-1 , repeat=2 , fade=0 , fade pattern=0\nCreate - ...\n"
              "kelbo2wav: cannot write -: Broken pipe; the stream is incomplete: " +
                  std::to_string(queued_bytes) + " bytes were sent\n");
  }
}

TEST(Run, AStopSignalEndsAStreamThatNobodyReads) {
  for (const char* format : {"--format=wav", "--format=flac"}) {
    SCOPED_TRACE(format);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {0});  // audio that does not compress away
    const Spawned spawned = spawn_tool(dir.path(), {"T1", "--output=-", format},
                                       {.stdout_kind = ToolLimits::Stdout::stalled_pipe});
    // The signal must find the tool inside a blocked write; before that it would test an ordinary
    // interruption.
    const int queued_bytes = wait_until_blocked(spawned);
    ASSERT_GT(queued_bytes, 0);
    kill(spawned.pid, SIGTERM);
    const bool ended = ends_within(spawned.pid, std::chrono::seconds(10));
    // A tool that ignored the signal would stay blocked, and waiting for it in finish_tool would
    // hang. It is killed first, and the failure is recorded afterwards through `ended`.
    if (!ended) {
      kill(spawned.pid, SIGKILL);
    }
    const ToolRun run = finish_tool(spawned);
    EXPECT_TRUE(ended);
    EXPECT_EQ(run.exit_code, -1);
    EXPECT_EQ(run.term_signal, SIGTERM);
    // The message differs from that of a broken pipe: no count of bytes is given for a stream that
    // was interrupted.
    EXPECT_EQ(run.err,
              "track=1-1 , repeat=2 , fade=0 , fade pattern=0\nCreate - ...\n"
              "kelbo2wav: interrupted; - was not written\n");
    EXPECT_EQ(dir.entries(), Names{"kelbo.dat"});
  }
}

TEST(Run, AKilledRunLeavesNoTemporaryFile) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {});
  const Spawned spawned = spawn_tool(dir.path(), {"10", "F30", "--jobs=1"});
  wait_for_output(spawned, "Create vesk_01.wav");
  // SIGKILL cannot be caught, so no cleanup of the tool's own runs. The unfinished output must
  // therefore have no name in the directory while it is being written.
  kill(spawned.pid, SIGKILL);
  const ToolRun run = finish_tool(spawned);
  EXPECT_EQ(run.term_signal, SIGKILL);
  expect_only_complete_files(dir, 10, 30);
}

TEST(Run, ReplacingKeepsPermissionsAndSymbolicLinks) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {});
  const std::vector<std::byte> earlier = {std::byte{'o'}, std::byte{'l'}, std::byte{'d'}};
  write_bytes(dir / "vesk_07.wav", earlier);
  // A mode that differs from the usual 0644 for new files, so a replacement that did not take over
  // the old permissions would show.
  fs::permissions(dir / "vesk_07.wav", fs::perms(0640));
  fs::create_directory(dir / "music");
  write_bytes(dir / "music" / "track6.wav", earlier);
  // The text of the link is relative to the directory it is in, so it leads to music/track6.wav in
  // the same temporary directory.
  fs::create_symlink("music/track6.wav", dir / "vesk_06.wav");

  const ToolRun run = run_tool(dir.path(), {"1", "T7"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(fs::status(dir / "vesk_07.wav").permissions(), fs::perms(0640));
  EXPECT_EQ(fs::file_size(dir / "vesk_07.wav"), 44U + 12'418'048U);

  ASSERT_EQ(run_tool(dir.path(), {"1", "T6"}).exit_code, 0);
  // The link is still a link with the same text, and the new audio is in the file it points to:
  // replacing happens at the target and not at the link.
  EXPECT_TRUE(fs::is_symlink(dir / "vesk_06.wav"));
  EXPECT_EQ(fs::read_symlink(dir / "vesk_06.wav"), "music/track6.wav");
  EXPECT_EQ(fs::file_size(dir / "music" / "track6.wav"), 44U + 29'317'824U);
  EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "music", "vesk_06.wav", "vesk_07.wav"}));
}

// The account nobody (Debian's ids), and an id no account has.
constexpr uid_t k_nobody = 65534;
constexpr uid_t k_no_account = 4321;

TEST(Run, ALinkAnotherUserPlantedInAStickyDirectoryIsNotFollowed) {
  // Giving a file to another user with chown or lchown is reserved for root on the platforms this
  // runs on.
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  struct Case {
    const char* name;
    // The two owners and the user running the tool decide the outcome. A link is followed when it
    // belongs to that user or to the owner of the directory, as the last two rows show. In the
    // third row even root's link is refused, because the directory belongs to neither root nor
    // nobody.
    uid_t link_owner;
    uid_t directory_owner;
    bool unprivileged;  // the tool runs as nobody
    const char* link_text;
    std::string err;  // empty: followed, and the target written
  } const cases[] = {
      {"root runs it; the link is nobody's", k_nobody, 0, false, "../victim/important.wav",
       "kelbo2wav: not writing vesk_01.wav: a symbolic link owned by nobody (uid 65534) in a "
       "sticky world-writable directory, not followed; vesk_01.wav was not written\n"},
      {"a dangling link, nobody's", k_nobody, 0, false, "../victim/new.wav",
       "kelbo2wav: not writing vesk_01.wav: a symbolic link owned by nobody (uid 65534) in a "
       "sticky world-writable directory, not followed; vesk_01.wav was not written\n"},
      {"nobody runs it; the link is root's", 0, k_no_account, true, "../victim/important.wav",
       "kelbo2wav: not writing vesk_01.wav: a symbolic link owned by root (uid 0) in a sticky "
       "world-writable directory, not followed; vesk_01.wav was not written\n"},
      {"the link is the user's own", 0, k_no_account, false, "../victim/important.wav", ""},
      {"the link is the directory owner's", k_no_account, k_no_account, false,
       "../victim/important.wav", ""},
  };
  const std::vector<std::byte> precious = {std::byte{'k'}, std::byte{'e'}, std::byte{'e'},
                                           std::byte{'p'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {0});
    fs::create_directory(dir / "victim");
    write_bytes(dir / "victim" / "important.wav", precious);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chown((dir / "shared").c_str(), c.directory_owner, 0), 0);
    // 01777 is the mode of a shared directory like /tmp: everyone may create names in it, and the
    // sticky bit keeps users from removing each other's.
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_symlink(c.link_text, dir / "shared" / "vesk_01.wav");
    // lchown changes the owner of the link itself; chown would follow it and change the target, or
    // fail for the dangling one.
    ASSERT_EQ(lchown((dir / "shared" / "vesk_01.wav").c_str(), c.link_owner, 0), 0);

    // The tool runs inside the shared directory, so the archive is one level up.
    const ToolRun run = run_tool(dir / "shared", {"1", "T1", "--archive=../kelbo.dat"},
                                 {.unprivileged = c.unprivileged});
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, c.err.empty() ? 0 : 1);
    // The link's text is relative to the shared directory, so joining the two gives the file it
    // leads to.
    const fs::path target = dir / "shared" / c.link_text;
    if (c.err.empty()) {
      EXPECT_EQ(fs::file_size(target),
                44U + static_cast<std::uintmax_t>(k_track_table[0].end - k_track_table[0].offset));
    } else {
      EXPECT_EQ(read_bytes(dir / "victim" / "important.wav"), precious);
      // Matters for the dangling link, where there is no content to compare: following it would
      // have created new.wav here.
      EXPECT_EQ(TempDir::entries_of(dir / "victim"), Names{"important.wav"});
    }
    EXPECT_EQ(TempDir::entries_of(dir / "shared"), Names{"vesk_01.wav"});
  }
}

// A folder on the way to the output is judged as a link at its end is:
// another user's link to a private folder, planted in a sticky shared one,
// is not followed by --output-dir or --output, and nothing is made there.
TEST(Run, AFolderLinkAnotherUserPlantedInAStickyDirectoryIsNotFollowed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "giving a link to another user needs root";
  }
  // The same reason is expected for all three ways to the folder; only the words around it depend
  // on the option.
  const std::string not_followed =
      "a symbolic link owned by nobody (uid 65534) in a sticky world-writable directory, not "
      "followed";
  struct Case {
    std::vector<std::string> arguments;
    std::string err;
  } const cases[] = {
      {{"--output-dir=shared/out"},
       "kelbo2wav: output directory shared/out: " + not_followed + "\n"},
      {{"--output-dir=shared/out/new/folder"},
       "kelbo2wav: output directory shared/out/new/folder: " + not_followed + "\n"},
      {{"--output=shared/out/x.wav"},
       "kelbo2wav: not writing shared/out/x.wav: " + not_followed +
           "; shared/out/x.wav was not written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {0});
    fs::create_directory(dir / "private");
    // Open to its owner alone. The tool runs as root here and could write into it, so nothing but
    // its own check of the link keeps it out.
    ASSERT_EQ(chmod((dir / "private").c_str(), 0700), 0);
    fs::create_directory(dir / "shared");
    ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
    fs::create_directory_symlink("../private", dir / "shared" / "out");
    // The link now belongs to nobody, while the tool's user and the owner of the shared directory
    // are both root, so neither ownership allows following it.
    ASSERT_EQ(lchown((dir / "shared" / "out").c_str(), k_nobody, 0), 0);

    std::vector<std::string> arguments = {"1", "T1", "-q"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = run_tool(dir.path(), arguments);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, 1);
    // Also rules out the folders new/folder, which --output-dir would otherwise make on the far
    // side of the link.
    EXPECT_EQ(TempDir::entries_of(dir / "private"), Names{});
  }
}

// What a killed run can leave, a complete file under a hidden name of the
// tool's own, goes with the next run that writes into its folder.
TEST(Run, TheNextRunRemovesWhatKilledRunsLeft) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Also where the leftovers are put; "." stands for the test directory itself.
    const char* folder;  // from the test directory
    Names after;
  } const cases[] = {
      {"the current directory", {}, ".", Names{"keep", "kelbo.dat", "vesk_01.wav"}},
      {"--output-dir", {"--output-dir=out"}, "out", Names{"keep", "vesk_01.wav"}},
      {"--output", {"--output=out/t1.wav"}, "out", Names{"keep", "t1.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {0});
    const fs::path folder = dir / c.folder;
    fs::create_directories(folder);
    // Two leftovers, one ending in digits and one in letters, so that clearing a single file or
    // one kind of ending is not enough.
    write_bytes(folder / ".kelbo2wav.0123456789", std::vector<std::byte>(100));
    write_bytes(folder / ".kelbo2wav.zzzzzzzzzz", std::vector<std::byte>(100));
    // A file with an unrelated name has to survive the clearing.
    write_bytes(folder / "keep", std::vector<std::byte>(1));

    std::vector<std::string> arguments = {"1", "T1", "-q"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = run_tool(dir.path(), arguments);
    // The removal is silent: no note is printed, even though two files were deleted.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, 0);
    // When the output goes into a folder, the directory around it is checked as well. For "." the
    // check below already covers it.
    if (std::string(c.folder) != ".") {
      EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "out"}));
    }
    EXPECT_EQ(TempDir::entries_of(folder), c.after);
  }
}

}  // namespace
}  // namespace kelbo::test

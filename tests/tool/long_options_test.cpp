// End-to-end runs of the long options: help, version, the plan listing,
// other archive and output locations, and loop points.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "extract/formats/formats.h"
#include "extract/plan/track_table.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Each flag is run behind the setting "0", which alone would be refused with "repeat must be 1-10"
// and exit status 2. Exit status 0 here therefore shows that help is decided before the settings
// are checked.
TEST(LongOptions, HelpAndVersionPrintAndExitZero) {
  const TempDir dir;
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    const ToolRun run = run_tool(dir.path(), {"0", flag});  // help wins over a bad setting
    // The first line is pinned exactly, while the options below are only searched for, so the
    // wording and order of the rest of the help can change without breaking the test.
    EXPECT_TRUE(run.out.starts_with("Usage: kelbo2wav [SETTING...] [OPTION...]\n")) << run.out;
    for (const char* option : {"--archive=PATH", "--output-dir=DIR", "--list", "--loop-points",
                               "--version", "Exit status"}) {
      EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(run.exit_code, 0);
  }
  const ToolRun version = run_tool(dir.path(), {"--version"});
  // The version macro has to expand to a string literal, because it is joined to its neighbours by
  // literal concatenation.
  EXPECT_EQ(version.out, "kelbo2wav " KELBO2WAV_VERSION "\n");
  EXPECT_EQ(version.exit_code, 0);
  // Still empty after all three runs: neither help nor version creates a file in the working
  // directory.
  EXPECT_EQ(dir.entries(), Names{});
}

// The manual's NAME line, which whatis and apropos show, names every format
// of the table.
TEST(LongOptions, TheManualsNameLineNamesEveryFormat) {
  std::ifstream manual(KELBO2WAV_MANUAL);
  std::string line;
  // The body is empty on purpose. The loop stops with the heading in `line`, or at the end of the
  // file when there is no such heading.
  while (std::getline(manual, line) && line != ".SH NAME") {
  }
  // Reads the line after the heading. If the manual could not be opened or has no NAME section,
  // the stream has already failed, so this read fails too and the test stops here instead of
  // searching a stale line.
  ASSERT_TRUE(std::getline(manual, line)) << KELBO2WAV_MANUAL;
  for (const FormatInfo& format : output_formats()) {
    EXPECT_NE(line.find(format.title), std::string::npos) << format.title << " in " << line;
  }
}

// `listing` with the free space of its output line, which other programs
// change while the tests run, as N.
std::string with_free_space_as_n(std::string listing) {
  // The text is searched with its line break, so a match has to end an output line. A listing
  // without that line, such as the one for --output=-, comes back unchanged.
  const std::size_t end = listing.find(" bytes free\n");
  if (end == std::string::npos) {
    return listing;
  }
  std::size_t begin = end;
  // Walks left from the space before "bytes free" over the decimal digits: ". has 52428800 bytes
  // free" becomes ". has N bytes free". The test for zero comes first, so that listing[begin - 1]
  // is not read before the start of the string.
  while (begin > 0 && listing[begin - 1] >= '0' && listing[begin - 1] <= '9') {
    --begin;
  }
  return listing.replace(begin, end - begin, "N");
}

// The expected numbers follow from frame counts at 44,100 frames a second and 4 bytes a frame.
// Track 1 has an intro of 218,688 frames and a loop body of 2,917,056; two passes give 6,052,800
// frames, which is 2:17.252, and with the 44-byte header 24,211,244 bytes.
TEST(LongOptions, ListPrintsThePlanAndWritesNothing) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {});
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Compared after the free space has been replaced by N, so the expected text holds the letter
    // and not a number.
    const char* out;
    // A listing is also a check of the archive: the row whose archive is missing still prints the
    // whole plan but expects 1. In the row with an extension, 3 passes of track 7 and 30 seconds
    // are 10,260,472 frames; 44 header bytes and a 68-byte loop chunk bring the file to 41,042,000
    // bytes.
    int exit_code;
  } const cases[] = {
      {"defaults",
       {"--list"},
       "track=0-7 , repeat=2 , fade=0 , fade pattern=0\n"
       "track  file         intro      loop body  fade             total      bytes\n"
       "    1  vesk_01.wav  0:04.959   1:06.146   none             2:17.252   24211244\n"
       "    2  vesk_02.wav  0:08.549   2:31.181   none             5:10.912   54844844\n"
       "    3  vesk_03.wav  0:10.890   2:03.826   none             4:18.543   45606956\n"
       "    4  vesk_04.wav  0:04.702   2:05.498   none             4:15.698   45105196\n"
       "    5  vesk_05.wav  0:10.832   2:17.816   none             4:46.465   50532396\n"
       "    6  vesk_06.wav  0:10.119   2:36.082   none             5:22.283   56850732\n"
       "    7  vesk_07.wav  0:04.264   1:06.133   none             2:16.530   24084012\n"
       "output: 301235380 bytes in 7 files; . has N bytes free\n"
       "archive: kelbo.dat holds the selected tracks (155408080 bytes)\n",
       0},
      {"one track, a tail fade, loop points, no archive",
       {"1", "f5", "T2", "--loop-points", "--list", "--archive=missing.dat"},
       "track=2-2 , repeat=1 , fade=5 , fade pattern=0\n"
       "track  file         intro      loop body  fade             total      bytes      "
       "loop start  loop frames\n"
       "    2  vesk_02.wav  0:08.549   2:31.181   0:05.000 tail    2:39.730   28176428   "
       "none        none\n"
       "loop points: none will be written: with one pass and a fade over its tail, no whole "
       "loop body is left unfaded\n"
       "output: 28176428 bytes in 1 file; . has N bytes free\n"
       "archive: missing.dat cannot be read: No such file or directory\n",
       1},
      {"an extension and loop points",
       {"3", "F30", "T7", "--loop-points", "--list"},
       "track=7-7 , repeat=3 , fade=-30 , fade pattern=0\n"
       "track  file         intro      loop body  fade             total      bytes      "
       "loop start  loop frames\n"
       "    7  vesk_07.wav  0:04.264   1:06.133   0:30.000 extra   3:52.664   41042000   "
       "188032      2916480\n"
       "output: 41042000 bytes in 1 file; . has N bytes free\n"
       "archive: kelbo.dat holds the selected tracks (155408080 bytes)\n",
       0},
      {"FLAC",
       {"T1", "--format=flac", "--list"},
       "track=1-1 , repeat=2 , fade=0 , fade pattern=0\n"
       "track  file          intro      loop body  fade             total      bytes\n"
       "    1  vesk_01.flac  0:04.959   1:06.146   none             2:17.252   unknown\n"
       "bytes: a FLAC file's size is known only once it is encoded\n"
       "output: a size known only once encoded; . has N bytes free\n"
       "archive: kelbo.dat holds the selected tracks (155408080 bytes)\n",
       0},
      {"into a directory still to be made, whose free space is its parent's",
       {"1", "T7", "--list", "--output-dir=new/sub"},
       "track=7-7 , repeat=1 , fade=0 , fade pattern=0\n"
       "track  file         intro      loop body  fade             total      bytes\n"
       "    7  vesk_07.wav  0:04.264   1:06.133   none             1:10.397   12418092\n"
       "output: 12418092 bytes in 1 file; new/sub has N bytes free\n"
       "archive: kelbo.dat holds the selected tracks (155408080 bytes)\n",
       0},
      {"a stream takes no room",
       {"T7", "--list", "--output=-"},
       "track=7-7 , repeat=2 , fade=0 , fade pattern=0\n"
       "track  file         intro      loop body  fade             total      bytes\n"
       "    7  -            0:04.264   1:06.133   none             2:16.530   24084012\n"
       "archive: kelbo.dat holds the selected tracks (155408080 bytes)\n",
       0},
  };
  // All rows share one directory. That works because a listing writes nothing, which the last
  // check of each round confirms, also for the directory new/sub that a real run would have to
  // make.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(with_free_space_as_n(run.out), c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(dir.entries(), Names{"kelbo.dat"});
  }
}

TEST(LongOptions, ListReportsAShortArchive) {
  const TempDir dir;
  // The third argument cuts the archive to 1000 bytes, far less than even the shortest track
  // needs.
  write_position_archive(dir / "kelbo.dat", {}, 1000);
  // With T1 the need is that of track 1 alone. Its intro and loop body are 3,135,744 frames or
  // 12,542,976 bytes; the expected figure is 16 bytes more, so it is not simply the length of the
  // audio.
  const ToolRun run = run_tool(dir.path(), {"--list", "T1"});
  EXPECT_TRUE(run.out.ends_with(
      "archive: kelbo.dat is too short: 1000 bytes, the selected tracks need 12542992\n"))
      << run.out;
  EXPECT_EQ(run.exit_code, 1);
}

// Both spellings of an option with a value are used: --archive takes its path from the next
// argument, --output-dir and the later --archive= take theirs after the equals sign. The relative
// paths start at the directory the tool runs in.
TEST(LongOptions, ArchiveAndOutputDirectoryPaths) {
  const TempDir dir;
  fs::create_directories(dir / "in" / "music");
  fs::create_directory(dir / "out");
  write_position_archive(dir / "in" / "music" / "game.dat", {6});

  const ToolRun run =
      run_tool(dir.path(), {"1", "T7", "--archive", "in/music/game.dat", "--output-dir=out"});
  // The Create line gives the bare file name, without the output directory.
  EXPECT_EQ(transcript(run),
            (Transcript{"track=7-7 , repeat=1 , fade=0 , fade pattern=0\nCreate vesk_07.wav ...\n",
                        "", 0}));
  // One pass of track 7 is 188,032 + 2,916,480 = 3,104,512 frames, 12,418,048 bytes at 4 bytes a
  // frame, after a 44-byte header.
  EXPECT_EQ(fs::file_size(dir / "out" / "vesk_07.wav"), 44U + 12'418'048U);
  EXPECT_EQ(dir.entries(), (Names{"in", "out"}));

  const ToolRun no_archive = run_tool(dir.path(), {"T7", "--archive=in/none.dat"});
  // The message on standard output has no line break at its end, while the one on standard error
  // is a complete line.
  EXPECT_EQ(no_archive.out,
            "track=7-7 , repeat=2 , fade=0 , fade pattern=0\nin/none.dat not found.");
  EXPECT_EQ(no_archive.err, "kelbo2wav: cannot open in/none.dat: No such file or directory\n");
  EXPECT_EQ(no_archive.exit_code, 1);
}

TEST(LongOptions, LoopPointsAddASamplerChunkAfterTheAudio) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  ASSERT_EQ(run_tool(dir.path(), {"2", "F5", "T7"}).exit_code, 0);
  // Read into memory now, because the next run writes to the same name and replaces this file.
  const std::vector<std::byte> plain = read_bytes(dir / "vesk_07.wav");
  const ToolRun run = run_tool(dir.path(), {"2", "F5", "T7", "--loop-points"});
  EXPECT_EQ(run.err, "");
  ASSERT_EQ(run.exit_code, 0);
  const std::vector<std::byte> looped = read_bytes(dir / "vesk_07.wav");

  // Same header layout and audio; the RIFF size also counts the 68-byte chunk.
  ASSERT_EQ(looped.size(), plain.size() + 68);
  // The RIFF size, at offset 4, leaves out the 8 bytes of the tag and the size field itself.
  EXPECT_EQ(u32_at(looped, 4), looped.size() - 8);
  // The comparison starts at byte 8 to step over the size field, which must differ, and runs to
  // the end of the plain file. Together with the size check this places the new chunk wholly
  // behind the old content.
  EXPECT_TRUE(std::equal(plain.begin() + 8, plain.end(), looped.begin() + 8));
  const std::size_t chunk = plain.size();
  // The table counts from zero, so index 6 is track 7.
  const TrackEntry& t = k_track_table[6];
  const uint32_t loop_start = (t.loop - t.offset) / 4;
  // The chunk names the last frame that is played, not the one after it, hence the minus one:
  // track 7 loops from frame 188,032 to frame 3,104,511. The extra five seconds lie behind the
  // loop and do not move it.
  const uint32_t loop_end = (t.end - t.offset) / 4 - 1;
  const std::vector<std::byte> tag(looped.begin() + static_cast<std::ptrdiff_t>(chunk),
                                   looped.begin() + static_cast<std::ptrdiff_t>(chunk) + 4);
  EXPECT_EQ(tag, (std::vector<std::byte>{std::byte{'s'}, std::byte{'m'}, std::byte{'p'},
                                         std::byte{'l'}}));
  // The 16 values follow the 4-byte tag: the body size (60), seven header fields, one loop, no
  // extra data, then the loop's six fields. The 22,675 is the length of a frame in nanoseconds,
  // 1,000,000,000 / 44,100 rounded down; the second 60 is the base note. A play count of 0 at the
  // end means looping without end.
  const uint32_t expected_fields[] = {60, 0, 0, 22'675, 60,         0,        0, 0,
                                      1,  0, 0, 0,      loop_start, loop_end, 0, 0};
  for (std::size_t i = 0; i < std::size(expected_fields); ++i) {
    SCOPED_TRACE(i);
    // The first value is at chunk + 4 and the last at chunk + 64, which accounts for all 68 bytes.
    EXPECT_EQ(u32_at(looped, chunk + 4 + 4 * i), expected_fields[i]);
  }

  // A real reader finds the loop.
  SF_INFO info{};
  SNDFILE* file = sf_open((dir / "vesk_07.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  SF_INSTRUMENT instrument{};
  ASSERT_EQ(sf_command(file, SFC_GET_INSTRUMENT, &instrument, sizeof instrument), SF_TRUE);
  EXPECT_EQ(instrument.basenote, 60);
  ASSERT_EQ(instrument.loop_count, 1);
  EXPECT_EQ(instrument.loops[0].mode, SF_LOOP_FORWARD);
  EXPECT_EQ(instrument.loops[0].start, loop_start);
  EXPECT_EQ(instrument.loops[0].end, loop_end + 1);  // libsndfile reports the end exclusive
  EXPECT_EQ(instrument.loops[0].count, 0U);
  // The frame count equals that of the plain file, so the reader does not take the chunk for
  // audio.
  EXPECT_EQ(info.frames, static_cast<sf_count_t>((plain.size() - 44) / 4));
  sf_close(file);
}

TEST(LongOptions, LoopPointsNeedAWholeUnfadedLoopBody) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  ASSERT_EQ(run_tool(dir.path(), {"1", "f5", "T7"}).exit_code, 0);
  const std::vector<std::byte> plain = read_bytes(dir / "vesk_07.wav");
  const ToolRun run = run_tool(dir.path(), {"1", "f5", "T7", "--loop-points"});
  // The request cannot be met, but the audio is complete, so the tool gives a note and still exits
  // with 0.
  EXPECT_EQ(run.err,
            "kelbo2wav: no loop points written: with one pass and a fade over its tail, no whole "
            "loop body is left unfaded\n");
  EXPECT_EQ(run.exit_code, 0);
  // Byte for byte the file made without the option: no empty chunk is added.
  EXPECT_EQ(read_bytes(dir / "vesk_07.wav"), plain);
}

// With --length the summary counts the passes each file holds whole, a
// file that holds none says so under --loop-points, and a refused length
// writes nothing.
TEST(LongOptions, ALengthTakesThePlaceOfThePassCount) {
  const TempDir dir;
  // Both tracks the rows extract are listed, index 0 for track 1 and index 6 for track 7.
  write_position_archive(dir / "kelbo.dat", {0, 6});
  // Track 1: intro 218,688 frames, loop body 2,917,056; track 7: 188,032
  // and 2,916,480. At 70 s (3,087,000 frames) neither holds a whole pass.
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    std::string err;
    int exit_code;
    Names files;
  } const cases[] = {
      {{"--length=70", "T7", "--loop-points"},
       "track=7-7 , repeat=0 , fade=0 , fade pattern=0\nCreate vesk_07.wav ...\n",
       "kelbo2wav: no loop points written in vesk_07.wav: it holds no whole loop pass "
       "unfaded\n",
       0,
       Names{"kelbo.dat", "vesk_07.wav"}},
      {{"--length=0", "T1"},
       "",
       "kelbo2wav: --length must be a duration from one frame to 24 hours (90, 90.5, 90s, 1:30, "
       "1:00:00, 2h, 45m or 1h30m), not '0'; try 'kelbo2wav --help'\n",
       2,
       Names{"kelbo.dat"}},
      {{"--length=3:00", "T1", "f10", "-q", "--loop-points"},
       "",
       "",
       0,
       Names{"kelbo.dat", "vesk_01.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    // Clearing happens before a run and not after it, so the file of the last row is still there
    // for the checks below the loop.
    for (const std::string& name : dir.entries()) {
      if (name != "kelbo.dat") {
        fs::remove(dir / name);
      }
    }
    const ToolRun run = run_tool(dir.path(), c.arguments);
    // In the last row ten faded seconds leave 7,497,000 of 7,938,000 frames. Intro and two loop
    // bodies of track 1 take 6,052,800, so whole unfaded passes remain and no note is expected.
    EXPECT_EQ(transcript(run), (Transcript{c.out, c.err, c.exit_code}));
    EXPECT_EQ(dir.entries(), c.files);
  }
  // 3:00 is 7,938,000 frames: the file is that long, with the loop described.
  const std::vector<std::byte> file = read_bytes(dir / "vesk_01.wav");
  // Offset 40 of the 44-byte header holds the size of the audio data, which does not count the
  // chunk after it.
  EXPECT_EQ(u32_at(file, 40), 7'938'000U * 4);
  ASSERT_EQ(file.size(), 44U + 7'938'000U * 4 + 68);
  // The four letters are read as a little-endian number, so 's' (0x73) is the lowest byte.
  EXPECT_EQ(u32_at(file, 44 + 7'938'000U * 4), 0x6c706d73U);  // "smpl"
}

// A day of WAV (15.2 GB, RF64) on a disk of a few megabytes fails before a
// byte is written, saying the room it needs.
TEST(LongOptions, ALongLengthOnASmallDiskFailsAtOnceSayingTheRoomItNeeds) {
  if (const std::string reason = small_disk_unavailable(); !reason.empty()) {
    GTEST_SKIP() << reason;
  }
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {0});
  // Declared after `dir` and therefore destroyed before it, while the directory that holds its
  // mount point still exists. The size is 4 MiB.
  const SmallDisk disk(dir / "disk", 4 << 20);
  ASSERT_TRUE(disk.mounted());
  const ToolRun run = run_tool(dir.path(), {"--length=24h", "T1", "-q", "--output-dir=disk"});
  // 24 hours are 3,810,240,000 frames: 80 header bytes and the audio.
  const std::string needed = std::to_string(80 + int64_t{3'810'240'000} * 4);
  EXPECT_EQ(run.err,
            "kelbo2wav: cannot write disk/vesk_01.wav: No space left on device (it needs " +
                needed + " bytes); disk/vesk_01.wav was not written\n");
  EXPECT_EQ(run.exit_code, 1);
  // An empty disk shows that no partial or temporary file stays behind either.
  EXPECT_EQ(TempDir::entries_of(dir / "disk"), Names{});
}

}  // namespace
}  // namespace kelbo::test

// End-to-end runs of the scripting options: one track to a named file or to
// standard output, and the plan as JSON.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "extract/plan/track_table.h"
#include "json_reader.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Every row runs in one shared directory and must end with exit status 2, an exact message and
// nothing on standard output. The directory check after each run also shows that earlier rows left
// nothing behind.
TEST(Scripting, RefusesAnOutputPathThatCannotWork) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // What the tool finds as its standard output. It decides the result for --output=-, which is
    // refused on a terminal, while the streaming test below has the same option succeed without
    // one.
    ToolLimits::Stdout stdout_kind;
    // The whole of standard error, compared exactly, so the path must appear as the row spells it
    // and the final newline counts.
    const char* err;
  } const cases[] = {
      {"all tracks",
       {"--output=x.wav"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=x.wav writes one track: choose it with tN (for example T3)\n"},
      {"no track",
       {"T0", "--output", "x.wav"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=x.wav writes one track: choose it with tN (for example T3)\n"},
      {"audio to a terminal",
       {"T3", "--output=-"},
       ToolLimits::Stdout::terminal,
       "kelbo2wav: --output=- would write audio to the terminal: redirect or pipe standard "
       "output\n"},
      {"an existing directory",
       {"T3", "--output=music"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=music is a directory; to write into a directory use --output-dir\n"},
      {"a FIFO, which would be replaced by a file",
       {"T3", "--output=pipe"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=pipe is not a regular file; to stream the track use --output=- (for "
       "example --output=- >pipe)\n"},
      {"a device",
       {"T3", "--output=/dev/null"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=/dev/null is not a regular file; to stream the track use --output=- "
       "(for example --output=- >/dev/null)\n"},
      // Links to an open file name whatever the descriptor is open on (here
      // the transcript file), not a path to replace.
      {"standard output's link",
       {"T3", "--output=/dev/stdout"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=/dev/stdout is a link to an open file, not a path to write; to stream "
       "the track use --output=-\n"},
      {"a descriptor's link",
       {"T3", "--output=/dev/fd/1"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=/dev/fd/1 is a link to an open file, not a path to write; to stream "
       "the track use --output=-\n"},
      {"a process's descriptor link",
       {"T3", "--output=/proc/self/fd/2"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=/proc/self/fd/2 is a link to an open file, not a path to write; to "
       "stream the track use --output=-\n"},
      {"a name ending in a slash",
       {"T3", "--output=x.wav/"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=x.wav/ ends in a slash, so it names no file; to write into a "
       "directory use --output-dir\n"},
      {"the plan of a run that would be refused",
       {"--list", "--output=x.wav"},
       ToolLimits::Stdout::file,
       "kelbo2wav: --output=x.wav writes one track: choose it with tN (for example T3)\n"},
  };
  const TempDir dir;
  fs::create_directory(dir / "music");
  // An assertion, because without the FIFO its row would test a path that does not exist. Nothing
  // reads from it, so a tool that opened it for writing in the ordinary blocking way would hang
  // here.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolLimits limits;
    limits.stdout_kind = c.stdout_kind;
    // No archive: nothing is opened before these checks.
    const ToolRun run = run_tool(dir.path(), c.arguments, limits);
    EXPECT_EQ(transcript(run), (Transcript{"", c.err, 2}));
    // The names alone would still match if a regular file had taken the place of the FIFO, hence
    // the check of its type that follows.
    EXPECT_EQ(dir.entries(), (Names{"music", "pipe"}));
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  }
}

// The three rows reach one file by its own name, through a symbolic link and with the archive
// spelled differently, so comparing the two path strings would not be enough to pass. The message
// repeats both paths as they were given: the last row expects ./kelbo.dat for the archive.
TEST(Scripting, NeverWritesOverTheArchive) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* err;
  } const cases[] = {
      {"the archive's name",
       {"T1", "--output=kelbo.dat"},
       "kelbo2wav: --output=kelbo.dat is the archive kelbo.dat; choose another name\n"},
      {"a link to it",
       {"T1", "--output=link.dat"},
       "kelbo2wav: --output=link.dat is the archive kelbo.dat; choose another name\n"},
      {"another spelling of it",
       {"T1", "--archive=./kelbo.dat", "--output=kelbo.dat"},
       "kelbo2wav: --output=kelbo.dat is the archive ./kelbo.dat; choose another name\n"},
  };
  const TempDir dir;
  // The list holds track indices from 0, so {0} provides the track that T1 selects.
  write_position_archive(dir / "kelbo.dat", {0});
  // The target is relative and resolves against the link's own directory, so it names the archive
  // beside it.
  fs::create_symlink("kelbo.dat", dir / "link.dat");
  struct stat before {};
  ASSERT_EQ(stat((dir / "kelbo.dat").c_str(), &before), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(transcript(run), (Transcript{"", c.err, 2}));
    struct stat after {};
    ASSERT_EQ(stat((dir / "kelbo.dat").c_str(), &after), 0);
    // A new file renamed over the archive would have another inode, while truncating it in place
    // would keep the inode but change the size, so both are compared.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "link.dat"}));
  }
}

// A FLAC stream is encoded whole into a scratch file in the temporary
// directory first: a failure there names that directory, not the stream.
TEST(Scripting, AStreamsScratchFileFailureNamesItsDirectory) {
  struct Case {
    const char* name;
    bool full;  // a tmpfs too small for the stream (needs mounting); else a missing directory
    // The end of the message, from the colon after the directory. The text before it is assembled
    // at the check, with "create" or "write" chosen by the row.
    std::string reason;
  } const cases[] = {
      {"a missing directory", false,
       ": No such file or directory (set TMPDIR to a directory "
       "with room for the whole stream)\n"},
      {"a full one", true,
       ": No space left on device (set TMPDIR to a directory with room for "
       "the whole stream); - was not written\n"},
  };
  // Rows that cannot run here are collected instead of skipped on the spot: GTEST_SKIP returns
  // from the test, so calling it inside the loop would drop the rows after it.
  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.full && !small_disk_unavailable().empty()) {
      skipped.add(c.name, small_disk_unavailable());
      continue;
    }
    const TempDir dir;
    write_position_archive(dir / "kelbo.dat", {0});
    const fs::path scratch = dir / "scratch";
    // Filled in the full row alone; in the other row nothing creates the scratch path. Being
    // declared after dir, it is destroyed first, while the directory that holds the mount point
    // still exists.
    std::optional<SmallDisk> disk;
    if (c.full) {
      // 64 << 10 is 65,536 bytes: enough for the scratch file to be created, too little for the
      // encoded stream, so the failure comes while writing.
      disk.emplace(scratch, 64U << 10U);
      ASSERT_TRUE(disk->mounted());
    }
    const ToolRun run = run_tool(dir.path(), {"1", "T1", "--format=flac", "--output=-"},
                                 {.environment = {"TMPDIR=" + scratch.string()}});
    EXPECT_EQ(run.out.size(), 0U);  // no byte of the stream
    // The two progress lines are on standard error because standard output is reserved for the
    // stream, and they precede the failure. The lone dash is the name the messages give to the
    // stream.
    EXPECT_EQ(run.err,
              "track=1-1 , repeat=1 , fade=0 , fade pattern=0\nCreate - ...\n"
              "kelbo2wav: cannot " +
                  std::string(c.full ? "write" : "create") + " the scratch file for - in " +
                  scratch.string() + c.reason);
    // Status 1 marks a run that started and failed, as against 2 for arguments that are refused.
    EXPECT_EQ(run.exit_code, 1);
  }
  if (skipped.any()) {
    GTEST_SKIP() << skipped.text();
  }
}

// For each format the track is written three times with the same settings: under its own name, to
// a named path and to standard output. The first file is the reference for the bytes of the other
// two.
TEST(Scripting, WritesOneTrackToANamedFileOrStandardOutput) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {6});
  fs::create_directory(dir / "sub");
  for (const std::string format : {"wav", "flac"}) {
    SCOPED_TRACE(format);
    // The summary line expected below shows how these are read: "2" gives repeat=2, "F5" gives
    // fade=-5 (the capital letter makes it negative) and "p3" gives fade pattern=3.
    const std::vector<std::string> settings = {
        "2", "F5", "p3", "T7", "--loop-points", "--format=" + format};
    ASSERT_EQ(run_tool(dir.path(), settings).exit_code, 0);
    const std::string own_name = "vesk_07." + format;
    const std::vector<std::byte> file = read_bytes(dir / own_name);

    std::vector<std::string> named = settings;
    // The path is relative to the directory the tool runs in, and the Create line must repeat it
    // as given.
    named.emplace_back("--output=sub/seven." + format);
    const ToolRun to_file = run_tool(dir.path(), named);
    EXPECT_EQ(to_file.out, "track=7-7 , repeat=2 , fade=-5 , fade pattern=3\nCreate sub/seven." +
                               format + " ...\n");
    EXPECT_EQ(to_file.exit_code, 0);
    EXPECT_EQ(read_bytes(dir / "sub" / ("seven." + format)), file);

    std::vector<std::string> streamed = settings;
    streamed.emplace_back("--output=-");
    const ToolRun to_stdout = run_tool(dir.path(), streamed);
    EXPECT_EQ(to_stdout.exit_code, 0);
    // The messages move to standard error; standard output is the file, byte
    // for byte (for FLAC too: its header is complete before the first byte).
    EXPECT_EQ(to_stdout.err, "track=7-7 , repeat=2 , fade=-5 , fade pattern=3\nCreate - ...\n");
    // This has to stop the test on a mismatch: the comparison below takes its length from the file
    // alone and would read past the end of a shorter stream.
    ASSERT_EQ(to_stdout.out.size(), file.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(),
                           reinterpret_cast<const std::byte*>(to_stdout.out.data())));
    EXPECT_EQ(dir.entries(), (Names{"kelbo.dat", "sub", own_name}));
    // Without this the FLAC pass would also find vesk_07.wav, and the exact list of entries above
    // would fail.
    fs::remove(dir / own_name);
  }
}

// One listing of all the tracks is compared with files that later runs write with the same
// settings, so a plan that drifts from what is written fails here.
TEST(Scripting, ListsThePlanAsJsonThatMatchesTheFiles) {
  const TempDir dir;
  // Indices 0 and 6 are tracks 1 and 7, the two that are written and compared below.
  write_position_archive(dir / "kelbo.dat", {0, 6});
  const std::vector<std::string> settings = {"3", "F10", "p2", "--loop-points"};
  std::vector<std::string> listing = settings;
  listing.insert(listing.end(), {"--list", "--json"});
  const ToolRun run = run_tool(dir.path(), listing);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exit_code, 0);
  const std::optional<JsonValue> json = parse_json(run.out);
  ASSERT_TRUE(json) << run.out;
  EXPECT_EQ(json->at("archive").at("path").get<std::string>(), "kelbo.dat");
  // JSON numbers are read as double. The braces reject a narrowing conversion, so this compiles
  // only while the constant is exactly representable.
  EXPECT_EQ(json->at("archive").at("bytes").get<double>(), double{k_archive_bytes});
  EXPECT_TRUE(json->at("archive").at("holds_selected_tracks").get<bool>());
  EXPECT_EQ(json->at("settings").at("passes").get<double>(), 3);
  EXPECT_EQ(json->at("settings").at("fade").at("mode").get<std::string>(), "extension");
  const JsonValue& tracks = json->at("tracks");
  ASSERT_EQ(tracks.size(), 7U);

  for (const int track : {1, 7}) {
    SCOPED_TRACE(track);
    std::vector<std::string> one = settings;
    one.push_back("T" + std::to_string(track));
    ASSERT_EQ(run_tool(dir.path(), one).exit_code, 0);
    // With no track selected the array starts at track 1, so track 7 is element 6.
    const JsonValue& listed = tracks.at(static_cast<std::size_t>(track - 1));
    const std::string name = listed.at("file").get<std::string>();
    const std::vector<std::byte> file = read_bytes(dir / name);
    EXPECT_EQ(listed.at("track").get<double>(), track);
    EXPECT_EQ(listed.at("file_bytes").get<double>(), static_cast<double>(file.size()));
    // Offset 40 is the size of the data chunk in a WAV file with the plain 44-byte header, and a
    // 16-bit stereo frame takes 4 bytes. Dividing by 4.0 keeps a fraction, so a size that is not a
    // whole number of frames cannot match.
    EXPECT_EQ(listed.at("total_frames").get<double>(), u32_at(file, 40) / 4.0);
    EXPECT_EQ(listed.at("passes").get<double>(), 3);
    EXPECT_EQ(listed.at("fade").at("mode").get<std::string>(), "extension");
    // F10 asks for 10 seconds, and 10 x 44,100 frames is 441,000.
    EXPECT_EQ(listed.at("fade").at("frames").get<double>(), 441'000);
    EXPECT_EQ(listed.at("fade").at("curve").get<std::string>(), "mixed");
    // The loop as the sampler chunk stores it (last frame included).
    const std::size_t smpl = file.size() - 68;
    const double start = listed.at("loop").at("start_frame").get<double>();
    // The sampler chunk ends the file and takes 68 bytes with one loop: 8 of chunk header, 36 of
    // fixed fields and 24 for the loop. The loop's start lies 8 bytes into its record, at 8 + 36 +
    // 8 = 52, and its end follows at 56.
    EXPECT_EQ(start, u32_at(file, smpl + 52));
    // The stored end is the last frame played, hence the minus one: a loop of 50 frames from frame
    // 100 ends at 149.
    EXPECT_EQ(start + listed.at("loop").at("length_frames").get<double>() - 1,
              u32_at(file, smpl + 56));
    // Frames count from 0, so the index of the loop's first frame is also the number of frames
    // before it.
    EXPECT_EQ(listed.at("intro_frames").get<double>(), start);
  }
}

// With --json, standard output holds the document or nothing: a refused
// setting is said on standard error, so that a pipe into jq fails cleanly.
TEST(Scripting, JsonPutsEveryMessageOnStandardError) {
  struct Case {
    std::vector<std::string> arguments;
    const char* err;
    int exit_code;
  } const cases[] = {
      {{"--list", "--json", "0"}, "repeat must be 1-10\n", 2},
      {{"--list", "--json", "T9"}, "track number must be 1-7\n", 2},
      {{"--list", "--json", "-x"},
       "kelbo2wav: -x is not an option; it was read as a repeat count\nrepeat must be 1-10\n",
       2},
      {{"--list", "--json", "--archive=none.dat", "T1"}, "", 1},
  };
  // Left empty on purpose of the last row, whose archive must be missing; the refused settings are
  // reported without needing one.
  const TempDir dir;
  for (const Case& c : cases) {
    // The last argument differs in every row, so it serves as the label.
    SCOPED_TRACE(c.arguments.back());
    const ToolRun run = run_tool(dir.path(), c.arguments);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exit_code, c.exit_code);
    // Status 2 means that the settings were refused and there is no document. With status 1 the
    // plan is still printed in full, although the archive is missing, and standard error stays
    // empty.
    if (c.exit_code == 2) {
      EXPECT_EQ(run.out, "");
    } else {
      EXPECT_TRUE(parse_json(run.out)) << run.out;
    }
  }
}

TEST(Scripting, JsonStaysValidForAnyPathAndSaysWhatIsUnknown) {
  const TempDir dir;
  // Not UTF-8, a quote, a backslash and a line break.
  const std::string path = "m\xff\"\\\n.dat";
  const ToolRun run = run_tool(dir.path(), {"1", "f5", "T2", "--loop-points", "--format=flac",
                                            "--list", "--json", "--archive=" + path});
  EXPECT_EQ(run.exit_code, 1);  // the archive is missing
  const std::optional<JsonValue> json = parse_json(run.out);
  ASSERT_TRUE(json) << run.out;
  // Parsing undoes the escapes, so the quote, the backslash and the line break come back
  // unchanged. The byte 0xFF alone is not valid UTF-8 and returns as the two bytes C3 BF.
  EXPECT_EQ(json->at("archive").at("path").get<std::string>(),
            "m\xc3\xbf\"\\\n.dat");  // 0xFF read as U+00FF
  // An unknown size must be null, which a reader can tell from an archive of 0 bytes.
  EXPECT_TRUE(json->at("archive").at("bytes").is_null());
  EXPECT_FALSE(json->at("archive").at("holds_selected_tracks").get<bool>());
  // T2 is the one track selected, so it is element 0 here, not element 1 as in a full listing.
  const JsonValue& track = json->at("tracks").at(0);
  EXPECT_EQ(track.at("file").get<std::string>(), "vesk_02.flac");
  EXPECT_TRUE(track.at("file_bytes").is_null());  // a FLAC file's size is known only at the end
  EXPECT_TRUE(track.at("loop").is_null());        // one pass with a tail fade
  // The lower-case f5 gives a tail fade, where the capital F10 of the test above gives an
  // extension.
  EXPECT_EQ(track.at("fade").at("mode").get<std::string>(), "tail");
}

}  // namespace
}  // namespace kelbo::test

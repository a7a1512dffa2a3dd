// The workers change nothing a run shows: the same transcript and the same
// files with one, two or seven of them. And every format of the table stores
// the WAV file's audio exactly, in a file and on standard output alike.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract/formats/formats.h"
#include "extract/plan/plan.h"
#include "extract/plan/track_table.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;

// Every file a run left in `dir` but the archive, by name.
std::map<std::string, std::vector<std::byte>> outputs_in(const fs::path& dir) {
  std::map<std::string, std::vector<std::byte>> files;
  for (const std::string& name : TempDir::entries_of(dir)) {
    if (name != "kelbo.dat" && fs::is_regular_file(dir / name)) {
      files[name] = read_bytes(dir / name);
    }
  }
  return files;
}

// The names of `files`, in order.
std::vector<std::string> names_of(const std::map<std::string, std::vector<std::byte>>& files) {
  std::vector<std::string> names;
  names.reserve(files.size());
  for (const auto& [name, bytes] : files) {
    names.push_back(name);
  }
  return names;
}

// Under a sanitizer the address space is reserved in bulk (shadow memory),
// so a limit on it stops the tool before it starts, and the runtime opens
// files of its own (its reports read /proc), which a limit on descriptors
// takes away.
constexpr bool k_sanitized = k_address_sanitized || k_thread_sanitized;

TEST(Workers, TheTranscriptAndTheFilesDoNotDependOnTheWorkerCount) {
  // Track 6 begins at byte 126,090,256: an archive cut inside it leaves
  // tracks 6 and 7 short.
  constexpr int64_t k_cut_in_track_6 = 130'000'000;
  // Room for tracks 1 and 7 of the default two passes (24 MB each), not
  // for any other besides them.
  constexpr uint64_t k_small_disk_bytes = 60U << 20U;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    int64_t archive_bytes;        // -1: the whole archive
    const char* taken_by_folder;  // an output name a directory holds, or null
    int exit_code;
    bool small_disk = false;  // the files go to a tmpfs with little room (root only)
    ToolLimits limits = {};
    std::size_t least_files = 5;  // written with every worker count
  } const cases[] = {
      {"all written", {"1"}, -1, nullptr, 0},
      {"an output name taken by a directory", {"1"}, -1, "vesk_03.wav", 1},
      {"a short archive", {"1", "f2"}, k_cut_in_track_6, nullptr, 1},
      {"FLAC", {"1", "F3", "--format=flac", "--loop-points"}, -1, nullptr, 0},
      // One job measures first; more measure while they encode.
      {"FLAC with the loudness", {"1", "f5", "--format=flac", "--replay-gain"}, -1, nullptr, 0},
      {"FLAC with the loudness of a short archive",
       {"1", "--format=flac", "--replay-gain", "--tag=ALBUM=Kelbo"},
       k_cut_in_track_6,
       nullptr,
       1},
      // Five descriptors: the standard three, the archive and one output.
      {"five descriptors", {"1"}, -1, nullptr, 0, false, {.open_files = 5}, 7},
      // Seven FLAC encoders at once do not fit; one does.
      {"FLAC in 50 MB of address space",
       {"1", "--format=flac"},
       -1,
       nullptr,
       0,
       false,
       {.address_space_bytes = 50U << 20U},
       7},
      {"a disk with room for two files", {}, -1, nullptr, 1, true, {}, 2},
  };
  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.small_disk && !small_disk_unavailable().empty()) {
      skipped.add(c.name, small_disk_unavailable());
      continue;
    }
    if ((c.limits.address_space_bytes || c.limits.open_files) && k_sanitized) {
      skipped.add(c.name, "a sanitizer's runtime needs address space and descriptors of its own");
      continue;
    }
    ToolRun first_run;
    std::map<std::string, std::vector<std::byte>> first_files;
    for (const int jobs : {1, 2, 7}) {
      SCOPED_TRACE("--jobs=" + std::to_string(jobs));
      const TempDir dir;
      write_position_archive(dir / "kelbo.dat", {0, 1, 2, 3, 4, 5, 6}, c.archive_bytes);
      if (c.taken_by_folder != nullptr) {
        fs::create_directory(dir / c.taken_by_folder);
      }
      std::vector<std::string> arguments = c.arguments;
      arguments.push_back("--jobs=" + std::to_string(jobs));
      std::optional<SmallDisk> disk;
      if (c.small_disk) {
        disk.emplace(dir / "disk", k_small_disk_bytes);
        ASSERT_TRUE(disk->mounted());
        arguments.emplace_back("--output-dir=disk");
      }
      const ToolRun run = run_tool(dir.path(), arguments, c.limits);
      EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
      const std::map<std::string, std::vector<std::byte>> files =
          outputs_in(c.small_disk ? dir / "disk" : dir.path());
      if (jobs == 1) {
        first_run = run;
        first_files = files;
        continue;
      }
      EXPECT_EQ(run.out, first_run.out);
      EXPECT_EQ(run.err, first_run.err);
      EXPECT_TRUE(files == first_files) << "the files differ from those of --jobs=1";
    }
    EXPECT_GE(first_files.size(), c.least_files) << first_run.out << first_run.err;
  }
  if (skipped.any()) {
    GTEST_SKIP() << skipped.text();
  }
}

// Each file of a split track is written, reported and tried again on its
// own: with one worker or several, the lines on standard error name exactly
// the files that are missing, and every file there is the one a run with
// room writes.
TEST(Workers, ASplitRunNamesExactlyTheFilesItDidNotWrite) {
  enum class Room {
    plenty,  // the test's own directory
    none,    // a tmpfs of one page, less than any file
    intros,  // a tmpfs with room for every intro and a page more, less than any loop
  };
  struct Case {
    const char* name;
    OutputFormat format;
    Room room;
    const char* taken_by_folder;       // an output name a directory holds, or null
    std::vector<std::string> missing;  // the files not written, each named in a line
    const char* failure;               // what each line says of its file, and why
    const char* reason;
  };
  std::vector<std::string> intros;
  std::vector<std::string> loops;
  std::vector<std::string> every_file;
  for (int index = 0; index < 7; ++index) {
    const std::string track = "vesk_0" + std::to_string(index + 1);
    intros.push_back(track + "_intro");
    loops.push_back(track + "_loop");
    every_file.insert(every_file.end(), {intros.back(), loops.back()});
  }
  const char* const full = "No space left on device";
  const Case cases[] = {
      {"WAV, an intro's name taken by a directory",
       OutputFormat::wav,
       Room::plenty,
       "vesk_04_intro.wav",
       {"vesk_04_intro"},
       "cannot replace",
       "Is a directory"},
      {"WAV, room for no file", OutputFormat::wav, Room::none, nullptr, every_file, "cannot write",
       full},
      {"FLAC, room for no file", OutputFormat::flac, Room::none, nullptr, every_file,
       "cannot write", full},
      {"WAV, room for the intros alone", OutputFormat::wav, Room::intros, nullptr, loops,
       "cannot write", full},
      {"FLAC, room for the intros alone", OutputFormat::flac, Room::intros, nullptr, loops,
       "cannot write", full},
  };
  const TempDir archive_dir;
  write_position_archive(archive_dir / "kelbo.dat", {0, 1, 2, 3, 4, 5, 6});
  const std::string archive = "--archive=" + (archive_dir / "kelbo.dat").string();
  // The files of each format as a run with room for all of them writes them.
  std::map<OutputFormat, std::map<std::string, std::vector<std::byte>>> complete;
  for (const OutputFormat format : {OutputFormat::wav, OutputFormat::flac}) {
    const TempDir dir;
    const std::string format_option = "--format=" + std::string(format_info(format).name);
    ASSERT_EQ(run_tool(dir.path(), {archive, "--split", format_option}).exit_code, 0);
    complete[format] = outputs_in(dir.path());
  }
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const auto pages = [page](uint64_t bytes) { return (bytes + page - 1) / page * page; };

  SkippedRows skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.room != Room::plenty && !small_disk_unavailable().empty()) {
      skipped.add(c.name, small_disk_unavailable());
      continue;
    }
    const std::string format_name(format_info(c.format).name);
    const std::string extension = "." + format_name;
    const std::map<std::string, std::vector<std::byte>>& all = complete[c.format];
    const auto bytes_of = [&](const std::string& file) {
      return static_cast<uint64_t>(all.at(file + extension).size());
    };
    uint64_t disk_bytes = page;
    if (c.room != Room::plenty) {
      for (const std::string& intro : intros) {
        disk_bytes += c.room == Room::intros ? pages(bytes_of(intro)) : 0;
      }
      for (const std::string& file : c.room == Room::none ? every_file : loops) {
        ASSERT_LT(disk_bytes, bytes_of(file)) << file << " would fit";
      }
    }

    std::map<std::string, std::vector<std::byte>> expected_files = all;
    std::string expected_err;
    for (const std::string& file : c.missing) {
      const std::string name = file + extension;
      expected_files.erase(name);
      const std::string shown = (c.room == Room::plenty ? "" : "disk/") + name;
      expected_err.append("kelbo2wav: ").append(c.failure).append(" ").append(shown);
      expected_err.append(": ").append(c.reason);
      // A WAV file's room is reserved ahead, and the message says how much.
      if (c.format == OutputFormat::wav && c.room != Room::plenty) {
        expected_err.append(" (it needs ").append(std::to_string(bytes_of(file))).append(" bytes)");
      }
      expected_err.append("; ").append(shown);
      expected_err.append(" was not written\n");
    }
    for (const int jobs : {1, 2, 7}) {
      SCOPED_TRACE("--jobs=" + std::to_string(jobs));
      const TempDir dir;
      std::vector<std::string> arguments = {archive, "--split", "--format=" + format_name,
                                            "--jobs=" + std::to_string(jobs), "-q"};
      std::optional<SmallDisk> disk;
      if (c.room != Room::plenty) {
        disk.emplace(dir / "disk", disk_bytes);
        ASSERT_TRUE(disk->mounted());
        arguments.emplace_back("--output-dir=disk");
      }
      const fs::path output_dir = c.room == Room::plenty ? dir.path() : dir / "disk";
      if (c.taken_by_folder != nullptr) {
        fs::create_directory(output_dir / c.taken_by_folder);
      }
      const ToolRun run = run_tool(dir.path(), arguments);
      EXPECT_EQ(run.exit_code, 1);
      EXPECT_EQ(run.err, expected_err);
      const std::map<std::string, std::vector<std::byte>> files = outputs_in(output_dir);
      EXPECT_EQ(names_of(files), names_of(expected_files));
      EXPECT_TRUE(files == expected_files) << "a file differs from the one a run with room writes";
    }
  }
  if (skipped.any()) {
    GTEST_SKIP() << skipped.text();
  }
}

// A PNG of `bytes` bytes that --picture takes: the signature and the
// header chunk of a 16 x 16 truecolour picture, then zeros (no pixels: a
// cover is only ever read for its size and copied).
void write_large_cover(const fs::path& path, std::size_t bytes) {
  constexpr unsigned char k_head[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,  0, 0,
                                      13,   'I', 'H', 'D', 'R',  0,    0,    0,    16, 0, 0,
                                      0,    16,  8,   2,   0,    0,    0,    0,    0,  0, 0};
  std::vector<std::byte> cover(bytes);
  std::memcpy(cover.data(), k_head, sizeof(k_head));
  write_bytes(path, cover);
}

// Under a limit on its address space, a run writes each track's file whole
// or says that it ran out of memory for it (exit status 1), as FLAC does, and
// never dies by a signal: the codec libraries are never left to meet a
// failed allocation (a Vorbis encoder writes through the null pointer it
// got, libopusenc frees what it never allocated). Seven workers, with and
// without a cover of 16 MB; each file that is written is the one an
// unlimited run writes.
TEST(Formats, OggVorbisAndOpusUnderAMemoryLimitWriteEachFileOrSayOutOfMemoryNeverDieByASignal) {
  if (k_sanitized) {
    GTEST_SKIP() << "a sanitizer's runtime needs address space of its own";
  }
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {0, 1, 2, 3, 4, 5, 6});
  write_large_cover(dir / "cover.png", 16'000'000);
  enum class Written { every_file, none, any };
  struct Case {
    uint64_t limit_mib;
    bool cover;
    bool one_track;  // track 1 alone on one worker, else all seven on seven
    Written written;
  } const cases[] = {
      // Room for the tool, not for an encoder: the track runs out of memory.
      {8, false, true, Written::none},
      {48, false, false, Written::any},
      {60, true, false, Written::any},
      {200, false, false, Written::any},
      {200, true, false, Written::any},
      {300, true, false, Written::any},
      // Room for seven encoders at once, with the cover.
      {700, false, false, Written::every_file},
      {700, true, false, Written::every_file},
  };
  for (const OutputFormat format : {OutputFormat::ogg, OutputFormat::opus}) {
    for (const bool cover : {false, true}) {
      // Half a minute of each track: the encoders hold what they hold from
      // their first pages on, so a longer file needs no more memory.
      std::vector<std::string> arguments = {"-q", "--length=30",
                                            "--archive=" + (dir / "kelbo.dat").string(),
                                            "--format=" + std::string(format_info(format).name)};
      if (cover) {
        arguments.push_back("--picture=" + (dir / "cover.png").string());
      }
      const TempDir unlimited;
      ASSERT_EQ(run_tool(unlimited.path(), arguments).exit_code, 0);
      for (const Case& c : cases) {
        if (c.cover != cover) {
          continue;
        }
        SCOPED_TRACE(std::string(format_info(format).name) + (cover ? " with" : " without") +
                     " a cover, " + std::to_string(c.limit_mib) + " MiB");
        std::vector<std::string> run_arguments = arguments;
        if (c.one_track) {
          run_arguments.insert(run_arguments.end(), {"T1", "--jobs=1"});
        } else {
          run_arguments.emplace_back("--jobs=7");
        }
        const TempDir out;
        const ToolRun run =
            run_tool(out.path(), run_arguments, {.address_space_bytes = c.limit_mib << 20U});
        EXPECT_EQ(run.term_signal, 0);
        std::string expected_err;
        int written = 0;
        for (int index = 0; index < (c.one_track ? 1 : k_track_count); ++index) {
          const std::string name = output_file_name(index, format_info(format));
          if (fs::exists(out / name)) {
            ++written;
            EXPECT_TRUE(read_bytes(out / name) == read_bytes(unlimited / name)) << name;
          } else {
            expected_err += "kelbo2wav: out of memory; " + name + " was not written\n";
          }
        }
        EXPECT_EQ(run.err, expected_err);
        EXPECT_EQ(run.exit_code, expected_err.empty() ? 0 : 1);
        if (c.written == Written::every_file) {
          EXPECT_TRUE(expected_err.empty());
        } else if (c.written == Written::none) {
          EXPECT_EQ(written, 0);
        }
      }
    }
  }
}

// The audio frames of a file libsndfile can read (WAV, FLAC, ...), as
// interleaved 16-bit samples.
std::vector<int16_t> decoded_samples(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return {};
  }
  std::vector<int16_t> samples(static_cast<std::size_t>(info.frames * info.channels));
  const sf_count_t read =
      sf_read_short(file, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(file);
  samples.resize(static_cast<std::size_t>(read));
  return samples;
}

TEST(Formats, EveryFormatStoresTheWavAudioInAFileAndOnStandardOutput) {
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {3});
  // Track 4, two passes and a faded extension: plain and computed audio.
  const std::vector<std::string> settings = {"T4", "F2", "p1"};
  ASSERT_EQ(run_tool(dir.path(), settings).exit_code, 0);
  const std::vector<int16_t> wav_audio = decoded_samples(dir / "vesk_04.wav");
  const TrackPlan plan = plan_track(3, {2, {FadeMode::extension, 2, FadeCurve::linear}, false});
  ASSERT_EQ(wav_audio.size(), static_cast<std::size_t>(plan.total_frames * 2));

  for (const FormatInfo& format : output_formats()) {
    // The lossy formats have their own tests of what they decode to.
    if (!format.lossless) {
      continue;
    }
    SCOPED_TRACE(format.name);
    std::vector<std::string> arguments = settings;
    arguments.push_back("--format=" + std::string(format.name));
    const TempDir out;
    arguments.push_back("--archive=" + (dir / "kelbo.dat").string());
    const ToolRun to_file = run_tool(out.path(), arguments);
    ASSERT_EQ(to_file.exit_code, 0) << to_file.err;
    const fs::path file = out / output_file_name(3, format);
    EXPECT_EQ(decoded_samples(file), wav_audio);
    if (const std::optional<int64_t> file_bytes = format.file_bytes(plan)) {
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(file)), *file_bytes);
    }

    arguments.emplace_back("--output=-");
    const ToolRun to_stream = run_tool(out.path(), arguments);
    ASSERT_EQ(to_stream.exit_code, 0) << to_stream.err;
    std::vector<std::byte> streamed(to_stream.out.size());
    std::memcpy(streamed.data(), to_stream.out.data(), streamed.size());
    EXPECT_TRUE(streamed == read_bytes(file)) << "the stream is not the file's bytes";
  }
}

}  // namespace
}  // namespace kelbo::test

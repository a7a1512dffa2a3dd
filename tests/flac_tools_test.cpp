// The FLAC files as other programs see them: the flac tool tests and
// decodes them (back to the WAV sink's file, byte for byte, with and without
// the foreign metadata), and libsndfile, ffmpeg and GStreamer decode them to
// the WAV audio without a warning.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "extract/wav_header.h"
#include "flac_test_support.h"
#include "test_support.h"

namespace kelbo {
namespace {

constexpr int k_track = 6;  // track 7, the shortest

struct Command {
  int exit_code;
  std::string err;
};

// Runs a shell command line in `dir` with standard error captured.
Command run(const test::TempDir& dir, const std::string& command_line) {
  const std::string err_path = (dir / "stderr.txt").string();
  const std::string full =
      "cd '" + dir.path().string() + "' && " + command_line + " 2>'" + err_path + "' </dev/null";
  // The readers are real programs, run through the shell from this one thread.
  const int status = std::system(full.c_str());  // NOLINT(cert-env33-c,concurrency-mt-unsafe)
  const std::vector<std::byte> err = test::read_bytes(err_path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          std::string(reinterpret_cast<const char*>(err.data()), err.size())};
}

// A track rendered both ways, written to `dir` as track.wav and track.flac.
struct Files {
  std::vector<std::byte> wav;
  std::vector<std::byte> audio;  // the WAV file's audio
};
Files write_track(const test::TempDir& dir, const RenderSettings& settings) {
  test::SyntheticArchive archive(k_archive_bytes);
  const TrackPlan plan = plan_track(k_track, settings);
  Files files;
  files.wav = test::render_to_memory(plan, archive, test::Format::wav).bytes;
  const std::vector<std::byte> flac =
      test::render_to_memory(plan, archive, test::Format::flac).bytes;
  test::write_bytes(dir / "track.wav", files.wav);
  test::write_bytes(dir / "track.flac", flac);
  files.audio.assign(files.wav.begin() + k_wav_header_bytes,
                     files.wav.begin() + k_wav_header_bytes + plan.data_bytes);
  return files;
}

struct Case {
  const char* name;
  RenderSettings settings;
};
const Case k_cases[] = {
    {"two passes", {2, {}, false}},
    {"tail fade, loop points", {3, {FadeMode::tail, 5, FadeCurve::mixed}, true}},
};

TEST(FlacTools, FlacToolTestsAndDecodesToTheWavFile) {
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const Files files = write_track(dir, c.settings);
    // -t decodes everything and compares the MD5.
    const Command tested = run(dir, "flac --silent --test track.flac");
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
    EXPECT_EQ(tested.err, "");
    // Without loop points the plain decode is the WAV file; with them the
    // foreign metadata brings back the sampler chunk.
    const std::string keep = c.settings.loop_points ? " --keep-foreign-metadata" : "";
    const Command decoded =
        run(dir, "flac --silent --decode" + keep + " -o decoded.wav track.flac");
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_TRUE(test::read_bytes(dir / "decoded.wav") == files.wav);
  }
}

TEST(FlacTools, LibsndfileReadsTheWavAudio) {
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const Files files = write_track(dir, c.settings);
    SF_INFO info{};
    SNDFILE* file = sf_open((dir / "track.flac").c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.samplerate, 44'100);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(static_cast<std::size_t>(info.frames) * 4, files.audio.size());
    std::vector<int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
    EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
    EXPECT_EQ(sf_error(file), SF_ERR_NO_ERROR);
    sf_close(file);
    std::vector<std::byte> audio;
    for (const int16_t sample : samples) {
      audio.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) & 0xFFU));
      audio.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) >> 8U));
    }
    EXPECT_TRUE(audio == files.audio);
  }
}

TEST(FlacTools, FfmpegAndGstreamerDecodeWithoutWarnings) {
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const Files files = write_track(dir, c.settings);
    const Command ffmpeg =
        run(dir, "ffmpeg -nostdin -v warning -i track.flac -f s16le -c:a pcm_s16le ffmpeg.raw");
    EXPECT_EQ(ffmpeg.exit_code, 0);
    EXPECT_EQ(ffmpeg.err, "");
    EXPECT_TRUE(test::read_bytes(dir / "ffmpeg.raw") == files.audio);

    const std::string gstreamer_pipeline =
        "gst-launch-1.0 -q filesrc location=track.flac ! flacparse ! flacdec ! "
        "audio/x-raw,format=S16LE ! filesink location=gstreamer.raw";
    const Command gstreamer = run(dir, "env -u GST_DEBUG " + gstreamer_pipeline);
    EXPECT_EQ(gstreamer.exit_code, 0);
    EXPECT_EQ(gstreamer.err, "");
    // Its debug log at level 2 (warnings) holds only lines that GStreamer
    // 1.22 logs for any FLAC file, the flac tool's own included.
    const char* const known[] = {
        "pad not activated yet",        // filesrc, at the start of any pipeline
        "Lost sync, flushing decoder",  // flacdec, at its first frame
        "Block size is not constant",   // flacparse, at the last, shorter frame
    };
    const Command logged = run(dir, "GST_DEBUG=2 GST_DEBUG_NO_COLOR=1 " + gstreamer_pipeline);
    std::istringstream lines(logged.err);
    for (std::string line; std::getline(lines, line);) {
      if (std::none_of(std::begin(known), std::end(known), [&line](const char* text) {
            return line.find(text) != std::string::npos;
          })) {
        ADD_FAILURE() << line;
      }
    }
    EXPECT_TRUE(test::read_bytes(dir / "gstreamer.raw") == files.audio);
  }
}

}  // namespace
}  // namespace kelbo

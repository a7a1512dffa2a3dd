// The FLAC files as other programs see them: the flac tool tests and
// decodes them (back to the WAV sink's file, byte for byte, with and without
// the foreign metadata, which is what flac itself stores for that file, an
// RF64 file's too), libsndfile, ffmpeg and GStreamer decode them to the
// WAV audio without a warning, and the players people use (those programs,
// sox, python-soundfile, mpv, mplayer, VLC) play them to the last sample and
// seek in them exactly.
#include <sndfile.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/wav/wav_header.h"
#include "flac_test_support.h"
#include "test_support.h"

namespace kelbo {
namespace {

constexpr int k_track = 6;  // track 7, the shortest

using test::Command;
using test::run;

// A track rendered both ways, written to `dir` as track.wav and track.flac;
// the WAV file is RF64 where `wav_at_least` says so, and so is the one the
// FLAC file's foreign metadata describes.
struct Files {
  std::vector<std::byte> wav;
  std::vector<std::byte> audio;  // the WAV file's audio
};
Files write_track(const test::TempDir& dir, const RenderSettings& settings, int track = k_track,
                  WavForm wav_at_least = WavForm::riff) {
  test::SyntheticArchive archive(k_archive_bytes);
  const TrackPlan plan = plan_track(track, settings);
  Files files;
  files.wav = test::render_to_memory(plan, archive, test::Format::wav, wav_at_least).bytes;
  const std::vector<std::byte> flac =
      test::render_to_memory(plan, archive, test::Format::flac, wav_at_least).bytes;
  test::write_bytes(dir / "track.wav", files.wav);
  test::write_bytes(dir / "track.flac", flac);
  const auto header_bytes = static_cast<std::ptrdiff_t>(wav_header_bytes(
      wav_form(plan.data_bytes, plan.loop ? int64_t{k_smpl_chunk_bytes} : 0, wav_at_least)));
  files.audio.assign(files.wav.begin() + header_bytes,
                     files.wav.begin() + header_bytes + plan.data_bytes);
  return files;
}

struct Case {
  const char* name;
  RenderSettings settings;
  WavForm wav_at_least = WavForm::riff;
};
const Case k_cases[] = {
    {"two passes", {2, {}, false}},
    {"tail fade, loop points", {3, {FadeMode::tail, 5, FadeCurve::mixed}, true}},
    {"loop points, RF64", {2, {}, true}, WavForm::rf64},
};

TEST(FlacTools, FlacToolTestsAndDecodesToTheWavFile) {
  for (const Case& c : k_cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const Files files = write_track(dir, c.settings, k_track, c.wav_at_least);
    // -t decodes everything and compares the MD5.
    const Command tested = run(dir, "flac --silent --test track.flac");
    EXPECT_EQ(tested.exit_code, 0) << tested.err;
    EXPECT_EQ(tested.err, "");
    // Without loop points the plain decode is the WAV file; with them the
    // foreign metadata brings back the sampler chunk, and the RF64 form
    // where the decode is asked for RF64.
    std::string keep = c.settings.loop_points ? " --keep-foreign-metadata" : "";
    if (c.wav_at_least == WavForm::rf64) {
      keep += " --force-rf64-format";
    }
    const Command decoded =
        run(dir, "flac --silent --decode" + keep + " -o decoded.wav track.flac");
    EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
    EXPECT_TRUE(test::read_bytes(dir / "decoded.wav") == files.wav);
    if (c.settings.loop_points) {
      // The foreign metadata is what flac itself stores for the WAV file.
      const Command encoded =
          run(dir, "flac --silent --keep-foreign-metadata -o reference.flac track.wav");
      ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
      const test::Decoded reference = test::decode_flac(test::read_bytes(dir / "reference.flac"));
      const test::Decoded ours = test::decode_flac(test::read_bytes(dir / "track.flac"));
      ASSERT_TRUE(reference.ok) << reference.error;
      ASSERT_TRUE(ours.ok) << ours.error;
      EXPECT_EQ(ours.riff_blocks.size(), c.wav_at_least == WavForm::rf64 ? 5U : 4U);
      EXPECT_TRUE(ours.riff_blocks == reference.riff_blocks);
    }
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

// The renderings every player must decode to the last sample: one pass
// (with and without a tail fade), two and ten passes.
struct Rendering {
  const char* name;
  RenderSettings settings;
};
const Rendering k_renderings[] = {
    {"one pass", {1, {}, false}},
    {"one pass, tail fade", {1, {FadeMode::tail, 20, FadeCurve::raised_cosine}, false}},
    {"two passes, loop points", {2, {}, true}},
    {"ten passes, extension fade", {10, {FadeMode::extension, 8, FadeCurve::mixed}, false}},
};

// A player as a shell test that it is installed and a command that decodes
// track.flac to out.raw: 16-bit little-endian stereo, as in a WAV file; no
// command for libsndfile, which this test links.
struct Player {
  const char* name;
  const char* installed;
  const char* decode;
};
const Player k_players[] = {
    {"libsndfile", "true", nullptr},
    {"flac", "command -v flac",
     "flac --silent --decode --force-raw-format --endian=little --sign=signed -o out.raw "
     "track.flac"},
    {"ffmpeg", "command -v ffmpeg",
     "ffmpeg -nostdin -v error -i track.flac -f s16le -c:a pcm_s16le out.raw"},
    {"GStreamer", "command -v gst-launch-1.0",
     "gst-launch-1.0 -q filesrc location=track.flac ! flacparse ! flacdec ! "
     "audio/x-raw,format=S16LE ! filesink location=out.raw"},
    {"sox", "command -v sox", "sox track.flac -t raw -e signed-integer -b 16 -L out.raw"},
    // Debian's python3 is the one python3-soundfile installs for.
    {"python-soundfile", "/usr/bin/python3 -c 'import soundfile'",
     "/usr/bin/python3 -c \"import soundfile; open('out.raw', 'wb').write("
     "soundfile.read('track.flac', dtype='<i2')[0].tobytes())\""},
    {"mpv", "command -v mpv",
     "mpv --no-config --really-quiet --no-video --audio-format=s16 --ao=pcm "
     "--ao-pcm-waveheader=no --ao-pcm-file=out.raw track.flac"},
    {"mplayer", "command -v mplayer",
     "mplayer -really-quiet -noconfig all -nolirc -vo null -ao pcm:nowaveheader:file=out.raw "
     "-af format=s16le track.flac"},
};

// Each rendering is written once, and every player decodes that file: a
// test per rendering, not per player, so that no two tests encode the same
// track.
class FlacPlayer : public testing::TestWithParam<Rendering> {};

TEST_P(FlacPlayer, EveryPlayerDecodesEverySample) {
  const test::TempDir dir;
  const Files files = write_track(dir, GetParam().settings);
  test::SkippedRows skipped;
  for (const Player& player : k_players) {
    SCOPED_TRACE(player.name);
    if (run(dir, std::string(player.installed) + " >/dev/null").exit_code != 0) {
      skipped.add(player.name, "not installed");
      continue;
    }
    std::vector<std::byte> audio;
    if (player.decode == nullptr) {
      audio = test::read_with_libsndfile(dir / "track.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    } else {
      // No player reads another's output.
      std::filesystem::remove(dir / "out.raw");
      const Command decoded = run(dir, player.decode);
      EXPECT_EQ(decoded.exit_code, 0) << decoded.err;
      audio = test::read_bytes(dir / "out.raw");
    }
    EXPECT_EQ(audio.size(), files.audio.size());
    EXPECT_TRUE(audio == files.audio);
  }
  if (skipped.any()) {
    GTEST_SKIP() << skipped.text();
  }
}

INSTANTIATE_TEST_SUITE_P(Renderings, FlacPlayer, testing::ValuesIn(k_renderings),
                         [](const testing::TestParamInfo<Rendering>& rendering) {
                           // "two passes, loop points" is two_passes_loop_points.
                           std::string name;
                           for (const char c : std::string_view(rendering.param.name)) {
                             if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                               name += c;
                             } else if (!name.empty() && name.back() != '_') {
                               name += '_';
                             }
                           }
                           return name;
                         });

// GStreamer's accurate seeks, as its players make them, land on the exact
// sample: at the start, inside blocks, at seek table points, around the
// loop start and a pass boundary, and in the last block.
TEST(FlacPlayers, GstreamerSeeksToTheExactSample) {
  const test::TempDir dir;
  const RenderSettings settings{2, {FadeMode::tail, 5, FadeCurve::linear}, false};
  const Files files = write_track(dir, settings);
  const TrackPlan plan = plan_track(k_track, settings);
  const auto total = static_cast<uint64_t>(plan.total_frames);
  const auto loop_start = static_cast<uint64_t>(plan.intro_frames);
  const auto second_pass = loop_start + static_cast<uint64_t>(plan.loop_frames);
  // Times in whole hundredths of a second are whole nanoseconds.
  const auto hundredths = [](uint64_t frame) { return frame - frame % 441; };
  const uint64_t targets[] = {
      0,
      441,
      hundredths(3 * 44'100 + 1000),
      441'000,
      hundredths(loop_start),
      loop_start - loop_start % 441 + 441,
      hundredths(second_pass),
      hundredths(total - 2000),
      hundredths(total - 1),
  };
  constexpr uint64_t k_frames = 10'000;
  for (const uint64_t target : targets) {
    SCOPED_TRACE("frame " + std::to_string(target));
    const Command seek = run(dir, std::string(KELBO_GST_SEEK) + " track.flac seek.raw " +
                                      std::to_string(target) + " " + std::to_string(k_frames));
    ASSERT_EQ(seek.exit_code, 0) << seek.err;
    const std::vector<std::byte> audio = test::read_bytes(dir / "seek.raw");
    const std::size_t expected_frames = std::min(k_frames, total - target);
    ASSERT_EQ(audio.size(), expected_frames * k_bytes_per_frame);
    EXPECT_TRUE(std::equal(audio.begin(), audio.end(),
                           files.audio.begin() + static_cast<std::ptrdiff_t>(target * 4)));
  }
}

// The audio of a WAV file that VLC wrote: the "data" chunk's contents.
std::vector<std::byte> wav_audio(const std::vector<std::byte>& wav) {
  const std::string_view text(reinterpret_cast<const char*>(wav.data()), wav.size());
  const std::size_t data = text.find("data", 12);
  if (data == std::string_view::npos || data + 8 > wav.size()) {
    return {};
  }
  const std::size_t bytes =
      std::min<std::size_t>(test::u32_at(wav, data + 4), wav.size() - data - 8);
  const auto begin = wav.begin() + static_cast<std::ptrdiff_t>(data + 8);
  return {begin, begin + static_cast<std::ptrdiff_t>(bytes)};
}

// VLC 3.0 drops a last frame shorter than STREAMINFO's minimum block size,
// in the flac tool's files too: it must decode at least as much of ours as
// of the flac tool's file of the same audio, and that exactly.
TEST(FlacPlayers, VlcDecodesAtLeastAsMuchAsOfTheFlacToolsFile) {
  {
    const test::TempDir dir;
    if (run(dir, "command -v cvlc >/dev/null").exit_code != 0) {
      GTEST_SKIP() << "VLC is not installed";
    }
  }
  struct TrackCase {
    std::string name;
    int track;
    RenderSettings settings;
  };
  std::vector<TrackCase> cases;
  cases.reserve(k_track_count + 3);
  for (int track = 0; track < k_track_count; ++track) {
    cases.push_back({"track " + std::to_string(track + 1) + ", one pass", track, {1, {}, false}});
  }
  cases.push_back({"track 7, one pass, tail fade", k_track, k_renderings[1].settings});
  cases.push_back({"track 7, two passes", k_track, k_renderings[2].settings});
  cases.push_back({"track 7, ten passes", k_track, k_renderings[3].settings});
  for (const TrackCase& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir dir;
    const Files files = write_track(dir, c.settings, c.track);
    ASSERT_EQ(run(dir, "flac --silent -8 --no-padding -o reference.flac track.wav").exit_code, 0);
    // VLC refuses to run as root: as root, it runs as the account nobody,
    // in a directory that account may write to.
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string as_user =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const auto play = [&](const std::string& name) {
      std::string command = as_user;
      command +=
          "env HOME=\"$PWD\" cvlc -q --no-video --play-and-exit --sout "
          "'#transcode{acodec=s16l,channels=2,samplerate=44100}:std{access=file,mux=wav,dst=";
      command += name;
      command += ".wav}' ";
      command += name;
      command += ".flac vlc://quit";
      const Command played = run(dir, command);
      EXPECT_EQ(played.exit_code, 0) << played.err;
      return wav_audio(test::read_bytes(dir / (name + ".wav")));
    };
    const std::vector<std::byte> ours = play("track");
    const std::vector<std::byte> reference = play("reference");
    EXPECT_GE(ours.size(), reference.size());
    ASSERT_LE(ours.size(), files.audio.size());
    EXPECT_TRUE(std::equal(ours.begin(), ours.end(), files.audio.begin()));
  }
}

}  // namespace
}  // namespace kelbo

// Ogg Vorbis and Opus files, and the loop tags of FLAC too, as real clients
// read them: SDL_mixer reports the loop the tags mean, libvorbisfile and
// libopusfile give the exact decoded lengths and the audio, and ffmpeg and
// GStreamer decode every file without a word.
#include <SDL_mixer.h>
#include <opusfile.h>
#include <sys/wait.h>
#include <vorbis/vorbisfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "demo_archive.h"
#include "extract/formats/formats.h"
#include "extract/plan/plan.h"
#include "extract/plan/track_table.h"
#include "extract/tags/loop_tags.h"
#include "lossy_readers.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;

// Track 1 (index 0), the shortest intro, for every case.
constexpr int k_track = 0;

// A full-size archive holding track 1 as a tone (continuous across the loop
// seam) and zeros elsewhere, written once for the whole suite.
class LossyFormats : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    archive_dir = new TempDir;
    const TrackEntry& track = k_track_table[k_track];
    std::vector<std::byte> bytes(static_cast<std::size_t>(track.end - track.offset));
    demo::fill_tone_track(bytes, k_track);
    const fs::path path = *archive_dir / "kelbo.dat";
    {
      std::ofstream file(path, std::ios::binary);
      file.seekp(track.offset);
      file.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    fs::resize_file(path, k_archive_bytes);
  }
  static void TearDownTestSuite() {
    delete archive_dir;
    archive_dir = nullptr;
  }
  // Runs the tool on the suite's archive in `dir`; expects success. `out`,
  // where given, gets what it wrote to standard output.
  static void extract(const TempDir& dir, std::vector<std::string> arguments,
                      std::string* out = nullptr) {
    arguments.push_back("--archive=" + (*archive_dir / "kelbo.dat").string());
    arguments.push_back("T" + std::to_string(k_track + 1));
    const ToolRun run = run_tool(dir.path(), arguments);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    if (out != nullptr) {
      *out = run.out;
    }
  }
  static TempDir* archive_dir;
};
TempDir* LossyFormats::archive_dir = nullptr;

// The file decoded by the library of its format, which must read it to its
// end.
Decoded decode(OutputFormat format, const fs::path& path) {
  Decoded decoded = format == OutputFormat::opus ? decode_opus(path) : decode_vorbis(path);
  EXPECT_EQ(decoded.error, "");
  return decoded;
}

// ffmpeg and GStreamer decode file `name` in `dir` without a word.
void expect_decoded_without_a_word(const TempDir& dir, const std::string& name) {
  const Command ffmpeg = run(dir, "ffmpeg -nostdin -v warning -i '" + name + "' -f null -");
  EXPECT_EQ(ffmpeg.exit_code, 0);
  EXPECT_EQ(ffmpeg.err, "");
  const Command gstreamer =
      run(dir, "gst-launch-1.0 -q filesrc location='" + name + "' ! decodebin ! fakesink");
  EXPECT_EQ(gstreamer.exit_code, 0);
  EXPECT_EQ(gstreamer.err, "");
}

// A file's comments as libvorbisfile or libopusfile reads them.
std::vector<std::string> read_comments(OutputFormat format, const fs::path& path) {
  std::vector<std::string> comments;
  const auto take = [&](char** texts, const int* lengths, int count) {
    for (int i = 0; i < count; ++i) {
      comments.emplace_back(texts[i], static_cast<std::size_t>(lengths[i]));
    }
  };
  if (format == OutputFormat::opus) {
    int error = 0;
    OggOpusFile* file = op_open_file(path.c_str(), &error);
    if (file == nullptr) {
      ADD_FAILURE() << path << ": libopusfile cannot open it (" << error << ")";
      return comments;
    }
    const OpusTags* tags = op_tags(file, -1);
    take(tags->user_comments, tags->comment_lengths, tags->comments);
    op_free(file);
    return comments;
  }
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) {
    ADD_FAILURE() << path << ": libvorbisfile cannot open it";
    return comments;
  }
  const vorbis_comment* tags = ov_comment(&file, -1);
  take(tags->user_comments, tags->comment_lengths, tags->comments);
  ov_clear(&file);
  return comments;
}

// 44,100 Hz frames in the decoded stream's units.
int64_t decoded_units(OutputFormat format, int64_t frames) {
  return format == OutputFormat::opus ? opus_samples_of(frames) : frames;
}

// The root mean square of the difference of two windows of `frames`
// frames, over that of the first: how far apart they are, relative to the
// signal.
double relative_difference(const Decoded& decoded, int64_t first, int64_t second, int64_t frames) {
  double difference = 0;
  double signal = 0;
  for (int64_t i = 0; i < 2 * frames; ++i) {
    const double a = decoded.samples[static_cast<std::size_t>(2 * first + i)];
    const double b = decoded.samples[static_cast<std::size_t>(2 * second + i)];
    difference += (a - b) * (a - b);
    signal += a * a;
  }
  return std::sqrt(difference / signal);
}

TEST_F(LossyFormats, SdlMixerReportsTheLoopTheTagsMean) {
  const SdlMixer mixer;
  ASSERT_TRUE(mixer.open()) << Mix_GetError();
  const TrackPlan plan = plan_track(k_track, {2, {}, true});
  ASSERT_TRUE(plan.loop);
  struct Case {
    const char* name;
    OutputFormat format;
    const char* style;
  } const cases[] = {
      {"FLAC, LOOPSTART and LOOPLENGTH", OutputFormat::flac, "length"},
      {"FLAC, LOOPSTART and LOOPEND", OutputFormat::flac, "end"},
      {"FLAC, LOOP_START and LOOP_END", OutputFormat::flac, "underscore"},
      {"Ogg Vorbis, LOOPSTART and LOOPLENGTH", OutputFormat::ogg, "length"},
      {"Ogg Vorbis, LOOPSTART and LOOPEND", OutputFormat::ogg, "end"},
      {"Ogg Vorbis, LOOP_START and LOOP_END", OutputFormat::ogg, "underscore"},
      {"Opus, LOOPSTART and LOOPLENGTH", OutputFormat::opus, "length"},
      {"Opus, LOOPSTART and LOOPEND", OutputFormat::opus, "end"},
      {"Opus, LOOP_START and LOOP_END", OutputFormat::opus, "underscore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FormatInfo& format = format_info(c.format);
    const TempDir dir;
    extract(dir, {"--format=" + std::string(format.name), "--loop-points",
                  std::string("--loop-tags=") + c.style});
    const SdlLoop loop = sdl_mixer_loop(dir / output_file_name(k_track, format));
    EXPECT_EQ(loop.error, "");
    // The tags' values over the rate they count in, to a millisecond.
    const bool opus = c.format == OutputFormat::opus;
    const LoopTagValues tags =
        loop_tag_values(*plan.loop, opus ? LoopTagUnits::opus_samples : LoopTagUnits::frames);
    const double rate = opus ? 48'000.0 : 44'100.0;
    EXPECT_NEAR(loop.start_seconds, static_cast<double>(tags.start) / rate, 0.001);
    EXPECT_NEAR(loop.length_seconds, static_cast<double>(tags.end - tags.start) / rate, 0.001);
    // And that is the loop of the audio, to a millisecond.
    EXPECT_NEAR(loop.start_seconds, plan.loop->start_frame / 44'100.0, 0.001);
    EXPECT_NEAR(loop.length_seconds, plan.loop->length_frames() / 44'100.0, 0.001);
  }
}

TEST_F(LossyFormats, DecodeToTheirLengthWithTheLoopRepeated) {
  struct Case {
    const char* name;
    OutputFormat format;
    std::vector<std::string> arguments;
    // The most the audio at the loop start and one loop later may differ,
    // relative to the signal: the codec's noise.
    double most_difference;
  } const cases[] = {
      {"Ogg Vorbis, the default quality", OutputFormat::ogg, {"--format=ogg"}, 0.05},
      {"Ogg Vorbis, quality -1", OutputFormat::ogg, {"--format=ogg", "--quality=-1"}, 0.3},
      {"Opus, the default bit rate", OutputFormat::opus, {"--format=opus"}, 0.05},
      {"Opus, 32 kbit/s", OutputFormat::opus, {"--format=opus", "--bitrate=32"}, 0.3},
  };
  const TrackPlan plan = plan_track(k_track, {2, {}, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    extract(dir, c.arguments);
    const Decoded decoded =
        decode(c.format, dir / output_file_name(k_track, format_info(c.format)));
    const int64_t total = decoded_units(c.format, plan.total_frames);
    // Vorbis exactly; Opus's 48 kHz length within a sample of the scaled one.
    EXPECT_NEAR(static_cast<double>(decoded.reported_frames), static_cast<double>(total),
                c.format == OutputFormat::opus ? 1 : 0);
    EXPECT_EQ(decoded.frames(), decoded.reported_frames);

    const int64_t start = decoded_units(c.format, plan.intro_frames);
    const int64_t next = decoded_units(c.format, plan.intro_frames + plan.loop_frames);
    constexpr int64_t k_window_frames = 8192;
    ASSERT_GE(decoded.frames(), next + k_window_frames);
    EXPECT_LT(relative_difference(decoded, start, next, k_window_frames), c.most_difference);
  }
}

// A length asked for is the length decoded: Vorbis to the frame, Opus to a
// sample of the length at 48 kHz; inside the intro, and with a fade.
TEST_F(LossyFormats, DecodeToTheLengthAsked) {
  struct Case {
    const char* length;
    const char* fade;  // or empty
    int64_t frames;
  } const cases[] = {
      {"--length=3.5", "", 154'350},
      {"--length=1:40.5", "f5", 4'432'050},
      {"--length=80", "F2", 80 * 44'100 + 2 * 44'100},
  };
  for (const OutputFormat id : {OutputFormat::ogg, OutputFormat::opus}) {
    const FormatInfo& format = format_info(id);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(format.name) + " " + c.length + " " + c.fade);
      const TempDir dir;
      std::vector<std::string> arguments = {"--format=" + std::string(format.name), c.length};
      if (*c.fade != '\0') {
        arguments.emplace_back(c.fade);
      }
      extract(dir, arguments);
      const Decoded decoded = decode(id, dir / output_file_name(k_track, format));
      EXPECT_NEAR(static_cast<double>(decoded.reported_frames),
                  static_cast<double>(decoded_units(id, c.frames)),
                  id == OutputFormat::opus ? 1 : 0);
      EXPECT_EQ(decoded.frames(), decoded.reported_frames);
    }
  }
}

TEST_F(LossyFormats, SplitFilesDecodeToTheIntroAndTheLoopBody) {
  const TrackPlan whole = plan_track(k_track, {1, {}, false});
  for (const OutputFormat id : {OutputFormat::ogg, OutputFormat::opus}) {
    const FormatInfo& format = format_info(id);
    SCOPED_TRACE(format.name);
    const TempDir dir;
    extract(dir, {"--format=" + std::string(format.name), "--split", "--loop-points", "5"});
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{output_file_name(k_track, format, PlanPart::intro),
                                        output_file_name(k_track, format, PlanPart::loop)}));
    const Decoded intro = decode(id, dir / output_file_name(k_track, format, PlanPart::intro));
    const Decoded loop = decode(id, dir / output_file_name(k_track, format, PlanPart::loop));
    const double tolerance = id == OutputFormat::opus ? 1 : 0;
    EXPECT_NEAR(static_cast<double>(intro.frames()),
                static_cast<double>(decoded_units(id, whole.intro_frames)), tolerance);
    EXPECT_NEAR(static_cast<double>(loop.frames()),
                static_cast<double>(decoded_units(id, whole.loop_frames)), tolerance);

    // Played one after the other they are the track: the loop file's start
    // follows on from the intro as the whole track's loop start does.
    const TempDir whole_dir;
    extract(whole_dir, {"--format=" + std::string(format.name), "1"});
    const Decoded track = decode(id, whole_dir / output_file_name(k_track, format));
    Decoded joined = intro;
    joined.samples.insert(joined.samples.end(), loop.samples.begin(), loop.samples.end());
    ASSERT_EQ(joined.frames(), track.frames());
    constexpr int64_t k_window_frames = 8192;
    const int64_t seam = intro.frames() - k_window_frames / 2;
    Decoded both = track;
    both.samples.insert(both.samples.end(), joined.samples.begin(), joined.samples.end());
    EXPECT_LT(relative_difference(both, seam, track.frames() + seam, k_window_frames), 0.05);
  }
}

TEST_F(LossyFormats, FfmpegAndGstreamerDecodeEveryFileWithoutAWord) {
  struct Case {
    const char* name;
    OutputFormat format;
    std::vector<std::string> arguments;
  } const cases[] = {
      {"Ogg Vorbis with loop tags", OutputFormat::ogg, {"--format=ogg", "--loop-points", "F2"}},
      {"Opus with loop tags", OutputFormat::opus, {"--format=opus", "--loop-points", "f3"}},
      {"Ogg Vorbis, split", OutputFormat::ogg, {"--format=ogg", "--split"}},
      {"Opus, split", OutputFormat::opus, {"--format=opus", "--split"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    extract(dir, c.arguments);
    for (const std::string& name : dir.entries()) {
      SCOPED_TRACE(name);
      expect_decoded_without_a_word(dir, name);
    }
  }
}

// With --replay-gain a file takes the loudness figures at the end, into
// room its comment header kept; a stream waits for them. The file carries
// the stream's very comments (the figures where the file without them has
// none), decodes to the audio of the file without them, and reads without
// a word; a cover takes the header over several pages.
TEST_F(LossyFormats, FilesTakeTheLoudnessAtTheEndAsStreamsCarryIt) {
  const SdlMixer mixer;
  ASSERT_TRUE(mixer.open()) << Mix_GetError();
  const std::vector<std::string> replay_gain = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                                                "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK",
                                                "REPLAYGAIN_REFERENCE_LOUDNESS"};
  const std::vector<std::string> r128 = {"R128_TRACK_GAIN", "R128_ALBUM_GAIN"};
  struct Case {
    const char* name;
    OutputFormat format;
    std::vector<std::string> arguments;
    const std::vector<std::string>& gain_keys;
  } const cases[] = {
      {"Ogg Vorbis with loop tags", OutputFormat::ogg, {"--loop-points", "f3"}, replay_gain},
      {"Opus with loop tags", OutputFormat::opus, {"--loop-points", "F2"}, r128},
      {"Ogg Vorbis with a cover", OutputFormat::ogg, {"--picture=cover.png", "1"}, replay_gain},
      {"Opus with a cover and a tag",
       OutputFormat::opus,
       {"--picture=cover.png", "--tag=ALBUM=Kelbo", "1"},
       r128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir dir;
    // Noise does not compress: a cover of 64 KiB, whose comment takes two pages.
    ASSERT_EQ(run(dir,
                  "ffmpeg -v error -f rawvideo -pix_fmt gray -s 256x256 -i /dev/urandom "
                  "-frames:v 1 cover.png")
                  .exit_code,
              0);
    const std::string extension(format_info(c.format).extension);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--format=" + std::string(format_info(c.format).name));
    const auto with = [&](std::vector<std::string> more) {
      more.insert(more.begin(), arguments.begin(), arguments.end());
      return more;
    };
    extract(dir, with({"--output=plain." + extension}));
    extract(dir, with({"--replay-gain", "--output=file." + extension}));
    std::string stream;
    extract(dir, with({"--replay-gain", "--output=-"}), &stream);
    std::ofstream(dir / ("stream." + extension), std::ios::binary) << stream;

    const std::vector<std::string> comments = read_comments(c.format, dir / ("file." + extension));
    EXPECT_EQ(comments, read_comments(c.format, dir / ("stream." + extension)));
    const std::vector<std::string> plain = read_comments(c.format, dir / ("plain." + extension));
    std::vector<std::string> added;
    for (const std::string& comment : comments) {
      if (std::find(plain.begin(), plain.end(), comment) == plain.end()) {
        added.push_back(comment.substr(0, comment.find('=')));
      }
    }
    EXPECT_EQ(added, c.gain_keys);
    EXPECT_EQ(decode(c.format, dir / ("file." + extension)).samples,
              decode(c.format, dir / ("plain." + extension)).samples);
    const SdlLoop loop = sdl_mixer_loop(dir / ("file." + extension));
    const SdlLoop plain_loop = sdl_mixer_loop(dir / ("plain." + extension));
    EXPECT_EQ(loop.start_seconds, plain_loop.start_seconds);
    EXPECT_EQ(loop.length_seconds, plain_loop.length_seconds);
    expect_decoded_without_a_word(dir, "file." + extension);
  }
}

}  // namespace
}  // namespace kelbo::test

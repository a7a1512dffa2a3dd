// The loudness meter and the tags, against independent meters and readers
// (the K-weighting against BS.1770-4's 48 kHz table is in the portable unit
// tests, loudness_meter_test.cpp): the meter's unrounded figures against
// libebur128 and ffmpeg's ebur128 filter on the EBU's test signals (Tech
// 3341: sines at known levels and the gating cases, generated here) and on
// the tool's own WAV audio of two archives, synthetic tones and recorded
// music; the files' tags against libebur128, loudgain, metaflac,
// vorbiscomment, opusinfo, ffprobe and libsndfile.
#include <ebur128.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "demo_archive.h"
#include "extract/formats/formats.h"
#include "extract/loudness/loudness.h"
#include "extract/plan/track_table.h"
#include "json_reader.h"
#include "loudness_support.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;

// A sine in both channels (stereo), segment by segment: seconds and level
// in dBFS (the peak of each channel).
struct Segment {
  double seconds;
  double dbfs;
};
std::vector<std::byte> sine_frames(std::span<const Segment> segments, double hz) {
  std::vector<std::byte> bytes;
  int64_t n = 0;
  for (const Segment& segment : segments) {
    const double amplitude = std::pow(10.0, segment.dbfs / 20.0) * 32767.0;
    const auto frames = static_cast<int64_t>(std::llround(segment.seconds * k_frames_per_second));
    for (int64_t i = 0; i < frames; ++i, ++n) {
      const auto sample = static_cast<int16_t>(
          std::lround(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(n) /
                                           k_frames_per_second)));
      for (int channel = 0; channel < 2; ++channel) {
        bytes.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) & 0xFFU));
        bytes.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) >> 8U));
      }
    }
  }
  return bytes;
}

// libebur128's meter over 16-bit stereo frames: integrated loudness and
// sample peak.
struct Ebur128Destroy {
  void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using Ebur128 = std::unique_ptr<ebur128_state, Ebur128Destroy>;

Ebur128 ebur128_of(std::span<const std::byte> bytes) {
  Ebur128 state(ebur128_init(2, k_frames_per_second, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK));
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  ebur128_add_frames_short(state.get(), samples.data(), samples.size() / 2);
  return state;
}

double ebur128_loudness(const Ebur128& state) {
  double lufs = 0;
  ebur128_loudness_global(state.get(), &lufs);
  return lufs;
}

// The meters' programmes gated together, as an album.
double ebur128_album_loudness(std::span<const Ebur128> states) {
  std::vector<ebur128_state*> raw_states;
  raw_states.reserve(states.size());
  for (const Ebur128& state : states) {
    raw_states.push_back(state.get());
  }
  double lufs = 0;
  ebur128_loudness_global_multiple(raw_states.data(), raw_states.size(), &lufs);
  return lufs;
}

double ebur128_peak(const Ebur128& state) {
  double left = 0;
  double right = 0;
  ebur128_sample_peak(state.get(), 0, &left);
  ebur128_sample_peak(state.get(), 1, &right);
  return std::max(left, right);
}

// The value of `key=` on its own line of `text`, or empty.
std::string value_after(const std::string& text, const std::string& key) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t from = at + key.size();
  return text.substr(from, text.find('\n', from) - from);
}

void write_wav(const fs::path& path, std::span<const std::byte> bytes) {
  SF_INFO info{};
  info.samplerate = k_frames_per_second;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* wav = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(wav, nullptr) << sf_strerror(nullptr);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  const auto frames = static_cast<sf_count_t>(samples.size() / 2);
  EXPECT_EQ(sf_writef_short(wav, samples.data(), frames), frames);
  sf_close(wav);
}

// The 16-bit stereo frames of a WAV file as libsndfile reads them, or empty.
std::vector<std::byte> wav_frames(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* wav = sf_open(path.c_str(), SFM_READ, &info);
  if (wav == nullptr || info.channels != 2) {
    return {};
  }
  std::vector<int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
  samples.resize(static_cast<std::size_t>(sf_readf_short(wav, samples.data(), info.frames)) * 2);
  sf_close(wav);
  std::vector<std::byte> bytes(samples.size() * 2);
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// The integrated loudness ffmpeg's ebur128 filter gives a file: its running
// figure, frame by frame to three decimals, the last being the file's; or
// nullopt where ffmpeg gave none.
std::optional<double> ffmpeg_loudness(const fs::path& path) {
  const std::string log = command_output(
      "ffmpeg -v error -nostats -i '" + path.string() +
      "' -af ebur128=metadata=1,ametadata=print:key=lavfi.r128.I:file=- -f null - 2>&1");
  const std::size_t last = log.rfind("lavfi.r128.I=");
  if (last == std::string::npos) {
    return std::nullopt;
  }
  return std::stod(log.substr(last + std::strlen("lavfi.r128.I=")));
}

// ffmpeg's ebur128 filter gates over a histogram of 0.01 LU steps from
// -70 LUFS up: each block above the absolute gate goes into the step at or
// below its loudness and counts with that step's energy, and the relative
// gate (10 LU below the mean of those blocks' own energies) takes whole
// steps, from the one it falls in. This is that gating over the meter's own
// blocks.
std::optional<double> ffmpeg_gating(std::span<const double> blocks) {
  constexpr double k_steps_per_lu = 100;
  const auto step_of = [](double lufs) { return static_cast<int>((lufs + 70) * k_steps_per_lu); };
  const auto lufs_of = [](double energy) { return -0.691 + 10 * std::log10(energy); };
  std::vector<int> steps;
  double energy_sum = 0;
  for (const double energy : blocks) {
    if (lufs_of(energy) >= -70) {
      steps.push_back(step_of(lufs_of(energy)));
      energy_sum += energy;
    }
  }
  if (steps.empty()) {
    return std::nullopt;
  }
  const int gate_step = step_of(lufs_of(energy_sum / static_cast<double>(steps.size())) - 10);
  double gated_sum = 0;
  int64_t gated_count = 0;
  for (const int step : steps) {
    if (step >= gate_step) {
      gated_sum += std::pow(10.0, (step / k_steps_per_lu - 70 + 0.691) / 10);
      ++gated_count;
    }
  }
  return lufs_of(gated_sum / static_cast<double>(gated_count));
}

// ffmpeg's figure for audio whose meter blocks are `blocks` and whose
// integrated loudness the meter gives as `meter_lufs`: within 0.01 LU.
// Its histogram puts each block up to a 0.01 LU step below its own
// loudness, so the figure lies up to that below the meter's (0.0093 LU at
// the most on these fixtures). ffmpeg's gating reproduced on the meter's
// blocks holds it closer: 0.002 LU, for ffmpeg's three decimals and its
// resampling (the filter measures at 48 kHz only, so ffmpeg resamples
// first).
void expect_ffmpeg_agrees(std::span<const double> blocks, double meter_lufs, double ffmpeg_lufs) {
  EXPECT_NEAR(ffmpeg_lufs, meter_lufs, 0.01);
  const std::optional<double> gated = ffmpeg_gating(blocks);
  ASSERT_TRUE(gated);
  EXPECT_NEAR(ffmpeg_lufs, *gated, 0.002);
}

TEST(LoudnessMeter, AgreesWithLibebur128AndFfmpegOnTheEbuTestSignals) {
  // Tech 3341's cases 1 to 5, each of which reads its expected loudness
  // within 0.1 LU, and sines far down and far up the K-weighting's curve.
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    double hz;
    std::optional<double> expected_lufs;
  } cases[] = {
      {"1: -23 dBFS", {{20, -23}}, 997, -23},
      {"2: -33 dBFS", {{20, -33}}, 997, -33},
      {"3: relative gate", {{10, -36}, {60, -23}, {10, -36}}, 997, -23},
      {"4: both gates", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, 997, -23},
      {"5: -26, -20, -26", {{20, -26}, {20.1, -20}, {20, -26}}, 997, -23},
      {"40 Hz, in the high pass's slope", {{20, -20}}, 40, std::nullopt},
      {"12 kHz, on the shelf", {{20, -20}}, 12'000, std::nullopt},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::byte> frames = sine_frames(c.segments, c.hz);
    const std::vector<double> blocks[] = {meter_blocks(frames)};
    const std::optional<double> lufs = meter_album_loudness(blocks);
    ASSERT_TRUE(lufs);
    EXPECT_NEAR(*lufs, ebur128_loudness(ebur128_of(frames)), 0.01);
    write_wav(dir / "signal.wav", frames);
    const std::optional<double> ffmpeg_lufs = ffmpeg_loudness(dir / "signal.wav");
    ASSERT_TRUE(ffmpeg_lufs);
    expect_ffmpeg_agrees(blocks[0], *lufs, *ffmpeg_lufs);
    if (c.expected_lufs) {
      EXPECT_NEAR(*lufs, *c.expected_lufs, 0.1);
    }
  }
}

TEST(LoudnessMeter, SilenceHasNoLoudness) {
  EXPECT_FALSE(meter_loudness(sine_frames(std::array{Segment{5, -80}}, 997)));
}

// The recorded music of the second archive: a minute of a song in Ogg
// Vorbis, 44,100 Hz stereo, from Debian's bumprace-data (a few MB).
constexpr const char* k_music_path = "/usr/share/games/bumprace/sound/Flying_me_softly.ogg";

// The music as 16-bit stereo frames, decoded by ffmpeg, or empty.
std::vector<std::byte> decoded_music() {
  const std::string pcm = command_output(std::string("ffmpeg -v error -i '") + k_music_path +
                                         "' -f s16le -acodec pcm_s16le -ar 44100 -ac 2 -");
  std::vector<std::byte> bytes(pcm.size() - pcm.size() % k_bytes_per_frame);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

// Fills a track's bytes with the music from its own point on, over and over,
// 1.5 dB quieter than the track before it, so that the album differs from
// each track and each track from the others.
void fill_music_track(std::span<std::byte> track_bytes, int track_index,
                      std::span<const std::byte> music) {
  const std::size_t music_samples = music.size() / 2;
  const std::size_t start = static_cast<std::size_t>(track_index) * 8 * k_frames_per_second * 2;
  const double gain = std::pow(10.0, -1.5 * track_index / 20.0);
  for (std::size_t i = 0; i + 1 < track_bytes.size(); i += 2) {
    const std::size_t from = 2 * ((start + i / 2) % music_samples);
    const auto sample = static_cast<int16_t>(std::to_integer<uint16_t>(music[from]) |
                                             std::to_integer<uint16_t>(music[from + 1]) << 8U);
    const auto scaled = static_cast<int16_t>(std::lround(sample * gain));
    track_bytes[i] = static_cast<std::byte>(static_cast<uint16_t>(scaled) & 0xFFU);
    track_bytes[i + 1] = static_cast<std::byte>(static_cast<uint16_t>(scaled) >> 8U);
  }
}

// Each track of the demo tones quieter than the one before, so the album
// differs from each.
void fill_tone_track(std::span<std::byte> track_bytes, int track_index) {
  demo::fill_tone_track(track_bytes, track_index);
  for (std::size_t i = 0; i + 1 < track_bytes.size(); i += 2) {
    const auto sample = static_cast<int16_t>(std::to_integer<uint16_t>(track_bytes[i]) |
                                             std::to_integer<uint16_t>(track_bytes[i + 1]) << 8U);
    const auto scaled = static_cast<int16_t>(sample / (track_index + 1));
    track_bytes[i] = static_cast<std::byte>(static_cast<uint16_t>(scaled) & 0xFFU);
    track_bytes[i + 1] = static_cast<std::byte>(static_cast<uint16_t>(scaled) >> 8U);
  }
}

// The archives the tags are checked on.
enum class Audio { tones, music };
struct ArchiveCase {
  const char* name;
  Audio audio;
};
// For GoogleTest's messages, which otherwise show the bytes (the name is
// GoogleTest's).
void PrintTo(  // NOLINT(readability-identifier-naming)
    const ArchiveCase& archive, std::ostream* out) {
  *out << archive.name;
}

// A full-size archive of `audio` with the tool's files of it: WAV (the audio
// to measure independently) and FLAC with --replay-gain, for one pass and a
// fade; or why there are none.
struct Outputs {
  TempDir dir;
  std::string skipped;  // why the archive could not be made
  std::string failed;   // how the tool failed
};

std::unique_ptr<Outputs> make_outputs(Audio audio) {
  auto outputs = std::make_unique<Outputs>();
  std::vector<std::byte> music;
  if (audio == Audio::music) {
    if (!fs::exists(k_music_path)) {
      outputs->skipped = std::string("no recorded music: ") + k_music_path +
                         " is missing (Debian's bumprace-data, which tools/packages.sh installs)";
      return outputs;
    }
    music = decoded_music();
    if (music.empty()) {
      outputs->failed = std::string("ffmpeg decoded nothing of ") + k_music_path;
      return outputs;
    }
  }
  std::vector<std::byte> archive(static_cast<std::size_t>(k_archive_bytes));
  for (int index = 0; index < k_track_count; ++index) {
    const TrackEntry& track = k_track_table[static_cast<std::size_t>(index)];
    const std::span<std::byte> bytes = std::span(archive).subspan(
        static_cast<std::size_t>(track.offset), static_cast<std::size_t>(track.end - track.offset));
    if (audio == Audio::music) {
      fill_music_track(bytes, index, music);
    } else {
      fill_tone_track(bytes, index);
    }
  }
  write_bytes(outputs->dir / "kelbo.dat", archive);
  for (const char* format : {"wav", "flac"}) {
    const ToolRun run = run_tool(
        outputs->dir.path(),
        {"-q", "1", "f7", std::string("--format=") + format, "--replay-gain", "--tag=ALBUM=Kelbo"});
    if (run.exit_code != 0) {
      outputs->failed += run.err;
    }
  }
  return outputs;
}

// The tests of the tool's figures, on each archive.
class LoudnessFigures : public ::testing::TestWithParam<ArchiveCase> {
 protected:
  void SetUp() override {
    // Made once per process and archive, for all the tests of that archive.
    static std::unique_ptr<Outputs> made[2];
    std::unique_ptr<Outputs>& outputs = made[static_cast<int>(GetParam().audio)];
    if (!outputs) {
      outputs = make_outputs(GetParam().audio);
    }
    if (!outputs->skipped.empty()) {
      GTEST_SKIP() << outputs->skipped;
    }
    ASSERT_EQ(outputs->failed, "");
    dir_ = &outputs->dir;
  }
  [[nodiscard]] fs::path file(int index, const char* extension) const {
    std::string name = "vesk_0" + std::to_string(index + 1) + "." + extension;
    return *dir_ / name;
  }
  [[nodiscard]] const TempDir& dir() const { return *dir_; }

 private:
  const TempDir* dir_ = nullptr;
};

// The tests of what does not depend on the audio, on the tones alone.
class LoudnessTags : public LoudnessFigures {};

// The gain in dB metaflac shows for `tag` ("-7.89 dB" read as -7.89).
double flac_gain(const fs::path& path, const std::string& tag) {
  return std::stod(value_after(
      command_output("metaflac --show-tag=" + tag + " '" + path.string() + "'"), tag + "="));
}

// A tag's gain is rounded to 0.01 dB: it lies within half that step of the
// unrounded figure, widened by 0.001 dB for the meters' own difference.
constexpr double k_rounded_gain_tolerance = 0.005 + 0.001;

TEST_P(LoudnessFigures, FlacGainsAgreeWithLibebur128OnTheWavAudio) {
  std::vector<Ebur128> states;
  double album_peak = 0;
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    const std::vector<std::byte> frames = wav_frames(file(index, "wav"));
    ASSERT_FALSE(frames.empty());
    states.push_back(ebur128_of(frames));
    const double peak = ebur128_peak(states.back());
    album_peak = std::max(album_peak, peak);
    const fs::path flac = file(index, "flac");
    EXPECT_NEAR(flac_gain(flac, "REPLAYGAIN_TRACK_GAIN"), -18 - ebur128_loudness(states.back()),
                k_rounded_gain_tolerance);
    EXPECT_NEAR(flac_gain(flac, "REPLAYGAIN_TRACK_PEAK"), peak, 1e-6);
  }
  const double album_lufs = ebur128_album_loudness(states);
  for (int index = 0; index < k_track_count; ++index) {
    EXPECT_NEAR(flac_gain(file(index, "flac"), "REPLAYGAIN_ALBUM_GAIN"), -18 - album_lufs,
                k_rounded_gain_tolerance);
    EXPECT_NEAR(flac_gain(file(index, "flac"), "REPLAYGAIN_ALBUM_PEAK"), album_peak, 1e-6);
  }
}

TEST_P(LoudnessFigures, MeterAgreesWithLibebur128AndFfmpegOnTheWavAudio) {
  std::vector<std::vector<double>> block_sets;
  std::vector<Ebur128> states;
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    const std::vector<std::byte> frames = wav_frames(file(index, "wav"));
    ASSERT_FALSE(frames.empty());
    block_sets.push_back(meter_blocks(frames));
    const std::optional<double> lufs = meter_album_loudness(std::span(&block_sets.back(), 1));
    ASSERT_TRUE(lufs);
    states.push_back(ebur128_of(frames));
    EXPECT_NEAR(*lufs, ebur128_loudness(states.back()), 0.01);
    const std::optional<double> ffmpeg_lufs = ffmpeg_loudness(file(index, "wav"));
    ASSERT_TRUE(ffmpeg_lufs);
    expect_ffmpeg_agrees(block_sets.back(), *lufs, *ffmpeg_lufs);
  }
  // The album: ffmpeg has none (its meter takes one stream).
  const double album_lufs = ebur128_album_loudness(states);
  const std::optional<double> meter_album = meter_album_loudness(block_sets);
  ASSERT_TRUE(meter_album);
  EXPECT_NEAR(*meter_album, album_lufs, 0.01);
}

TEST_P(LoudnessTags, ListJsonReportsTheFiguresTheTagsCarryAndWritesNothing) {
  const TempDir empty;
  fs::copy_file(dir() / "kelbo.dat", empty / "kelbo.dat");
  const ToolRun run =
      run_tool(empty.path(), {"1", "f7", "--format=flac", "--replay-gain", "--list", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(std::distance(fs::directory_iterator(empty.path()), fs::directory_iterator()), 1);
  const std::optional<JsonValue> document = parse_json(run.out);
  ASSERT_TRUE(document) << run.out;
  const JsonValue& tracks = document->at("tracks");
  ASSERT_EQ(tracks.size(), std::size_t{k_track_count});
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    const JsonValue& loudness = tracks.at(static_cast<std::size_t>(index)).at("loudness");
    const fs::path flac = file(index, "flac");
    EXPECT_EQ(loudness.at("gain_db").get<double>(), flac_gain(flac, "REPLAYGAIN_TRACK_GAIN"));
    EXPECT_EQ(loudness.at("peak").get<double>(), flac_gain(flac, "REPLAYGAIN_TRACK_PEAK"));
    EXPECT_EQ(document->at("album_loudness").at("gain_db").get<double>(),
              flac_gain(flac, "REPLAYGAIN_ALBUM_GAIN"));
  }
  EXPECT_EQ(document->at("reference_lufs").get<double>(), -18.0);
}

TEST_P(LoudnessFigures, LoudgainWritesTheSameGains) {
  // loudgain writes its tags into copies of the files.
  const TempDir copies;
  std::string names;
  for (int index = 0; index < k_track_count; ++index) {
    fs::copy_file(file(index, "flac"), copies / file(index, "flac").filename().string());
    names += " '" + (copies / file(index, "flac").filename().string()).string() + "'";
  }
  command_output("loudgain -q -a -s e" + names + " 2>&1");
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    const fs::path copy = copies / file(index, "flac").filename().string();
    for (const char* tag : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN"}) {
      SCOPED_TRACE(tag);
      // Both round to 0.01 dB, so an unrounded figure near a step's middle
      // may round to neighbouring steps; 1e-9 for the decimals read as doubles.
      EXPECT_NEAR(flac_gain(copy, tag), flac_gain(file(index, "flac"), tag), 0.01 + 1e-9);
    }
  }
}

TEST_P(LoudnessTags, WavCarriesTheTagsInItsInfoChunkAndNoGains) {
  const std::string probe = command_output("ffprobe -v error -show_entries format_tags -of flat '" +
                                           file(2, "wav").string() + "'");
  EXPECT_EQ(value_after(probe, "format.tags.album="), "\"Kelbo\"");
  EXPECT_EQ(value_after(probe, "format.tags.track="), "\"3\"");
  EXPECT_EQ(probe.find("replaygain"), std::string::npos) << probe;
  SF_INFO info{};
  SNDFILE* wav = sf_open(file(2, "wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  const char* album = sf_get_string(wav, SF_STR_ALBUM);
  EXPECT_STREQ(album != nullptr ? album : "", "Kelbo");
  sf_close(wav);
}

std::string archive_name(const ::testing::TestParamInfo<ArchiveCase>& archive) {
  return archive.param.name;
}
INSTANTIATE_TEST_SUITE_P(Archives, LoudnessFigures,
                         ::testing::Values(ArchiveCase{"Tones", Audio::tones},
                                           ArchiveCase{"Music", Audio::music}),
                         archive_name);
INSTANTIATE_TEST_SUITE_P(Archives, LoudnessTags,
                         ::testing::Values(ArchiveCase{"Tones", Audio::tones}), archive_name);

// Each tagged format as its own reader lists it: the user's tags after the
// tool's, a per-track tag replacing the one for every track, and the gains.
TEST(UserTags, ReadersListThemInEveryFormat) {
  const TempDir dir;
  std::vector<std::byte> archive(static_cast<std::size_t>(k_archive_bytes));
  const TrackEntry& track = k_track_table[1];
  demo::fill_tone_track(
      std::span(archive).subspan(static_cast<std::size_t>(track.offset),
                                 static_cast<std::size_t>(track.end - track.offset)),
      1);
  write_bytes(dir / "kelbo.dat", archive);
  struct Case {
    const char* name;
    const char* format;
    const char* reader;
    const char* gain_tag;
  } cases[] = {
      {"FLAC", "flac", "metaflac --list --block-type=VORBIS_COMMENT", "REPLAYGAIN_ALBUM_GAIN="},
      {"Ogg Vorbis", "ogg", "vorbiscomment -l", "REPLAYGAIN_ALBUM_GAIN="},
      {"Opus", "opus", "opusinfo", "R128_ALBUM_GAIN="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run =
        run_tool(dir.path(), {"-q", "T2", std::string("--format=") + c.format, "--replay-gain",
                              "--tag=TITLE=Überall", "--tag=ARTIST=Someone", "--tag=2:title=Zwei"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string listed = command_output(
        std::string(c.reader) + " '" + (dir / (std::string("vesk_02.") + c.format)).string() + "'");
    const std::size_t number = listed.find("TRACKNUMBER=2");
    const std::size_t title = listed.find("title=Zwei");
    const std::size_t artist = listed.find("ARTIST=Someone");
    EXPECT_NE(number, std::string::npos) << listed;
    EXPECT_NE(title, std::string::npos) << listed;
    EXPECT_LT(number, title) << listed;
    EXPECT_LT(title, artist) << listed;
    EXPECT_EQ(listed.find("Überall"), std::string::npos) << listed;
    EXPECT_NE(listed.find(c.gain_tag), std::string::npos) << listed;
  }
}

}  // namespace
}  // namespace kelbo::test

// The loudness meter and the tags, against independent readers (the
// K-weighting against BS.1770-4's 48 kHz table is in the portable unit
// tests, loudness_meter_test.cpp): the meter against
// libebur128 on the EBU's test signals (Tech 3341: sines at known levels and
// the gating cases, generated here); the files' tags against libebur128 on
// the tool's own WAV audio, ffmpeg's ebur128 filter, loudgain, metaflac,
// vorbiscomment, opusinfo, ffprobe and libsndfile.
#include <ebur128.h>
#include <sndfile.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "demo_archive.h"
#include "extract/formats.h"
#include "extract/loudness.h"
#include "extract/track_table.h"
#include "json_reader.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;

// A 997 Hz sine in both channels (stereo), segment by segment: seconds and
// level in dBFS (the peak of each channel).
struct Segment {
  // Any length works, since the frame count is rounded to a whole number. Levels must stay at or
  // below 0 dBFS so that the peak fits in 16 bits.
  double seconds;
  double dbfs;
};
// Renders the segments back to back as interleaved 16-bit stereo, four bytes to a frame, low byte
// first. An empty list gives no bytes.
std::vector<std::byte> sine_frames(std::span<const Segment> segments) {
  std::vector<std::byte> bytes;
  // Counts frames over the whole signal and is not reset per segment, so the sine keeps its phase
  // where the level changes and only the amplitude jumps.
  int64_t n = 0;
  for (const Segment& segment : segments) {
    // Decibels to a peak sample value: -20 dBFS gives 0.1 * 32767 = 3276.7, and 0 dBFS gives
    // exactly the largest positive sample.
    const double amplitude = std::pow(10.0, segment.dbfs / 20.0) * 32767.0;
    const auto frames = static_cast<int64_t>(std::llround(segment.seconds * k_frames_per_second));
    for (int64_t i = 0; i < frames; ++i, ++n) {
      const auto sample = static_cast<int16_t>(
          std::lround(amplitude * std::sin(2 * std::numbers::pi * 997.0 * static_cast<double>(n) /
                                           k_frames_per_second)));
      for (int channel = 0; channel < 2; ++channel) {
        // The sample goes through uint16_t so that the shift for the high byte brings in zeros: -2
        // becomes 0xFFFE and is stored as FE, FF.
        bytes.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) & 0xFFU));
        bytes.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) >> 8U));
      }
    }
  }
  return bytes;
}

// The reference figure for a stereo signal. The bytes must make up whole frames, because the copy
// takes all of them into a buffer sized at one sample per two bytes.
double ebur128_loudness(std::span<const std::byte> bytes) {
  ebur128_state* state = ebur128_init(2, k_frames_per_second, EBUR128_MODE_I);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  // The library counts frames, not samples, hence half the number of samples for two channels.
  ebur128_add_frames_short(state, samples.data(), samples.size() / 2);
  double lufs = 0;
  ebur128_loudness_global(state, &lufs);
  ebur128_destroy(&state);
  return lufs;
}

TEST(LoudnessMeter, AgreesWithLibebur128OnTheEbuTestSignals) {
  // Tech 3341's cases 1 to 5; each reads its expected loudness within 0.1 LU.
  struct Case {
    const char* name;
    // In case 3 the ungated mean is about -24.2 LUFS, which puts the relative gate near -34.2, so
    // the -36 parts drop out and -23 remains. Case 4 adds parts at -72, under the absolute gate of
    // -70. In case 5 nothing is gated: the energy mean of 40 s at -26 and 20.1 s at -20 comes to
    // -23.
    std::vector<Segment> segments;
    // Equals the peak level for a steady tone: a sine's mean square lies 3 dB under its peak, and
    // the sum of two equal channels makes up those 3 dB.
    double expected_lufs;
  } cases[] = {
      {"1: -23 dBFS", {{20, -23}}, -23},
      {"2: -33 dBFS", {{20, -33}}, -33},
      {"3: relative gate", {{10, -36}, {60, -23}, {10, -36}}, -23},
      {"4: both gates", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23},
      {"5: -26, -20, -26", {{20, -26}, {20.1, -20}, {20, -26}}, -23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::byte> frames = sine_frames(c.segments);
    LoudnessMeter meter;
    meter.add(frames);
    const std::vector<double> energies = block_energies(meter.step_sums());
    const std::span<const double> blocks = energies;
    // The gate takes a list of block lists, so that several tracks can be measured as one album; a
    // single signal is a list of one. The spans own nothing, so the vector of energies has to
    // outlive the call.
    const std::optional<double> lufs = gated_loudness(std::span(&blocks, 1));
    ASSERT_TRUE(lufs);
    // Ten times tighter than the check against the published figure: both meters read the same
    // samples, so only their arithmetic can differ.
    EXPECT_NEAR(*lufs, ebur128_loudness(frames), 0.01);
    EXPECT_NEAR(*lufs, c.expected_lufs, 0.1);
  }
}

// The signal is not digital zero: -80 dBFS still swings between -3 and 3. It is the absolute gate
// at -70 LUFS that drops every block, and with none left the result is empty rather than a number.
TEST(LoudnessMeter, SilenceHasNoLoudness) {
  LoudnessMeter meter;
  meter.add(sine_frames(std::array{Segment{5, -80}}));
  const std::vector<double> energies = block_energies(meter.step_sums());
  const std::span<const double> blocks = energies;
  EXPECT_FALSE(gated_loudness(std::span(&blocks, 1)));
}

// The value of `key=` on its own line of `text`, or empty.
std::string value_after(const std::string& text, const std::string& key) {
  // Takes the first match anywhere in the text, so the key should include its equals sign to keep
  // it from matching a longer name.
  const std::size_t at = text.find(key);
  if (at == std::string::npos) {
    return {};
  }
  const std::size_t from = at + key.size();
  // On a last line without a newline, find gives npos and the count becomes huge, which substr
  // cuts down to the end of the text.
  return text.substr(from, text.find('\n', from) - from);
}

// A full-size archive of the seven demo tones, each at its own level, with
// the tool's files of it: WAV (the audio to measure independently) and FLAC
// with --replay-gain, for one pass and a fade.
class LoudnessTags : public ::testing::Test {
 protected:
  // Runs once for the suite, since the tool's runs are shared by its tests. The tests must
  // therefore leave these files unchanged; those that write or count files work in a directory of
  // their own.
  static void SetUpTestSuite() {
    dir = new TempDir;
    // Starts as zeros, so whatever lies outside the tracks stays zero.
    std::vector<std::byte> archive(static_cast<std::size_t>(k_archive_bytes));
    for (int index = 0; index < k_track_count; ++index) {
      const TrackEntry& track = k_track_table[static_cast<std::size_t>(index)];
      const std::span<std::byte> bytes =
          std::span(archive).subspan(static_cast<std::size_t>(track.offset),
                                     static_cast<std::size_t>(track.end - track.offset));
      demo::fill_tone_track(bytes, index);
      // Each track quieter than the one before, so the album differs from each.
      for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Joins the low and high byte, and the cast to int16_t brings back the sign, which the
        // division below needs.
        const auto sample = static_cast<int16_t>(std::to_integer<uint16_t>(bytes[i]) |
                                                 std::to_integer<uint16_t>(bytes[i + 1]) << 8U);
        // The first track is divided by 1 and keeps its level; the seventh is divided by 7, which
        // lowers it by about 16.9 dB.
        const auto scaled = static_cast<int16_t>(sample / (index + 1));
        bytes[i] = static_cast<std::byte>(static_cast<uint16_t>(scaled) & 0xFFU);
        bytes[i + 1] = static_cast<std::byte>(static_cast<uint16_t>(scaled) >> 8U);
      }
    }
    write_bytes(*dir / "kelbo.dat", archive);
    for (const char* format : {"wav", "flac"}) {
      // Both formats get the same selection and options, so the WAV holds the audio that the FLAC
      // tags describe. WAV gets the gain option too, which lets a test show that no gains end up
      // in it.
      const ToolRun run = run_tool(dir->path(), {"-q", "1", "f7", std::string("--format=") + format,
                                                 "--replay-gain", "--tag=ALBUM=Kelbo"});
      ASSERT_EQ(run.exit_code, 0) << run.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }
  static fs::path file(int index, const char* extension) {
    // The index counts from 0 and the names from 1: index 2 is vesk_03. The fixed zero suits
    // numbers of one digit.
    std::string name = "vesk_0" + std::to_string(index + 1) + "." + extension;
    return *dir / name;
  }
  static TempDir* dir;
};
TempDir* LoudnessTags::dir = nullptr;

// The gain in dB metaflac shows for `tag` ("-7.89 dB" read as -7.89).
double flac_gain(const fs::path& path, const std::string& tag) {
  // stod stops at the first character that is not part of the number, so this reads a gain with
  // its unit and a bare peak alike. A missing tag gives an empty string, on which stod throws and
  // the test fails.
  return std::stod(value_after(
      command_output("metaflac --show-tag=" + tag + " '" + path.string() + "'"), tag + "="));
}

TEST_F(LoudnessTags, FlacGainsAgreeWithLibebur128OnTheWavAudio) {
  // The states are kept past the loop because the album's loudness is gated over the blocks of all
  // tracks together; it can't be had from the tracks' own figures.
  std::vector<ebur128_state*> states;
  double album_peak = 0;
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    SF_INFO info{};
    SNDFILE* wav = sf_open(file(index, "wav").c_str(), SFM_READ, &info);
    ASSERT_NE(wav, nullptr);
    std::vector<int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
    sf_readf_short(wav, samples.data(), info.frames);
    sf_close(wav);
    // The sample peak mode has to be asked for here, or the peak queries below would fail.
    ebur128_state* state =
        ebur128_init(2, k_frames_per_second, EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    ebur128_add_frames_short(state, samples.data(), samples.size() / 2);
    states.push_back(state);
    double lufs = 0;
    ebur128_loudness_global(state, &lufs);
    double peak_left = 0;
    double peak_right = 0;
    ebur128_sample_peak(state, 0, &peak_left);
    ebur128_sample_peak(state, 1, &peak_right);
    album_peak = std::max({album_peak, peak_left, peak_right});
    const fs::path flac = file(index, "flac");
    // The gain lifts or lowers the track to -18 LUFS: one measured at -10.11 gets -7.89 dB.
    EXPECT_NEAR(flac_gain(flac, "REPLAYGAIN_TRACK_GAIN"), -18 - lufs, 0.01);
    EXPECT_NEAR(flac_gain(flac, "REPLAYGAIN_TRACK_PEAK"), std::max(peak_left, peak_right), 1e-6);
  }
  double album_lufs = 0;
  ebur128_loudness_global_multiple(states.data(), states.size(), &album_lufs);
  // By reference, since the library takes the address of the pointer and sets it to null.
  for (ebur128_state*& state : states) {
    ebur128_destroy(&state);
  }
  // Each file carries the album's figures, so all of them are checked against the same two values.
  for (int index = 0; index < k_track_count; ++index) {
    EXPECT_NEAR(flac_gain(file(index, "flac"), "REPLAYGAIN_ALBUM_GAIN"), -18 - album_lufs, 0.01);
    EXPECT_NEAR(flac_gain(file(index, "flac"), "REPLAYGAIN_ALBUM_PEAK"), album_peak, 1e-6);
  }
}

TEST_F(LoudnessTags, ListJsonReportsTheFiguresTheTagsCarryAndWritesNothing) {
  const TempDir empty;
  fs::copy_file(*dir / "kelbo.dat", empty / "kelbo.dat");
  const ToolRun run =
      run_tool(empty.path(), {"1", "f7", "--format=flac", "--replay-gain", "--list", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The archive copied in above is the one entry allowed, so any file the listing wrote would
  // raise the count.
  EXPECT_EQ(std::distance(fs::directory_iterator(empty.path()), fs::directory_iterator()), 1);
  const std::optional<JsonValue> document = parse_json(run.out);
  ASSERT_TRUE(document) << run.out;
  const JsonArray& tracks = (*document)["tracks"].array();
  ASSERT_EQ(tracks.size(), std::size_t{k_track_count});
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    const JsonValue& loudness = tracks[static_cast<std::size_t>(index)]["loudness"];
    const fs::path flac = file(index, "flac");
    // Compared exactly: the JSON has to carry the figure as rounded for the tag, not the meter's
    // full precision.
    EXPECT_EQ(loudness["gain_db"].number(), flac_gain(flac, "REPLAYGAIN_TRACK_GAIN"));
    EXPECT_EQ(loudness["peak"].number(), flac_gain(flac, "REPLAYGAIN_TRACK_PEAK"));
    EXPECT_EQ((*document)["album_loudness"]["gain_db"].number(),
              flac_gain(flac, "REPLAYGAIN_ALBUM_GAIN"));
  }
  EXPECT_EQ((*document)["reference_lufs"].number(), -18.0);
}

TEST_F(LoudnessTags, FfmpegsEbur128FilterReadsTheSameLoudness) {
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    const fs::path flac = file(index, "flac");
    // The filter's running integrated loudness, frame by frame; the last is the file's.
    const std::string log = command_output(
        "ffmpeg -v error -nostats -i '" + flac.string() +
        "' -af ebur128=metadata=1,ametadata=print:key=lavfi.r128.I:file=- -f null - 2>&1");
    const std::size_t last = log.rfind("lavfi.r128.I=");
    ASSERT_NE(last, std::string::npos) << log;
    // 13 is the length of the key with its equals sign; stod then stops at the end of the line.
    const double ffmpeg_lufs = std::stod(log.substr(last + 13));
    // ffmpeg gates over a histogram of 0.01 LU steps, and the tag is rounded
    // to 0.01 dB: within 0.01 LU and half the tag's step.
    EXPECT_NEAR(flac_gain(flac, "REPLAYGAIN_TRACK_GAIN"), -18 - ffmpeg_lufs, 0.015);
  }
}

TEST_F(LoudnessTags, LoudgainWritesTheSameGains) {
  // loudgain writes its tags into copies of the files.
  const TempDir copies;
  std::string names;
  for (int index = 0; index < k_track_count; ++index) {
    fs::copy_file(file(index, "flac"), copies / file(index, "flac").filename().string());
    names += " '" + (copies / file(index, "flac").filename().string()).string() + "'";
  }
  // All files go into one call, because the album gain is worked out over the files named
  // together.
  command_output("loudgain -q -a -s e" + names + " 2>&1");
  for (int index = 0; index < k_track_count; ++index) {
    SCOPED_TRACE(index + 1);
    const fs::path copy = copies / file(index, "flac").filename().string();
    for (const char* tag : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_ALBUM_GAIN"}) {
      SCOPED_TRACE(tag);
      EXPECT_NEAR(flac_gain(copy, tag), flac_gain(file(index, "flac"), tag), 0.01);
    }
  }
}

TEST_F(LoudnessTags, WavCarriesTheTagsInItsInfoChunkAndNoGains) {
  const std::string probe = command_output("ffprobe -v error -show_entries format_tags -of flat '" +
                                           file(2, "wav").string() + "'");
  // The flat output puts its values in quotes, so the quotes are part of what is expected.
  EXPECT_EQ(value_after(probe, "format.tags.album="), "\"Kelbo\"");
  EXPECT_EQ(value_after(probe, "format.tags.track="), "\"3\"");
  EXPECT_EQ(probe.find("replaygain"), std::string::npos) << probe;
  SF_INFO info{};
  SNDFILE* wav = sf_open(file(2, "wav").c_str(), SFM_READ, &info);
  ASSERT_NE(wav, nullptr);
  // The string belongs to the open file, so it is compared before the close. A missing one comes
  // back as null and is compared as empty.
  const char* album = sf_get_string(wav, SF_STR_ALBUM);
  EXPECT_STREQ(album != nullptr ? album : "", "Kelbo");
  sf_close(wav);
}

// Each tagged format as its own reader lists it: the user's tags after the
// tool's, a per-track tag replacing the one for every track, and the gains.
TEST(UserTags, ReadersListThemInEveryFormat) {
  const TempDir dir;
  std::vector<std::byte> archive(static_cast<std::size_t>(k_archive_bytes));
  // Index 1 is the track selected as T2 below; the rest of the archive stays zero.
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
    // Opus has gain tags of its own in place of the ReplayGain names.
    const char* gain_tag;
  } cases[] = {
      {"FLAC", "flac", "metaflac --list --block-type=VORBIS_COMMENT", "REPLAYGAIN_ALBUM_GAIN="},
      {"Ogg Vorbis", "ogg", "vorbiscomment -l", "REPLAYGAIN_ALBUM_GAIN="},
      {"Opus", "opus", "opusinfo", "R128_ALBUM_GAIN="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A format that reports itself unavailable is passed over without failing the test.
    if (!find_format(c.format)->available()) {
      continue;
    }
    const ToolRun run =
        run_tool(dir.path(), {"-q", "T2", std::string("--format=") + c.format, "--replay-gain",
                              "--tag=TITLE=Überall", "--tag=ARTIST=Someone", "--tag=2:title=Zwei"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::string listed = command_output(
        std::string(c.reader) + " '" + (dir / (std::string("vesk_02.") + c.format)).string() + "'");
    // The readers lay out their lists differently, so the tags are searched for in the text and
    // their order is told from the positions found.
    const std::size_t number = listed.find("TRACKNUMBER=2");
    const std::size_t title = listed.find("title=Zwei");
    const std::size_t artist = listed.find("ARTIST=Someone");
    EXPECT_NE(number, std::string::npos) << listed;
    EXPECT_NE(title, std::string::npos) << listed;
    // The title given for track 2 takes the place of the general one, ahead of the artist,
    // although the two keys differ in case; it keeps its own spelling.
    EXPECT_LT(number, title) << listed;
    EXPECT_LT(title, artist) << listed;
    EXPECT_EQ(listed.find("Überall"), std::string::npos) << listed;
    EXPECT_NE(listed.find(c.gain_tag), std::string::npos) << listed;
  }
}

}  // namespace
}  // namespace kelbo::test

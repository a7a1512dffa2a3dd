// The WAV files as other programs read them, in the RF64 form that files
// past the RIFF sizes take (asked for here on a small file): ffmpeg, sox
// and libsndfile find the frame count and decode exactly the audio, the
// sampler chunk after it left out.
#include <sndfile.h>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "extract/formats/wav/wav_header.h"
#include "extract/plan/track_table.h"
#include "flac_test_support.h"
#include "test_support.h"

namespace kelbo {
namespace {

// A reader as a shell test that it is installed, a command that writes the
// frame count it finds to frames.txt and one that decodes track.wav to
// out.raw (16-bit little-endian stereo, as in a WAV file); no commands for
// libsndfile, which this test links.
struct Reader {
  const char* name;
  const char* installed;
  const char* count;
  const char* decode;
};
const Reader k_readers[] = {
    {"libsndfile", "true", nullptr, nullptr},
    {"ffmpeg", "command -v ffprobe && command -v ffmpeg",
     "ffprobe -v error -select_streams a -show_entries stream=duration_ts "
     "-of default=noprint_wrappers=1:nokey=1 track.wav >frames.txt",
     "ffmpeg -nostdin -v error -i track.wav -f s16le -c:a pcm_s16le out.raw"},
    {"sox", "command -v soxi && command -v sox", "soxi -s track.wav >frames.txt",
     "sox track.wav -t raw -e signed-integer -b 16 -L out.raw"},
};

// gtest names a failing reader by this, its name for the printer.
void PrintTo(const Reader& reader,  // NOLINT(readability-identifier-naming)
             std::ostream* out) {
  *out << reader.name;
}

class WavReader : public testing::TestWithParam<Reader> {};

TEST_P(WavReader, ReadsEveryFrameOfAnRf64File) {
  const Reader& reader = GetParam();
  {
    const test::TempDir dir;
    if (test::run(dir, std::string(reader.installed) + " >/dev/null").exit_code != 0) {
      GTEST_SKIP() << reader.name << " is not installed";
    }
  }
  struct Case {
    const char* name;
    RenderSettings settings;
  } const cases[] = {
      {"one pass", {1, {}, false}},
      {"two passes, sampler chunk after the audio", {2, {}, true}},
  };
  test::SyntheticArchive archive(k_archive_bytes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackPlan plan = plan_track(6, c.settings);  // track 7, the shortest
    const std::vector<std::byte> wav =
        test::render_to_memory(plan, archive, test::Format::wav, WavForm::rf64).bytes;
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(wav.data()), 4), "RF64");
    const auto audio_begin = wav.begin() + static_cast<std::ptrdiff_t>(k_rf64_header_bytes);
    const std::vector<std::byte> audio(audio_begin, audio_begin + plan.data_bytes);
    const test::TempDir dir;
    test::write_bytes(dir / "track.wav", wav);

    std::vector<std::byte> decoded;
    if (reader.decode == nullptr) {
      // The frame count is the one sf_open found: every frame is read.
      decoded = test::read_with_libsndfile(dir / "track.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16);
    } else {
      const test::Command counted = test::run(dir, reader.count);
      EXPECT_EQ(counted.exit_code, 0) << counted.err;
      EXPECT_EQ(counted.err, "");
      const std::vector<std::byte> frames = test::read_bytes(dir / "frames.txt");
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(frames.data()), frames.size()),
                std::to_string(plan.total_frames) + "\n");
      const test::Command ran = test::run(dir, reader.decode);
      EXPECT_EQ(ran.exit_code, 0) << ran.err;
      EXPECT_EQ(ran.err, "");
      decoded = test::read_bytes(dir / "out.raw");
    }
    EXPECT_EQ(decoded.size(), audio.size());
    EXPECT_TRUE(decoded == audio);
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, WavReader, testing::ValuesIn(k_readers),
                         [](const testing::TestParamInfo<Reader>& reader) {
                           return std::string(reader.param.name);
                         });

}  // namespace
}  // namespace kelbo

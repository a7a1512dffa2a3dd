// The two builds of libopus a program may hold (opus_library.h): the AVX2
// one must write the very bytes the portable one writes, since the tool's
// files are the same on every processor and every platform. Music-like
// audio of several kinds, at a low, the default and a high bit rate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "extract/formats/opus/opus_library.h"

namespace kelbo::test {
namespace {

constexpr int k_rate = 48'000;

// Six seconds of stereo: a chord with vibrato and a beat, bursts of noise,
// a second of silence and a sweep from 40 Hz to 20 kHz.
std::vector<float> audio() {
  constexpr std::size_t k_frames = std::size_t{6} * k_rate;
  std::vector<float> samples(2 * k_frames);
  uint32_t seed = 12'345;
  double sweep_phase = 0;
  for (std::size_t i = 0; i < k_frames; ++i) {
    const double t = static_cast<double>(i) / k_rate;
    seed = seed * 1'664'525U + 1'013'904'223U;
    const double noise = static_cast<double>(static_cast<int32_t>(seed)) / 2'147'483'648.0;
    double left = 0;
    double right = 0;
    if (t < 2) {
      const double vibrato = 1 + 0.01 * std::sin(2 * std::numbers::pi * 5 * t);
      const double beat = std::fmod(t, 0.5) < 0.05 ? 1.0 : 0.4;
      for (const double hertz : {220.0, 277.18, 329.63, 440.0}) {
        left += 0.15 * beat * std::sin(2 * std::numbers::pi * hertz * vibrato * t);
        right += 0.12 * beat * std::sin(2 * std::numbers::pi * hertz * 1.002 * t);
      }
    } else if (t < 3) {
      const double envelope = std::fmod(t, 0.25) < 0.08 ? 0.6 : 0.02;
      left = envelope * noise;
      right = -0.8 * envelope * noise;
    } else if (t >= 4) {
      sweep_phase += 2 * std::numbers::pi * 40 * std::pow(500.0, t - 4) / k_rate;
      left = 0.5 * std::sin(sweep_phase);
      right = 0.5 * std::cos(sweep_phase);
    }
    samples[2 * i] = static_cast<float>(left);
    samples[2 * i + 1] = static_cast<float>(right);
  }
  return samples;
}

// The Ogg Opus stream the calls write for `samples` at `kbps`.
std::vector<unsigned char> encoded(const OpusEncoderCalls& calls, const std::vector<float>& samples,
                                   int kbps) {
  std::vector<unsigned char> file;
  const OpusEncCallbacks callbacks = {
      [](void* user_data, const unsigned char* bytes, opus_int32 count) {
        auto& to = *static_cast<std::vector<unsigned char>*>(user_data);
        to.insert(to.end(), bytes, bytes + count);
        return 0;
      },
      [](void* /*user_data*/) { return 0; }};
  OggOpusComments* comments = calls.comments_create();
  EXPECT_EQ(calls.comments_add_string(comments, "TITLE=test"), OPE_OK);
  int error = OPE_OK;
  OggOpusEnc* encoder = calls.create_callbacks(&callbacks, &file, comments, k_rate, 2, 0, &error);
  EXPECT_EQ(error, OPE_OK);
  EXPECT_EQ(calls.ctl(encoder, OPUS_SET_EXPERT_FRAME_DURATION(OPUS_FRAMESIZE_20_MS)), OPE_OK);
  EXPECT_EQ(calls.ctl(encoder, OPUS_SET_BITRATE(kbps * 1000)), OPE_OK);
  EXPECT_EQ(calls.ctl(encoder, OPUS_SET_VBR_CONSTRAINT(0)), OPE_OK);
  EXPECT_EQ(calls.ctl(encoder, OPE_SET_SERIALNO(1)), OPE_OK);
  constexpr int k_block = 4'410;  // not a whole number of Opus frames
  const auto frames = static_cast<int>(samples.size() / 2);
  for (int first = 0; first < frames; first += k_block) {
    EXPECT_EQ(calls.write_float(encoder, &samples[2 * static_cast<std::size_t>(first)],
                                std::min(k_block, frames - first)),
              OPE_OK);
  }
  EXPECT_EQ(calls.drain(encoder), OPE_OK);
  calls.destroy(encoder);
  calls.comments_destroy(comments);
  return file;
}

TEST(OpusLibrary, TheAvx2BuildWritesTheBytesOfThePortableOne) {
  const OpusEncoderCalls* avx2 = avx2_opus_encoder_calls();
  if (avx2 == nullptr) {
    GTEST_SKIP() << "this build or processor has no AVX2 libopus";
  }
  EXPECT_EQ(&opus_encoder_calls(), avx2);
  const std::vector<float> samples = audio();
  for (const int kbps : {48, 160, 320}) {
    SCOPED_TRACE(kbps);
    const std::vector<unsigned char> portable =
        encoded(portable_opus_encoder_calls(), samples, kbps);
    // Six seconds at the bit rate, within a third.
    EXPECT_GT(portable.size(), static_cast<std::size_t>(kbps * 1000 / 8 * 6 * 2 / 3));
    EXPECT_TRUE(encoded(*avx2, samples, kbps) == portable);
  }
}

}  // namespace
}  // namespace kelbo::test

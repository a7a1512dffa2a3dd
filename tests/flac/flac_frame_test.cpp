// Frames through libFLAC: blocks of every awkward kind must come back
// exactly, whatever model the encoder picks; renumbered frames must stay
// valid frames.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "extract/formats/flac/block_gatherer.h"
#include "extract/formats/flac/block_size.h"
#include "extract/formats/flac/crc.h"
#include "extract/formats/flac/frame.h"
#include "extract/formats/flac/subframe.h"
#include "flac_test_support.h"

namespace kelbo::flac {
namespace {

using Samples = std::vector<std::array<int16_t, 2>>;

std::vector<std::byte> interleave(const Samples& samples) {
  std::vector<std::byte> bytes;
  for (const auto& frame : samples) {
    for (const int16_t sample : frame) {
      const auto u = static_cast<uint16_t>(sample);
      bytes.push_back(static_cast<std::byte>(u & 0xFFU));
      bytes.push_back(static_cast<std::byte>(u >> 8U));
    }
  }
  return bytes;
}

int16_t to16(int64_t value) {
  return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

struct Kind {
  const char* name;
  std::function<std::array<int16_t, 2>(int, std::mt19937&)> frame;
};

// Blocks that push the encoder to each of its codings and limits.
const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"silence",
       [](int, std::mt19937&) {
         return std::array<int16_t, 2>{0, 0};
       }},
      {"constant, different per channel",
       [](int, std::mt19937&) {
         return std::array<int16_t, 2>{-32768, 32767};
       }},
      {"full-scale square wave",
       [](int i, std::mt19937&) {
         const int16_t v = (i / 37) % 2 == 0 ? int16_t{32767} : int16_t{-32768};
         return std::array<int16_t, 2>{v, static_cast<int16_t>(-1 - v)};
       }},
      {"full-scale noise",
       [](int, std::mt19937& r) {
         return std::array<int16_t, 2>{static_cast<int16_t>(r()), static_cast<int16_t>(r())};
       }},
      {"tiny values",
       [](int, std::mt19937& r) {
         return std::array<int16_t, 2>{static_cast<int16_t>(static_cast<int>(r() % 5) - 2),
                                       static_cast<int16_t>(static_cast<int>(r() % 3) - 1)};
       }},
      {"loud tone with a little noise",
       [](int i, std::mt19937& r) {
         const double s = 32000 * std::sin(i * 0.05);
         return std::array<int16_t, 2>{to16(std::lround(s) + static_cast<int>(r() % 7) - 3),
                                       to16(std::lround(-0.9 * s))};
       }},
      {"identical channels",
       [](int i, std::mt19937& r) {
         const auto v = to16(std::lround(12000 * std::sin(i * 0.01)) + static_cast<int>(r() % 64));
         return std::array<int16_t, 2>{v, v};
       }},
      {"extreme side: left high, right low",
       [](int i, std::mt19937&) {
         return i % 3 == 0 ? std::array<int16_t, 2>{32767, -32768}
                           : std::array<int16_t, 2>{-32768, 32767};
       }},
      {"impulses in silence",
       [](int i, std::mt19937&) {
         return i % 500 == 7 ? std::array<int16_t, 2>{30000, -30000} : std::array<int16_t, 2>{0, 0};
       }},
      {"steep smooth curve (fixed predictors)",
       [](int i, std::mt19937&) {
         const auto v = static_cast<int64_t>(i) * i / 600 - 32768;
         return std::array<int16_t, 2>{to16(v), to16(-v - 1)};
       }},
  };
  return all;
}

TEST(FlacFrame, RandomBlocksRoundTripExactlyThroughLibflac) {
  struct Setting {
    const char* name;
    EncoderSettings settings;
  } const settings[] = {
      {"default", {}},
      {"15-bit coefficients, every order tried, all four channels searched",
       {k_max_lpc_order, k_max_lpc_order, 15, 8, false}},
      {"1-bit coefficients, one partition", {4, 1, 1, 0}},
      {"fixed predictors only", {0, 0, 12, 4}},
  };
  const int block_sizes[] = {1, 2, 15, 16, 17, 24, 192, 255, 256, 257, 1000, 4095, 4096};
  std::mt19937 random(2024);
  for (const Setting& setting : settings) {
    FrameEncoder encoder(setting.settings);
    for (const Kind& kind : kinds()) {
      for (const int block_frames : block_sizes) {
        SCOPED_TRACE(std::string(setting.name) + ", " + kind.name + ", " +
                     std::to_string(block_frames) + " frames");
        // Two blocks, the second with the content continuing.
        Samples samples;
        for (int i = 0; i < 2 * block_frames; ++i) {
          samples.push_back(kind.frame(i, random));
        }
        const std::vector<std::byte> audio = interleave(samples);
        const std::span<const std::byte> whole(audio);
        const std::size_t block_bytes = static_cast<std::size_t>(block_frames) * 4;
        // Frames 0 and 1 of a stream of this block size.
        std::vector<std::vector<std::byte>> frames;
        for (uint64_t number = 0; number < 2; ++number) {
          const EncodedFrame frame =
              encoder.encode(whole.subspan(number * block_bytes, block_bytes), number);
          EXPECT_EQ(frame.block_frames, block_frames);
          EXPECT_LE(frame.bytes.size(), max_frame_bytes(block_frames));
          frames.emplace_back(frame.bytes.begin(), frame.bytes.end());
        }
        const test::Decoded decoded =
            test::decode_flac(test::wrap_frames(frames, 2 * static_cast<uint64_t>(block_frames)));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_TRUE(decoded.audio == audio);
      }
    }
  }
}

TEST(FlacFrame, EncoderPicksTheObviousCodings) {
  FrameEncoder encoder;
  std::mt19937 random(5);
  struct Case {
    const char* kind;
    ChannelAssignment assignment;
  } const cases[] = {
      // Identical channels: the side is all zeros.
      {"identical channels", ChannelAssignment::left_side},
      {"full-scale noise", ChannelAssignment::independent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const auto kind = std::find_if(kinds().begin(), kinds().end(),
                                   [&c](const Kind& k) { return std::string(k.name) == c.kind; });
    Samples samples;
    for (int i = 0; i < 4096; ++i) {
      samples.push_back(kind->frame(i, random));
    }
    const EncodedFrame frame = encoder.encode(interleave(samples), 0);
    EXPECT_EQ(encoder.last_assignment(), c.assignment);
    // Noise cannot be coded below its verbatim size; the encoder stays at it.
    EXPECT_LE(frame.bytes.size(), max_frame_bytes(4096));
  }
  // Silence: a constant subframe per channel, a handful of bytes in all.
  const Samples silence(4096, {0, 0});
  EXPECT_LT(encoder.encode(interleave(silence), 0).bytes.size(), 16U);
}

TEST(FlacFrame, RenumberedFramesAreValidAtEveryCodedNumberLength) {
  // Frame numbers whose coded form takes 1, 2, ... 6 bytes, at both ends
  // (a fixed block size stream numbers its frames in 31 bits).
  const uint64_t numbers[] = {0,
                              127,
                              128,
                              2047,
                              2048,
                              65535,
                              65536,
                              (uint64_t{1} << 21) - 1,
                              uint64_t{1} << 21,
                              (uint64_t{1} << 26) - 1,
                              uint64_t{1} << 26,
                              (uint64_t{1} << 31) - 1};
  // Blocks of 16 frames keep the last sample number within STREAMINFO's 36 bits.
  constexpr int k_frames = 16;
  std::mt19937 random(9);
  Samples samples;
  for (int i = 0; i < k_frames; ++i) {
    samples.push_back(kinds()[5].frame(i, random));
  }
  const std::vector<std::byte> audio = interleave(samples);
  FrameEncoder encoder;
  const EncodedFrame encoded = encoder.encode(audio, 12345);
  const std::vector<std::byte> original(encoded.bytes.begin(), encoded.bytes.end());
  for (const uint64_t number : numbers) {
    SCOPED_TRACE(number);
    std::vector<std::byte> renumbered(original.size() + 6);
    renumbered.resize(renumber_frame(original, number, renumbered));
    const std::optional<test::FrameHeader> header = test::parse_frame_header(renumbered);
    ASSERT_TRUE(header.has_value());
    EXPECT_TRUE(header->fixed_block_size);
    EXPECT_EQ(header->number, number);
    EXPECT_EQ(header->block_frames, unsigned{k_frames});
    // A CRC over a message followed by that CRC leaves zero.
    EXPECT_EQ(crc8(std::span<const std::byte>(renumbered).first(header->header_bytes)), 0);
    EXPECT_EQ(crc16(renumbered), 0);
    const test::Decoded decoded = test::decode_flac(test::wrap_frames(
        std::vector<std::vector<std::byte>>{renumbered}, (number + 1) * k_frames));
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.first_sample, number * k_frames);
    EXPECT_TRUE(decoded.audio == audio);
  }
}

// Encodes `audio` (one block of 4096 frames) as the stream's only frame and
// checks that libFLAC decodes it to exactly that audio.
void expect_one_frame_decodes_to(const std::vector<std::byte>& audio) {
  FrameEncoder encoder;
  const EncodedFrame frame = encoder.encode(audio, 0);
  const std::vector<std::vector<std::byte>> frames = {{frame.bytes.begin(), frame.bytes.end()}};
  const test::Decoded decoded = test::decode_flac(test::wrap_frames(frames, 4096));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_TRUE(decoded.audio == audio);
}

// The precision search: for a noisy tone, coefficients coarser than the
// default 14 bits save more in the coefficients than they cost in the
// residual. The search must keep such a precision, make the subframe
// smaller than the default precision does, and the frame must decode exactly.
TEST(FlacFrame, PrecisionSearchKeepsTheSmallerPrecision) {
  std::mt19937 random(9);
  std::normal_distribution<double> hiss(0.0, 300.0);
  Samples samples;
  for (int i = 0; i < 4096; ++i) {
    const double tone = 9000 * std::sin(i * 0.031) + 2500 * std::sin(i * 0.173);
    samples.push_back(
        {to16(std::lround(tone + hiss(random))), to16(std::lround(0.7 * tone + hiss(random)))});
  }
  const std::vector<std::byte> audio = interleave(samples);
  std::vector<int32_t> left;
  for (const auto& frame : samples) {
    left.push_back(frame[0]);
  }
  const Windows windows = make_windows(4096);
  const auto subframe = [&](bool precision_search) {
    EncoderSettings settings;
    settings.precision_search = precision_search;
    ChannelEncoder channel;
    channel.estimate(left, 16, windows, settings);
    channel.search();
    return channel.choice();
  };
  const SubframeChoice searched = subframe(true);
  const SubframeChoice fixed_precision = subframe(false);
  ASSERT_EQ(fixed_precision.type, SubframeType::lpc);
  EXPECT_EQ(fixed_precision.predictor.coefficient_bits, 14);
  ASSERT_EQ(searched.type, SubframeType::lpc);
  EXPECT_EQ(searched.predictor.coefficient_bits, 8);
  EXPECT_LT(searched.bits, fixed_precision.bits);

  expect_one_frame_decodes_to(audio);
}

// Noise and silence by turns, an eighth of the block each: the residual's
// partitions of orders 1 and 2 hold the same mix as the whole, and only from
// order 3 do they part the noise from the silence. The quick look at the
// partition orders, which compares the candidates, stops before that; the
// chosen candidate is planned over every order, so it codes the silence at
// a bit a sample, and the frame decodes exactly.
TEST(FlacFrame, ChosenSubframeIsPlannedOverEveryPartitionOrder) {
  std::mt19937 random(3);
  Samples samples;
  for (int i = 0; i < 4096; ++i) {
    const auto v = (i / 512) % 2 == 0
                       ? static_cast<int16_t>(static_cast<int>(random() % 2001) - 1000)
                       : int16_t{0};
    samples.push_back({v, static_cast<int16_t>(v / 2)});
  }
  std::vector<int32_t> left;
  for (const auto& frame : samples) {
    left.push_back(frame[0]);
  }
  const Windows windows = make_windows(4096);
  ChannelEncoder channel;
  channel.estimate(left, 16, windows, EncoderSettings{});
  channel.search();
  ASSERT_TRUE(channel.choice().type == SubframeType::lpc ||
              channel.choice().type == SubframeType::fixed);
  EXPECT_GE(channel.choice().rice.partition_order, 3);

  const std::vector<std::byte> audio = interleave(samples);
  expect_one_frame_decodes_to(audio);
}

TEST(FlacBlockGatherer, CutsAnyPiecesIntoWholeBlocksAndAShorterLast) {
  struct Case {
    const char* name;
    int64_t total_frames;
    std::vector<std::size_t> piece_frames;  // repeated until the audio ends
  } const cases[] = {
      {"one frame at a time", 9000, {1}},
      {"blocks and a frame over", 3 * 4096 + 1, {4097}},
      {"pieces of mixed sizes", 20'000, {100, 4096, 5000, 1, 8192}},
      {"one short block", 1000, {300}},
      {"exactly two blocks", 8192, {8192}},
  };
  std::vector<std::pair<Case, int>> cases_by_size;
  for (const Case& c : cases) {
    for (const int block_frames : k_block_sizes) {
      cases_by_size.emplace_back(c, block_frames);
    }
  }
  for (const auto& [c, block_frames] : cases_by_size) {
    SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(block_frames));
    std::vector<std::byte> audio(static_cast<std::size_t>(c.total_frames) * 4);
    for (std::size_t i = 0; i < audio.size(); ++i) {
      audio[i] = static_cast<std::byte>(i * 7 + i / 4096);
    }
    BlockGatherer gatherer(c.total_frames, block_frames);
    std::vector<std::byte> gathered;
    int64_t next_number = 0;
    std::size_t at = 0;
    for (std::size_t piece = 0; at < audio.size(); ++piece) {
      const std::size_t bytes =
          std::min(c.piece_frames[piece % c.piece_frames.size()] * 4, audio.size() - at);
      std::span<const std::byte> rest = std::span<const std::byte>(audio).subspan(at, bytes);
      at += bytes;
      while (const std::optional<BlockGatherer::Block> block = gatherer.next(rest)) {
        EXPECT_EQ(block->number, next_number++);
        const int64_t expected =
            std::min<int64_t>(block_frames, c.total_frames - block->number * block_frames);
        EXPECT_EQ(static_cast<int64_t>(block->audio.size()), expected * 4);
        gathered.insert(gathered.end(), block->audio.begin(), block->audio.end());
      }
      EXPECT_TRUE(rest.empty());
    }
    EXPECT_EQ(next_number, (c.total_frames + block_frames - 1) / block_frames);
    EXPECT_TRUE(gathered == audio);
  }
}

// An archive held in memory.
class BytesArchive final : public ArchiveSource {
 public:
  explicit BytesArchive(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
  Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                 std::size_t& bytes_read) override {
    const auto at = std::min(static_cast<std::size_t>(byte_offset), bytes_.size());
    bytes_read = std::min(buffer.size(), bytes_.size() - at);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), bytes_read, buffer.begin());
    return {};
  }

 private:
  std::vector<std::byte> bytes_;
};

// A plan whose music is the whole archive, as one intro.
TrackPlan whole_archive_plan(int64_t frames) {
  TrackPlan plan;
  plan.span_storage[0] = {SpanKind::intro, 0, frames * 4, std::nullopt, -1};
  plan.span_count = 1;
  plan.intro_frames = frames;
  plan.music_frames = frames;
  plan.total_frames = frames;
  plan.data_bytes = frames * 4;
  return plan;
}

TEST(FlacBlockSize, TheTrialChoosesShortBlocksForQuickChangesAndLongOnesForSteadyMusic) {
  // Two tones with a little noise on both channels, their pitch and level
  // new every `note_frames` (0: never).
  const auto music = [](int64_t frames, int64_t note_frames) {
    std::vector<std::byte> bytes(static_cast<std::size_t>(frames) * 4);
    std::mt19937 random(5);
    double pitch = 0.01;
    double level = 8000;
    for (int64_t i = 0; i < frames; ++i) {
      if (note_frames > 0 && i % note_frames == 0) {
        pitch = std::uniform_real_distribution<double>(0.003, 0.1)(random);
        level = std::uniform_real_distribution<double>(500, 12000)(random);
      }
      const auto t = static_cast<double>(i);
      for (int channel = 0; channel < 2; ++channel) {
        const double value = level * std::sin(pitch * t * (1 + channel * 0.01)) +
                             0.3 * level * std::sin(pitch * 2.7 * t) +
                             std::uniform_real_distribution<double>(-20, 20)(random);
        const auto sample = static_cast<uint16_t>(static_cast<int16_t>(std::lround(value)));
        bytes[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(channel) * 2] =
            static_cast<std::byte>(sample & 0xFFU);
        bytes[static_cast<std::size_t>(i) * 4 + static_cast<std::size_t>(channel) * 2 + 1] =
            static_cast<std::byte>(sample >> 8U);
      }
    }
    return bytes;
  };
  struct Case {
    const char* name;
    int64_t frames;
    int64_t note_frames;
    int fixed;  // EncoderSettings::block_frames
    int expected;
  } const cases[] = {
      {"steady tones", 400'000, 0, 0, 4608},
      {"a new note every 1,024 frames", 400'000, 1024, 0, 2048},
      {"shorter than a trial stretch", k_trial_frames - 1, 1024, 0, k_default_block_frames},
      {"a size set", 400'000, 1024, 3072, 3072},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BytesArchive archive(music(c.frames, c.note_frames));
    EncoderSettings settings;
    settings.block_frames = c.fixed;
    FrameEncoder encoder(settings);
    EXPECT_EQ(choose_block_frames(whole_archive_plan(c.frames), archive, settings, encoder),
              c.expected);
  }
}

}  // namespace
}  // namespace kelbo::flac

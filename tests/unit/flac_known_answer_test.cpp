// Known-answer tests of the FLAC building blocks: the checksums, MD5, the
// bit writer and the Rice coder. They need nothing but the library and are
// portable (they can move to kelbo2wav_tests once it builds here).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/flac/bit_writer.h"
#include "extract/formats/flac/crc.h"
#include "extract/formats/flac/frame.h"
#include "extract/formats/flac/md5.h"
#include "extract/formats/flac/rice.h"

namespace kelbo::flac {
namespace {

std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> bytes;
  for (const char c : text) {
    bytes.push_back(static_cast<std::byte>(c));
  }
  return bytes;
}

std::string hex(std::span<const std::byte> bytes) {
  static constexpr std::string_view k_digits = "0123456789abcdef";
  std::string text;
  for (const std::byte b : bytes) {
    text += k_digits[std::to_integer<unsigned>(b) >> 4U];
    text += k_digits[std::to_integer<unsigned>(b) & 0xFU];
  }
  return text;
}

// The bits a writer produced, as '0' and '1', the first `bit_count` of them.
std::string bit_string(std::span<const std::byte> bytes, uint64_t bit_count) {
  std::string bits;
  for (uint64_t i = 0; i < bit_count; ++i) {
    bits += (std::to_integer<unsigned>(bytes[i / 8]) >> (7 - i % 8)) & 1U ? '1' : '0';
  }
  return bits;
}

TEST(FlacCrc, MatchesTheCheckValues) {
  // The catalogued check values for "123456789": CRC-8 with polynomial 0x07
  // and CRC-16 with 0x8005 (CRC-16/UMTS), both unreflected from zero.
  const std::vector<std::byte> check = bytes_of("123456789");
  EXPECT_EQ(crc8(check), 0xF4);
  EXPECT_EQ(crc16(check), 0xFEE8);
  // A frame header written by the flac tool (4096 frames, 44.1 kHz,
  // independent stereo, 16 bits, frame 0) and the CRC-8 it stored.
  const std::vector<std::byte> header = {std::byte{0xFF}, std::byte{0xF8}, std::byte{0xC9},
                                         std::byte{0x18}, std::byte{0x00}};
  EXPECT_EQ(crc8(header), 0xC2);
}

TEST(FlacCrc, Crc16AgreesWithBitwiseDivisionAtEveryLengthAndSplit) {
  // The eight-bytes-at-a-time path against the plain shift register.
  std::mt19937 random(7);
  std::vector<std::byte> message(300);
  for (std::byte& b : message) {
    b = static_cast<std::byte>(random());
  }
  for (std::size_t length = 0; length <= message.size(); length += 7) {
    SCOPED_TRACE(length);
    unsigned expected = 0;
    for (std::size_t i = 0; i < length; ++i) {
      expected ^= std::to_integer<unsigned>(message[i]) << 8U;
      for (int bit = 0; bit < 8; ++bit) {
        expected =
            ((expected & 0x8000U) != 0 ? (expected << 1U) ^ 0x8005U : expected << 1U) & 0xFFFFU;
      }
    }
    const std::span<const std::byte> part(message.data(), length);
    EXPECT_EQ(crc16(part), expected);
    const std::size_t split = length / 3;
    EXPECT_EQ(crc16(part.subspan(split), crc16(part.first(split))), expected);
  }
}

TEST(FlacMd5, MatchesTheRfc1321TestSuite) {
  struct Case {
    const char* message;
    const char* digest;
  } const cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const std::vector<std::byte> message = bytes_of(c.message);
    Md5 whole;
    whole.update(message);
    EXPECT_EQ(hex(whole.finish()), c.digest);
    // Fed one byte at a time: the block buffering must not change anything.
    Md5 pieces;
    for (const std::byte b : message) {
      pieces.update(std::span<const std::byte>(&b, 1));
    }
    EXPECT_EQ(hex(pieces.finish()), c.digest);
  }
}

TEST(FlacBitWriter, WritesFieldsMostSignificantBitFirst) {
  std::array<std::byte, 64> buffer{};
  BitWriter w(buffer);
  w.bits(0b101, 3);
  w.bits(0xABCD, 16);
  w.signed_bits(-1, 5);
  w.signed_bits(-16, 5);
  w.bits(0, 0);
  w.unary(3);
  w.bits64(0x123456789ULL, 36);
  w.bits(0xFFFFFFFFU, 32);
  EXPECT_EQ(w.bit_count(), 3U + 16 + 5 + 5 + 4 + 36 + 32);
  w.align_to_byte();
  // 101, 1010101111001101, 11111, 10000, 0001, 0001 0010 ... 1001, 32 ones,
  // then three zero bits of padding.
  EXPECT_EQ(hex(w.finish()), "b579bf80891a2b3c4ffffffff8");
}

TEST(FlacRice, WritesKnownCodes) {
  struct Case {
    const char* name;
    int32_t value;
    int parameter;
    std::string bits;  // quotient zeros, a one, the low bits
  } const cases[] = {
      {"zero", 0, 0, "1"},
      {"minus one folds to 1", -1, 0, "01"},
      {"one folds to 2", 1, 0, "001"},
      {"minus three folds to 5, parameter 1", -3, 1, "0011"},
      {"seven folds to 14, parameter 2", 7, 2, "000110"},
      {"large low part", 488, 10,
       "1"
       "1111010000"},
      {"quotient past one write", 20, 0, std::string(40, '0') + "1"},
      {"quotient of 128 zeros", 1 << 20, 14, std::string(128, '0') + "1" + std::string(14, '0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::byte, 64> buffer{};
    BitWriter w(buffer);
    w.bits(1, 1);  // off the byte boundary, so codes straddle bytes
    w.rice(fold(c.value), c.parameter);
    const uint64_t bit_count = w.bit_count();
    w.align_to_byte();
    EXPECT_EQ(bit_string(w.finish(), bit_count), "1" + c.bits);
  }
}

// After refine_rice, the plan's size is exactly what write_rice writes, for
// residuals of very different spreads, block sizes and warm-ups.
TEST(FlacRice, RefinedPlanSizeIsTheWrittenSize) {
  struct Case {
    const char* name;
    int block_frames;
    int predictor_order;
    int32_t spread;  // residuals are uniform in [-spread, spread]
  } const cases[] = {
      {"silence-like", 4096, 0, 0},
      {"small values", 4096, 2, 3},
      {"music-like", 4096, 8, 300},
      {"loud noise", 4096, 12, 1 << 17},
      {"odd block size", 4095, 4, 50},
      {"short block", 16, 1, 1000},
      {"warm-up fills a partition", 64, 12, 20},
  };
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uniform_int_distribution<int32_t> spread(-c.spread, c.spread);
    // Stored by sample: the warm-up values are zero.
    std::vector<int32_t> residual(static_cast<std::size_t>(c.block_frames));
    uint32_t magnitude_bits = 0;
    // Partitions of differing loudness, so the parameters differ.
    for (auto i = static_cast<std::size_t>(c.predictor_order); i < residual.size(); ++i) {
      residual[i] = spread(random) >> ((i / 256) % 4);
      magnitude_bits |= static_cast<uint32_t>(std::abs(residual[i]));
    }
    RicePlan plan;
    plan_rice(residual, c.predictor_order, magnitude_bits, k_max_partition_order, plan);
    EXPECT_EQ(c.block_frames % (1 << plan.partition_order), 0);
    EXPECT_GT(c.block_frames >> plan.partition_order, c.predictor_order);
    const uint64_t estimate = plan.bits;
    refine_rice(residual, c.predictor_order, plan);
    EXPECT_LE(plan.bits, estimate + estimate / 50 + 16) << "the estimate is far off";

    std::vector<std::byte> buffer(residual.size() * 8 + 4096);
    BitWriter w(buffer);
    write_rice(w, residual, c.predictor_order, plan);
    EXPECT_EQ(w.bit_count(), plan.bits);
  }
}

// A music-like stereo signal made in integer arithmetic only, so that it is
// the same on every platform: three "magic circle" oscillators (stable in
// integers) playing a tune of notes 3000 frames long under a slow swell,
// hiss and rumble by turns from a linear congruential generator, and a right
// channel that mixes the left with its own tone.
std::vector<std::byte> integer_music(std::size_t frame_count) {
  struct Oscillator {
    int64_t x;
    int64_t y;
    int64_t step;  // about 2 pi f / 44100 in units of 2^-14
  };
  std::array<Oscillator, 3> tones = {{{9000, 0, 64}, {4000, 0, 229}, {1500, 0, 1021}}};
  constexpr std::array<int64_t, 8> k_tune = {64, 72, 81, 86, 96, 108, 121, 128};
  uint32_t noise = 12345;
  int64_t rumble = 0;
  std::vector<std::byte> frames;
  for (std::size_t i = 0; i < frame_count; ++i) {
    if (i % 3000 == 0) {
      const std::size_t note = (i / 3000) % k_tune.size();
      tones[0].step = k_tune[note];
      tones[1].step = k_tune[(note * 3) % k_tune.size()] * 3;
    }
    int64_t left = 0;
    for (Oscillator& tone : tones) {
      tone.x += (tone.step * tone.y) >> 14;
      tone.y -= (tone.step * tone.x) >> 14;
      left += tone.x;
    }
    const auto swell = static_cast<int64_t>((i / 64) % 512);
    noise = noise * 1103515245U + 12345U;
    const int64_t white = static_cast<int64_t>((noise >> 16) % 257) - 128;
    // Every other note a rumble (a leaky random walk) instead of hiss.
    rumble = rumble * 63 / 64 + white * 8;
    left = left * (256 + swell) / 768 + ((i / 3000) % 2 == 0 ? white : rumble);
    const int64_t right = (left * 3 + tones[1].y * 2) / 5;
    for (const int64_t sample : {left, right}) {
      const auto value = static_cast<uint16_t>(std::clamp<int64_t>(sample, -32768, 32767));
      frames.push_back(static_cast<std::byte>(value & 0xFFU));
      frames.push_back(static_cast<std::byte>(value >> 8U));
    }
  }
  return frames;
}

// The encoder's floating-point model search must give the same bits on every
// platform: the frames for a fixed signal are pinned by their MD5. A change
// to the search changes this digest, and must be made on purpose.
TEST(FlacEncoder, GivesThePinnedFramesForAFixedSignal) {
  constexpr std::size_t k_blocks = 40;
  const std::vector<std::byte> audio = integer_music(k_blocks * k_default_block_frames);
  FrameEncoder encoder;
  Md5 md5;
  const std::size_t block_bytes = std::size_t{k_default_block_frames} * 4;
  for (std::size_t b = 0; b < k_blocks; ++b) {
    md5.update(
        encoder.encode(std::span<const std::byte>(audio).subspan(b * block_bytes, block_bytes), b)
            .bytes);
  }
  EXPECT_EQ(hex(md5.finish()), "49a24877cc940b6dce4f65e05dc3ee08");
}

}  // namespace
}  // namespace kelbo::flac

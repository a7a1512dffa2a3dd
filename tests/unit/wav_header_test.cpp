#include "extract/formats/wav/wav_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/formats/wav/wav_sink.h"
#include "memory_io.h"

namespace kelbo {
namespace {

TEST(WavHeader, DescribesStereo16BitPcmAt44100) {
  std::array<std::byte, k_wav_header_bytes> header;
  header.fill(std::byte{0xAA});  // every byte must be written
  write_wav_header(header, WavForm::riff, 24'211'200);
  const unsigned char expected[44] = {
      'R',  'I',  'F',  'F', 0x24, 0x6F, 0x71, 0x01,               // 24211236
      'W',  'A',  'V',  'E', 'f',  'm',  't',  ' ',  16, 0, 0, 0,  // format chunk size
      1,    0,    2,    0,                                         // PCM, 2 channels
      0x44, 0xAC, 0,    0,                                         // 44100
      0x10, 0xB1, 0x02, 0,                                         // 176400
      4,    0,    16,   0,                                         // block align, bits
      'd',  'a',  't',  'a', 0x00, 0x6F, 0x71, 0x01,               // 24211200
  };
  EXPECT_EQ(std::memcmp(header.data(), expected, sizeof expected), 0);
}

TEST(WavHeader, SizesCountTheAudioAndTheChunksAfterIt) {
  // The RIFF size (bytes 4 to 7) and the data size (bytes 40 to 43).
  struct Case {
    const char* name;
    uint32_t data_bytes;
    uint32_t trailing_chunk_bytes;
    unsigned char riff_size[4];
    unsigned char data_size[4];
  } const cases[] = {
      // 282405636 and 282405600: the longest output the settings allow.
      {"longest audio", 282'405'600, 0, {0x04, 0x2B, 0xD5, 0x10}, {0xE0, 0x2A, 0xD5, 0x10}},
      // 24211304 = 24211200 + 36 + a 68-byte sampler chunk.
      {"sampler chunk after", 24'211'200, 68, {0x68, 0x6F, 0x71, 0x01}, {0x00, 0x6F, 0x71, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::byte, k_wav_header_bytes> header{};
    write_wav_header(header, WavForm::riff, c.data_bytes, c.trailing_chunk_bytes);
    EXPECT_EQ(std::memcmp(&header[4], c.riff_size, 4), 0);
    EXPECT_EQ(std::memcmp(&header[40], c.data_size, 4), 0);
  }
}

TEST(WavForm, RiffWhileTheRiffSizeFits32Bits) {
  // The RIFF size is 36 bytes more than the audio and the chunks after it.
  constexpr int64_t k_largest_riff_size = 0xFFFFFFFF;
  struct Case {
    const char* name;
    int64_t data_bytes;
    int64_t trailing_chunk_bytes;
    WavForm at_least;
    WavForm form;
  } const cases[] = {
      {"no audio", 0, 0, WavForm::riff, WavForm::riff},
      {"RIFF size just fits", k_largest_riff_size - 36, 0, WavForm::riff, WavForm::riff},
      {"RIFF size a byte over", k_largest_riff_size - 35, 0, WavForm::riff, WavForm::rf64},
      {"with the sampler chunk, just fits", k_largest_riff_size - 36 - 68, 68, WavForm::riff,
       WavForm::riff},
      {"with the sampler chunk, a byte over", k_largest_riff_size - 35 - 68, 68, WavForm::riff,
       WavForm::rf64},
      // The last whole frames before and past the limit, with the sampler chunk.
      {"whole frames, just fit", 4'294'967'188, 68, WavForm::riff, WavForm::riff},
      {"whole frames, a frame over", 4'294'967'192, 68, WavForm::riff, WavForm::rf64},
      {"data size fits, RIFF size does not", 0xFFFFFFFF, 0, WavForm::riff, WavForm::rf64},
      {"24 hours", 15'240'960'000, 68, WavForm::riff, WavForm::rf64},
      {"RF64 asked for", 24'211'200, 68, WavForm::rf64, WavForm::rf64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(wav_form(c.data_bytes, c.trailing_chunk_bytes, c.at_least), c.form);
    const WavHeader header(c.data_bytes, c.trailing_chunk_bytes, c.at_least);
    EXPECT_EQ(header.form(), c.form);
    EXPECT_EQ(header.bytes().size(), c.form == WavForm::riff ? 44U : 80U);
  }
}

TEST(WavHeader, Rf64KeepsTheSizesInItsDs64Chunk) {
  // 24 hours of audio and the sampler chunk after it.
  std::array<std::byte, k_rf64_header_bytes> header;
  header.fill(std::byte{0xAA});  // every byte must be written
  write_wav_header(header, WavForm::rf64, 15'240'960'000, 68);
  const unsigned char expected[80] = {
      'R',  'F',  '6',  '4',  0xFF, 0xFF, 0xFF, 0xFF,               // the size is in ds64
      'W',  'A',  'V',  'E',  'd',  's',  '6',  '4',  28, 0, 0, 0,  // ds64 chunk size
      0x8C, 0x98, 0x6E, 0x8C, 0x03, 0,    0,    0,                  // RIFF size: 15240960140
      0x00, 0x98, 0x6E, 0x8C, 0x03, 0,    0,    0,                  // data size: 15240960000
      0x00, 0xA6, 0x1B, 0xE3, 0,    0,    0,    0,                  // frames: 3810240000
      0,    0,    0,    0,                                          // no table
      'f',  'm',  't',  ' ',  16,   0,    0,    0,                  // format chunk size
      1,    0,    2,    0,                                          // PCM, 2 channels
      0x44, 0xAC, 0,    0,                                          // 44100
      0x10, 0xB1, 0x02, 0,                                          // 176400
      4,    0,    16,   0,                                          // block align, bits
      'd',  'a',  't',  'a',  0xFF, 0xFF, 0xFF, 0xFF,               // the size is in ds64
  };
  EXPECT_EQ(std::memcmp(header.data(), expected, sizeof expected), 0);
  // The header of its own form is the same.
  const WavHeader held(15'240'960'000, 68);
  EXPECT_TRUE(std::equal(held.bytes().begin(), held.bytes().end(), header.begin(), header.end()));
}

TEST(WavHeader, ChunksCutTheHeaderWhereEachChunkBegins) {
  struct Case {
    const char* name;
    WavForm at_least;
    std::vector<std::string_view> starts;  // each piece's first four bytes
    std::vector<std::size_t> sizes;
  } const cases[] = {
      {"RIFF", WavForm::riff, {"RIFF", "fmt ", "data"}, {12, 24, 8}},
      {"RF64", WavForm::rf64, {"RF64", "ds64", "fmt ", "data"}, {12, 36, 24, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WavHeader header(24'211'200, 68, c.at_least);
    const std::vector<std::span<const std::byte>> chunks = header.chunks();
    ASSERT_EQ(chunks.size(), c.sizes.size());
    std::vector<std::byte> joined;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].size(), c.sizes[i]);
      EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(chunks[i].data()), 4), c.starts[i]);
      joined.insert(joined.end(), chunks[i].begin(), chunks[i].end());
    }
    EXPECT_TRUE(
        std::equal(joined.begin(), joined.end(), header.bytes().begin(), header.bytes().end()));
  }
}

// A plan of `data_bytes` bytes of audio (whole frames), with or without a
// loop; only the WAV sink's begin() and wav_file_bytes read it.
TrackPlan plan_of(int64_t data_bytes, bool loop) {
  TrackPlan plan;
  plan.track_index = 6;
  plan.data_bytes = data_bytes;
  plan.total_frames = data_bytes / k_bytes_per_frame;
  if (loop) {
    plan.loop = LoopPoints{0, static_cast<uint32_t>(plan.total_frames - 1)};
  }
  return plan;
}

TEST(WavSink, WritesTheHeaderItsSizesNeedAndCountsIt) {
  struct Case {
    const char* name;
    int64_t data_bytes;
    bool loop;
    WavForm at_least;
    std::size_t header_bytes;
  } const cases[] = {
      {"just fits, loop", 4'294'967'188, true, WavForm::riff, 44},
      {"a frame over, loop", 4'294'967'192, true, WavForm::riff, 80},
      {"just fits, no loop", 4'294'967'256, false, WavForm::riff, 44},
      {"a frame over, no loop", 4'294'967'260, false, WavForm::riff, 80},
      {"RF64 asked for", 24'211'200, true, WavForm::rf64, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrackPlan plan = plan_of(c.data_bytes, c.loop);
    test::MemoryOutput output;
    const std::unique_ptr<AudioSink> sink = make_wav_sink(output, {}, c.at_least);
    ASSERT_TRUE(sink->begin(plan).ok());
    const int64_t trailing_bytes = c.loop ? 68 : 0;
    const WavHeader expected(c.data_bytes, trailing_bytes, c.at_least);
    EXPECT_EQ(output.bytes.size(), c.header_bytes);
    EXPECT_TRUE(std::equal(output.bytes.begin(), output.bytes.end(), expected.bytes().begin(),
                           expected.bytes().end()));
    if (c.at_least == WavForm::riff) {
      EXPECT_EQ(wav_file_bytes(plan),
                static_cast<int64_t>(c.header_bytes) + c.data_bytes + trailing_bytes);
    }
  }
}

TEST(SmplChunk, DescribesOneEndlessForwardLoop) {
  // The loop body of track 1 after its intro: frames 218688 to 3135743.
  std::array<std::byte, k_smpl_chunk_bytes> chunk;
  chunk.fill(std::byte{0xAA});  // every byte must be written
  write_smpl_chunk(chunk, LoopPoints{218'688, 3'135'743});
  const unsigned char expected[68] = {
      's',  'm',  'p',  'l', 60, 0, 0, 0,  // chunk size: 36 + 24
      0,    0,    0,    0,                 // manufacturer
      0,    0,    0,    0,                 // product
      0x93, 0x58, 0,    0,                 // sample period: 22675 ns
      60,   0,    0,    0,                 // MIDI unity note: middle C
      0,    0,    0,    0,                 // pitch fraction
      0,    0,    0,    0,                 // SMPTE format
      0,    0,    0,    0,                 // SMPTE offset
      1,    0,    0,    0,                 // one loop
      0,    0,    0,    0,                 // no sampler data
      0,    0,    0,    0,                 // loop: cue point id
      0,    0,    0,    0,                 // forward
      0x40, 0x56, 0x03, 0,                 // first frame: 218688
      0xFF, 0xD8, 0x2F, 0,                 // last frame: 3135743
      0,    0,    0,    0,                 // fraction
      0,    0,    0,    0,                 // play count: endless
  };
  EXPECT_EQ(std::memcmp(chunk.data(), expected, sizeof expected), 0);
}

}  // namespace
}  // namespace kelbo

#include "extract/wav/wav_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace kelbo {
namespace {

TEST(WavHeader, DescribesStereo16BitPcmAt44100) {
  std::array<std::byte, k_wav_header_bytes> header;
  header.fill(std::byte{0xAA});  // every byte must be written
  write_wav_header(header, 24'211'200);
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
    write_wav_header(header, c.data_bytes, c.trailing_chunk_bytes);
    EXPECT_EQ(std::memcmp(&header[4], c.riff_size, 4), 0);
    EXPECT_EQ(std::memcmp(&header[40], c.data_size, 4), 0);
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

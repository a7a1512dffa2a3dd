#include "extract/wav_header.h"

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

TEST(WavHeader, LargestDataLengthFitsTheSizeFields) {
  std::array<std::byte, k_wav_header_bytes> header{};
  write_wav_header(header, 282'405'600);
  auto u32 = [&](std::size_t at) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      v |= std::to_integer<uint32_t>(header[at + i]) << (8 * i);
    }
    return v;
  };
  EXPECT_EQ(u32(4), 282'405'636U);
  EXPECT_EQ(u32(40), 282'405'600U);
}

}  // namespace
}  // namespace kelbo

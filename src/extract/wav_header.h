// The 44-byte RIFF WAVE header that starts every output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelbo {

// "RIFF" + u32 size, "WAVE", "fmt " + u32 size + 16-byte format chunk,
// "data" + u32 size: 12 + 24 + 8 bytes.
inline constexpr std::size_t k_wav_header_bytes = 12 + (8 + 16) + 8;
static_assert(k_wav_header_bytes == 44);

// Fills `header` for 16-bit stereo PCM at 44,100 frames per second followed
// by `data_bytes` bytes of audio. The audio starts right after the header.
void write_wav_header(std::span<std::byte, k_wav_header_bytes> header, uint32_t data_bytes);

}  // namespace kelbo

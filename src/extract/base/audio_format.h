// The one audio format the archive holds and every output file carries:
// interleaved signed 16-bit little-endian stereo at 44,100 frames per second.
#pragma once

#include <cstdint>

namespace kelbo {

inline constexpr int32_t k_frames_per_second = 44'100;
inline constexpr int32_t k_channel_count = 2;
inline constexpr int32_t k_bits_per_sample = 16;
inline constexpr int32_t k_bytes_per_sample = k_bits_per_sample / 8;
// A frame is one sample per channel, left then right.
inline constexpr int32_t k_bytes_per_frame = k_channel_count * k_bytes_per_sample;
inline constexpr int32_t k_bytes_per_second = k_frames_per_second * k_bytes_per_frame;

static_assert(k_bytes_per_frame == 4, "a frame is two 16-bit samples");
static_assert(k_bytes_per_second == 176'400, "one second of audio is 176,400 bytes");

}  // namespace kelbo

// The 44-byte RIFF WAVE header that starts every output file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/plan.h"

namespace kelbo {

// "RIFF" + u32 size, "WAVE", "fmt " + u32 size + 16-byte format chunk,
// "data" + u32 size: 12 + 24 + 8 bytes.
inline constexpr std::size_t k_wav_header_bytes = 12 + (8 + 16) + 8;
static_assert(k_wav_header_bytes == 44);

// Fills `header` for 16-bit stereo PCM at 44,100 frames per second followed
// by `data_bytes` bytes of audio. The audio starts right after the header.
// `trailing_chunk_bytes` counts chunks written after the audio (whole chunks,
// header included), which the RIFF size must cover.
void write_wav_header(std::span<std::byte, k_wav_header_bytes> header, uint32_t data_bytes,
                      uint32_t trailing_chunk_bytes = 0);

// The RIFF and data sizes of a stream whose length is not known: the
// largest a field holds, as ffmpeg writes on a pipe; sox, play and ffmpeg
// read such a stream until it ends.
inline constexpr uint32_t k_unknown_wav_size = 0xFFFFFFFF;

// Fills `header` for a stream of 16-bit stereo PCM at 44,100 frames per
// second of unknown length (both sizes k_unknown_wav_size).
void write_wav_stream_header(std::span<std::byte, k_wav_header_bytes> header);

// "smpl" + u32 size, 36 bytes of sampler fields, 24 bytes for the one loop.
inline constexpr std::size_t k_smpl_chunk_bytes = 8 + 36 + 24;
static_assert(k_smpl_chunk_bytes == 68);

// Fills a sampler chunk describing one endlessly repeating forward loop, for
// players that loop a file by its sampler chunk.
void write_smpl_chunk(std::span<std::byte, k_smpl_chunk_bytes> chunk, LoopPoints loop);

}  // namespace kelbo

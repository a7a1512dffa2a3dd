// The header that starts every WAV output file: the 44-byte RIFF WAVE
// header, or, for a file whose sizes do not fit its 32-bit fields, the
// 80-byte RF64 header with their 64-bit values in a "ds64" chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "extract/plan/plan.h"

namespace kelbo {

// "RIFF" + u32 size, "WAVE", "fmt " + u32 size + 16-byte format chunk,
// "data" + u32 size: 12 + 24 + 8 bytes.
inline constexpr std::size_t k_wav_header_bytes = 12 + (8 + 16) + 8;
static_assert(k_wav_header_bytes == 44);

// "ds64" + u32 size, then the RIFF size, the data size and the frame count
// (u64 each) and the length of a table of other chunks' sizes (u32, none).
inline constexpr std::size_t k_ds64_chunk_bytes = 8 + (3 * 8 + 4);
// The same header with "RF64" for "RIFF" and the ds64 chunk after "WAVE".
inline constexpr std::size_t k_rf64_header_bytes = k_wav_header_bytes + k_ds64_chunk_bytes;
static_assert(k_rf64_header_bytes == 80);

// The RIFF size counts everything after its own field: "WAVE" (4), the ds64
// chunk in RF64, the format chunk (8 + 16) and the data chunk's header (8),
// then the audio, then any chunks after the audio (the sampler chunk). This
// is that count in RIFF, less the audio and the chunks after it.
inline constexpr int64_t k_riff_overhead_bytes = 4 + (8 + 16) + 8;
static_assert(k_riff_overhead_bytes == int64_t{k_wav_header_bytes} - 8);

// The two forms of a WAV file. RF64 is RIFF WAVE with 64-bit sizes: its
// RIFF and data size fields hold 0xFFFFFFFF, and the real sizes are in the
// ds64 chunk.
enum class WavForm { riff, rf64 };

// The form of a file of `data_bytes` bytes of audio followed by
// `trailing_chunk_bytes` bytes of whole chunks: RIFF where its RIFF size
// (everything after that field) fits 32 bits, and so the smaller data size
// too; RF64 where it does not, or where `at_least` is RF64 (as the tests
// ask, to have a small RF64 file).
constexpr WavForm wav_form(int64_t data_bytes, int64_t trailing_chunk_bytes,
                           WavForm at_least = WavForm::riff) {
  const int64_t riff_bytes = k_riff_overhead_bytes + data_bytes + trailing_chunk_bytes;
  return at_least == WavForm::rf64 || riff_bytes > int64_t{std::numeric_limits<uint32_t>::max()}
             ? WavForm::rf64
             : WavForm::riff;
}

constexpr std::size_t wav_header_bytes(WavForm form) {
  return form == WavForm::rf64 ? k_rf64_header_bytes : k_wav_header_bytes;
}

// Fills `header`, wav_header_bytes(form) bytes, for 16-bit stereo PCM at
// 44,100 frames per second followed by `data_bytes` bytes of audio (whole
// frames). The audio starts right after the header. `trailing_chunk_bytes`
// counts chunks written after the audio (whole chunks, header included),
// which the RIFF size must cover. RIFF only where wav_form allows it.
void write_wav_header(std::span<std::byte> header, WavForm form, int64_t data_bytes,
                      int64_t trailing_chunk_bytes = 0);

// A header in the form its sizes need (or RF64 where `at_least` asks), held
// by value.
class WavHeader {
 public:
  WavHeader(int64_t data_bytes, int64_t trailing_chunk_bytes, WavForm at_least = WavForm::riff);

  [[nodiscard]] WavForm form() const { return form_; }
  [[nodiscard]] std::span<const std::byte> bytes() const {
    return std::span<const std::byte>(storage_).first(wav_header_bytes(form_));
  }
  // The header cut where its chunks begin, as `flac --keep-foreign-metadata`
  // stores them one a block: the 12 bytes of "RIFF" or "RF64", the size and
  // "WAVE"; each whole chunk before the audio (ds64 in RF64, then fmt); the
  // data chunk's 8-byte header. Views of this object.
  [[nodiscard]] std::vector<std::span<const std::byte>> chunks() const;

 private:
  WavForm form_;
  std::array<std::byte, k_rf64_header_bytes> storage_{};
};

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

#include "extract/wav/wav_header.h"

#include <string_view>

#include "extract/audio_format.h"

namespace kelbo {
namespace {

// Writes little-endian fields one after another, in file order.
class FieldWriter {
 public:
  explicit FieldWriter(std::span<std::byte> out) : out_(out) {}

  void tag(std::string_view four_chars) {
    for (const char c : four_chars) {
      out_[pos_++] = static_cast<std::byte>(c);
    }
  }
  void u16(uint16_t value) { little_endian(value, 2); }
  void u32(uint32_t value) { little_endian(value, 4); }

 private:
  void little_endian(uint32_t value, int byte_count) {
    for (int i = 0; i < byte_count; ++i) {
      out_[pos_++] = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
    }
  }

  std::span<std::byte> out_;
  std::size_t pos_ = 0;
};

// The RIFF size counts everything after its own field: "WAVE" (4), the format
// chunk (8 + 16) and the data chunk's header (8), then the audio, then any
// chunks after the audio (the sampler chunk).
constexpr uint32_t k_riff_overhead_bytes = 4 + (8 + 16) + 8;
static_assert(k_riff_overhead_bytes == 36);

constexpr uint16_t k_format_pcm = 1;

void write_header_fields(std::span<std::byte, k_wav_header_bytes> header, uint32_t riff_bytes,
                         uint32_t data_bytes) {
  FieldWriter w(header);
  w.tag("RIFF");
  w.u32(riff_bytes);
  w.tag("WAVE");
  w.tag("fmt ");
  w.u32(16);  // format chunk size
  w.u16(k_format_pcm);
  w.u16(static_cast<uint16_t>(k_channel_count));
  w.u32(static_cast<uint32_t>(k_frames_per_second));
  w.u32(static_cast<uint32_t>(k_bytes_per_second));
  w.u16(static_cast<uint16_t>(k_bytes_per_frame));  // block align
  w.u16(static_cast<uint16_t>(k_bits_per_sample));
  w.tag("data");
  w.u32(data_bytes);
}

}  // namespace

void write_wav_header(std::span<std::byte, k_wav_header_bytes> header, uint32_t data_bytes,
                      uint32_t trailing_chunk_bytes) {
  write_header_fields(header, data_bytes + k_riff_overhead_bytes + trailing_chunk_bytes,
                      data_bytes);
}

void write_wav_stream_header(std::span<std::byte, k_wav_header_bytes> header) {
  write_header_fields(header, k_unknown_wav_size, k_unknown_wav_size);
}

void write_smpl_chunk(std::span<std::byte, k_smpl_chunk_bytes> chunk, LoopPoints loop) {
  // One frame lasts 10^9 / 44100 = 22675.7 ns; the field holds whole ns.
  constexpr uint32_t k_sample_period_ns = 1'000'000'000U / k_frames_per_second;
  static_assert(k_sample_period_ns == 22'675U);
  constexpr uint32_t k_middle_c = 60;  // MIDI unity note: play back unshifted

  FieldWriter w(chunk);
  w.tag("smpl");
  w.u32(static_cast<uint32_t>(k_smpl_chunk_bytes - 8));
  w.u32(0);  // manufacturer
  w.u32(0);  // product
  w.u32(k_sample_period_ns);
  w.u32(k_middle_c);
  w.u32(0);  // pitch fraction
  w.u32(0);  // SMPTE format: none
  w.u32(0);  // SMPTE offset
  w.u32(1);  // number of loops
  w.u32(0);  // sampler-specific data bytes
  w.u32(0);  // loop cue point id
  w.u32(0);  // loop type: forward
  w.u32(loop.start_frame);
  w.u32(loop.last_frame);
  w.u32(0);  // fraction
  w.u32(0);  // play count: endless
}

}  // namespace kelbo

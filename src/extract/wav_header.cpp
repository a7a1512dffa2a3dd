#include "extract/wav_header.h"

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
// chunk (8 + 16) and the data chunk's header (8), then the audio.
constexpr uint32_t k_riff_overhead_bytes = 4 + (8 + 16) + 8;
static_assert(k_riff_overhead_bytes == 36);

constexpr uint16_t k_format_pcm = 1;

}  // namespace

void write_wav_header(std::span<std::byte, k_wav_header_bytes> header, uint32_t data_bytes) {
  FieldWriter w(header);
  w.tag("RIFF");
  w.u32(data_bytes + k_riff_overhead_bytes);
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

}  // namespace kelbo

#include "extract/formats/wav/wav_header.h"

#include <cassert>
#include <optional>
#include <string_view>

#include "extract/base/audio_format.h"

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
  void u64(uint64_t value) { little_endian(value, 8); }

 private:
  void little_endian(uint64_t value, int byte_count) {
    for (int i = 0; i < byte_count; ++i) {
      out_[pos_++] = static_cast<std::byte>((value >> (8 * i)) & 0xFFU);
    }
  }

  std::span<std::byte> out_;
  std::size_t pos_ = 0;
};

constexpr uint16_t k_format_pcm = 1;
// The RIFF and data size fields of RF64 hold this; the ds64 chunk has the sizes.
constexpr uint32_t k_size_in_ds64 = 0xFFFFFFFF;

// The 64-bit values of RF64's ds64 chunk.
struct Ds64 {
  uint64_t riff_bytes;
  uint64_t data_bytes;
  uint64_t frames;
};

// "RIFF" or "RF64" (`form_tag`) with the RIFF size field, "WAVE", the ds64
// chunk where there is one, the format chunk, and "data" with its size field.
void write_header_fields(std::span<std::byte> header, std::string_view form_tag,
                         uint32_t riff_field, const std::optional<Ds64>& ds64,
                         uint32_t data_field) {
  FieldWriter w(header);
  w.tag(form_tag);
  w.u32(riff_field);
  w.tag("WAVE");
  if (ds64) {
    w.tag("ds64");
    w.u32(static_cast<uint32_t>(k_ds64_chunk_bytes - 8));
    w.u64(ds64->riff_bytes);
    w.u64(ds64->data_bytes);
    w.u64(ds64->frames);
    w.u32(0);  // no table of other chunks' sizes
  }
  w.tag("fmt ");
  w.u32(16);  // format chunk size
  w.u16(k_format_pcm);
  w.u16(static_cast<uint16_t>(k_channel_count));
  w.u32(static_cast<uint32_t>(k_frames_per_second));
  w.u32(static_cast<uint32_t>(k_bytes_per_second));
  w.u16(static_cast<uint16_t>(k_bytes_per_frame));  // block align
  w.u16(static_cast<uint16_t>(k_bits_per_sample));
  w.tag("data");
  w.u32(data_field);
}

}  // namespace

void write_wav_header(std::span<std::byte> header, WavForm form, int64_t data_bytes,
                      int64_t trailing_chunk_bytes) {
  assert(header.size() == wav_header_bytes(form));
  assert(form == WavForm::rf64 || wav_form(data_bytes, trailing_chunk_bytes) == WavForm::riff);
  if (form == WavForm::riff) {
    write_header_fields(
        header, "RIFF",
        static_cast<uint32_t>(k_riff_overhead_bytes + data_bytes + trailing_chunk_bytes),
        std::nullopt, static_cast<uint32_t>(data_bytes));
    return;
  }
  const int64_t riff_bytes =
      k_riff_overhead_bytes + int64_t{k_ds64_chunk_bytes} + data_bytes + trailing_chunk_bytes;
  write_header_fields(header, "RF64", k_size_in_ds64,
                      Ds64{static_cast<uint64_t>(riff_bytes), static_cast<uint64_t>(data_bytes),
                           static_cast<uint64_t>(data_bytes / k_bytes_per_frame)},
                      k_size_in_ds64);
}

WavHeader::WavHeader(int64_t data_bytes, int64_t trailing_chunk_bytes, WavForm at_least)
    : form_(wav_form(data_bytes, trailing_chunk_bytes, at_least)) {
  write_wav_header(std::span<std::byte>(storage_).first(wav_header_bytes(form_)), form_, data_bytes,
                   trailing_chunk_bytes);
}

std::vector<std::span<const std::byte>> WavHeader::chunks() const {
  constexpr std::size_t k_form_bytes = 12;  // "RIFF" or "RF64", size, "WAVE"
  constexpr std::size_t k_format_chunk_bytes = 8 + 16;
  constexpr std::size_t k_data_head_bytes = 8;
  const std::span<const std::byte> all = bytes();
  std::vector<std::span<const std::byte>> chunks{all.first(k_form_bytes)};
  std::size_t at = k_form_bytes;
  if (form_ == WavForm::rf64) {
    chunks.push_back(all.subspan(at, k_ds64_chunk_bytes));
    at += k_ds64_chunk_bytes;
  }
  chunks.push_back(all.subspan(at, k_format_chunk_bytes));
  chunks.push_back(all.subspan(at + k_format_chunk_bytes, k_data_head_bytes));
  assert(at + k_format_chunk_bytes + k_data_head_bytes == all.size());
  return chunks;
}

void write_wav_stream_header(std::span<std::byte, k_wav_header_bytes> header) {
  write_header_fields(header, "RIFF", k_unknown_wav_size, std::nullopt, k_unknown_wav_size);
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

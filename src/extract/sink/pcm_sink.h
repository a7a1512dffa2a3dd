// A sink for encoders that take every frame as samples, plain and computed
// alike (Ogg Vorbis, Opus): the archive's bytes are read into the
// renderer's scratch buffer and handed on with the computed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/sink/sink.h"

namespace kelbo {

class PcmSink : public AudioSink {
 public:
  CopyResult plain(ArchiveSource& archive, int span_index, int64_t from_byte, int64_t to_byte,
                   std::span<std::byte> scratch) final;
  Status computed(int span_index, std::span<const std::byte> frames) final;

 protected:
  // Whole frames of 16-bit little-endian stereo, in output order.
  virtual Status encode(std::span<const std::byte> frames) = 0;
};

// Sample `index` of interleaved 16-bit little-endian `frames`.
inline int16_t sample_at(std::span<const std::byte> frames, std::size_t index) {
  return static_cast<int16_t>(std::to_integer<uint16_t>(frames[2 * index]) |
                              std::to_integer<uint16_t>(frames[2 * index + 1]) << 8U);
}

}  // namespace kelbo

/*
 * Brings both kinds of audio to encode: plain ranges are read through the scratch buffer piece by
 * piece, computed frames are passed straight on.
 */
#include "extract/sink/pcm_sink.h"

namespace kelbo {

CopyResult PcmSink::plain(ArchiveSource& archive, int /*span_index*/, int64_t from_byte,
                          int64_t to_byte, std::span<std::byte> scratch) {
  return read_archive_pieces(archive, from_byte, to_byte, scratch,
                             [this](std::span<const std::byte> piece) { return encode(piece); });
}

Status PcmSink::computed(int /*span_index*/, std::span<const std::byte> frames) {
  return encode(frames);
}

}  // namespace kelbo

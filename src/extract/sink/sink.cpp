/*
 * Fills a buffer from the archive with zeros for whatever lies past its end, and builds the
 * default archive-to-output copy on that, one scratch buffer at a time.
 */
#include "extract/sink/sink.h"

#include <algorithm>

namespace kelbo {

CopyResult read_or_silence(ArchiveSource& archive, int64_t byte_offset,
                           std::span<std::byte> buffer) {
  std::size_t bytes_read = 0;
  if (Status status = archive.read_at(byte_offset, buffer, bytes_read); !status.ok()) {
    return {status};
  }
  // After a full read this range is empty and the count below is 0.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(bytes_read), buffer.end(), std::byte{0});
  return {{}, static_cast<int64_t>(buffer.size() - bytes_read)};
}

CopyResult ByteOutput::append_from_archive(ArchiveSource& archive, int64_t from_byte,
                                           int64_t to_byte, std::span<std::byte> scratch) {
  return read_archive_pieces(archive, from_byte, to_byte, scratch,
                             [this](std::span<const std::byte> piece) { return append(piece); });
}

}  // namespace kelbo

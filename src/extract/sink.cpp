#include "extract/sink.h"

#include <algorithm>

namespace kelbo {

CopyResult read_or_silence(ArchiveSource& archive, int64_t byte_offset,
                           std::span<std::byte> buffer) {
  const ArchiveSource::ReadResult read = archive.read_at(byte_offset, buffer);
  if (read.error) {
    return {RenderStatus::read_failure(read.error)};
  }
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(read.bytes), buffer.end(), std::byte{0});
  return {{}, static_cast<int64_t>(buffer.size() - read.bytes)};
}

CopyResult ByteOutput::append_from_archive(ArchiveSource& archive, int64_t from_byte,
                                           int64_t to_byte, std::span<std::byte> scratch) {
  CopyResult result;
  for (int64_t position = from_byte; position < to_byte;) {
    const auto piece_bytes =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(scratch.size()), to_byte - position));
    const std::span<std::byte> piece = scratch.first(piece_bytes);
    const CopyResult read = read_or_silence(archive, position, piece);
    result.missing_bytes += read.missing_bytes;
    if (!read.status.ok()) {
      result.status = read.status;
      return result;
    }
    if (const std::error_code error = append(piece)) {
      result.status = RenderStatus::write_failure(error);
      return result;
    }
    position += static_cast<int64_t>(piece_bytes);
  }
  return result;
}

std::error_code ByteOutput::overwrite(int64_t /*byte_offset*/, std::span<const std::byte> /*bytes*/) {
  return std::make_error_code(std::errc::invalid_seek);
}

std::error_code ByteOutput::read_back(int64_t /*byte_offset*/, std::span<std::byte> /*buffer*/) {
  return std::make_error_code(std::errc::invalid_seek);
}

}  // namespace kelbo

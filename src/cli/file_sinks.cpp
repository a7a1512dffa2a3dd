/*
 * Connects the rendering's source and output interfaces to descriptors. Appended bytes go through
 * write_all; archive ranges go through the shared RangeCopier when the source is an ArchiveFile,
 * and otherwise through the base class. Overwriting and reading back use absolute offsets on a
 * seekable output and are left to the base class on the rest.
 */
#include "cli/file_sinks.h"

namespace kelbo::cli {

ArchiveSource::ReadResult ArchiveFile::read_at(int64_t byte_offset, std::span<std::byte> buffer) {
  ReadResult result;
  result.error = cli::read_at(file_.descriptor(), byte_offset, buffer, result.bytes);
  return result;
}

std::error_code DescriptorOutput::append(std::span<const std::byte> bytes) {
  return write_all(descriptor_, bytes, stop_);
}

CopyResult DescriptorOutput::append_from_archive(ArchiveSource& archive, int64_t from_byte,
                                                 int64_t to_byte, std::span<std::byte> scratch) {
  // The copier works on descriptors, which an ArchiveFile can give and a general ArchiveSource
  // cannot.
  const auto* file = dynamic_cast<const ArchiveFile*>(&archive);
  if (file == nullptr) {
    return ByteOutput::append_from_archive(archive, from_byte, to_byte, scratch);
  }
  const RangeCopier::Result copied =
      copier_.copy(file->descriptor(), from_byte, to_byte, descriptor_, scratch, stop_);
  if (copied.read_error) {
    return {RenderStatus::read_failure(copied.read_error)};
  }
  if (copied.write_error) {
    return {RenderStatus::write_failure(copied.write_error)};
  }
  CopyResult result;
  // Asked for bytes 100 to 1100 with 600 copied, missing is 400 and the base class fills 700 to
  // 1100.
  if (const int64_t missing = to_byte - from_byte - copied.copied_bytes; missing > 0) {
    // The archive ended early: the rest is silence, so the output keeps the
    // length its header announces.
    result =
        ByteOutput::append_from_archive(archive, from_byte + copied.copied_bytes, to_byte, scratch);
  }
  return result;
}

std::error_code DescriptorOutput::overwrite(int64_t byte_offset, std::span<const std::byte> bytes) {
  if (seekable_ == Seekable::no) {
    return ByteOutput::overwrite(byte_offset, bytes);
  }
  // The append position stays where it was, so later appends still go to the end.
  return write_at(descriptor_, byte_offset, bytes);
}

std::error_code DescriptorOutput::read_back(int64_t byte_offset, std::span<std::byte> buffer) {
  if (seekable_ == Seekable::no) {
    return ByteOutput::read_back(byte_offset, buffer);
  }
  std::size_t bytes_read = 0;
  if (const std::error_code error = cli::read_at(descriptor_, byte_offset, buffer, bytes_read)) {
    return error;
  }
  // A short read means the range was not all there, so it counts as an error.
  return bytes_read == buffer.size() ? std::error_code()
                                     : std::make_error_code(std::errc::io_error);
}

}  // namespace kelbo::cli

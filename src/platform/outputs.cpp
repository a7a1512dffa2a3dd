#include "platform/outputs.h"

#include <cstdlib>
#include <filesystem>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/scratch_file.h"

namespace kelbo::platform {

Status DescriptorOutput::append(std::span<const std::byte> bytes) {
  Status status = write_all(descriptor_, bytes, copier_.stop());
  if (status.ok()) {
    sent_bytes_ += static_cast<int64_t>(bytes.size());
  }
  return status;
}

CopyResult DescriptorOutput::append_from_archive(ArchiveSource& archive, int64_t from_byte,
                                                 int64_t to_byte, std::span<std::byte> scratch) {
  if (splice_from_ == nullptr || &archive != splice_from_) {
    return ByteOutput::append_from_archive(archive, from_byte, to_byte, scratch);
  }
  int64_t copied_bytes = 0;
  Status status = copier_.copy(splice_from_->descriptor(), from_byte, to_byte, descriptor_, scratch,
                               copied_bytes);
  sent_bytes_ += copied_bytes;
  if (!status.ok()) {
    return {status};
  }
  if (from_byte + copied_bytes < to_byte) {
    // The archive ended early: the rest is silence, so the output keeps the
    // length its header announces.
    return ByteOutput::append_from_archive(archive, from_byte + copied_bytes, to_byte, scratch);
  }
  return {};
}

Status FileOutput::overwrite(int64_t byte_offset, std::span<const std::byte> bytes) {
  return write_at(descriptor_, byte_offset, bytes);
}

Status FileOutput::read_back(int64_t byte_offset, std::span<std::byte> buffer) {
  std::size_t bytes_read = 0;
  // The output is what failed, not the archive: a write Status.
  if (Status status = read_at(descriptor_, byte_offset, buffer, bytes_read); !status.ok()) {
    return Status::write_error(status.code);
  }
  return bytes_read == buffer.size()
             ? Status{}
             : Status::write_error(std::make_error_code(std::errc::io_error));
}

Status SpooledOutput::open() {
  std::error_code error;
  directory_ = std::filesystem::temp_directory_path(error);
  if (error) {
    // The first variable the system reads names a directory that is not
    // there: say which. Nothing in the tool changes its environment, so
    // reading it from a worker is safe.
    directory_.clear();
    for (const std::string_view variable : temporary_directory_variables()) {
      // NOLINTNEXTLINE(concurrency-mt-unsafe)
      if (const char* named = std::getenv(std::string(variable).c_str()); named != nullptr) {
        directory_ = path_from_text(named);
        break;
      }
    }
    return Status::create_error(error);
  }
  if (Status status = open_scratch_file(directory_, scratch_file_); !status.ok()) {
    return status;
  }
  output_.emplace(scratch_file_.descriptor(), copier_, splice_from_);
  return {};
}

Status SpooledOutput::send_to(int destination, std::span<std::byte> scratch, int64_t& sent_bytes) {
  sent_bytes = 0;
  int64_t spooled_bytes = 0;
  if (Status status = file_size(scratch_file_.descriptor(), spooled_bytes); !status.ok()) {
    return status;
  }
  // Whatever stops the copy, the stream is what failed: it is incomplete.
  int64_t copied_bytes = 0;
  Status status = copier_.copy(scratch_file_.descriptor(), 0, spooled_bytes, destination, scratch,
                               copied_bytes);
  sent_bytes = copied_bytes;
  if (status.failure == Failure::read) {
    status = Status::write_error(status.code);
  } else if (status.ok() && copied_bytes != spooled_bytes) {
    status = Status::write_error(std::make_error_code(std::errc::io_error));
  }
  return status;
}

}  // namespace kelbo::platform

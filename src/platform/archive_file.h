// The archive as the rendering reads it: an open file, read at absolute
// positions by any number of threads.
#pragma once

#include <cstdint>
#include <span>

#include "extract/sink/sink.h"
#include "platform/file.h"

namespace kelbo::platform {

class ArchiveFile final : public ArchiveSource {
 public:
  explicit ArchiveFile(FileHandle file) : file_(std::move(file)) {}
  Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                 std::size_t& bytes_read) override;
  // For the outputs that move its bytes without a user buffer.
  [[nodiscard]] int descriptor() const { return file_.descriptor(); }

 private:
  FileHandle file_;
};

}  // namespace kelbo::platform

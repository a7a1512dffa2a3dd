// The parts of the file layer that are the same on every system: FileHandle
// (but close(), defined beside the system's own calls) and reading a small
// file whole.
#include <algorithm>
#include <utility>

#include "platform/file.h"

namespace kelbo::platform {

FileHandle::~FileHandle() { (void)close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : descriptor_(other.release()) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)close();
    descriptor_ = other.release();
  }
  return *this;
}

int FileHandle::release() { return std::exchange(descriptor_, -1); }

Status read_file(const std::filesystem::path& path, std::size_t max_bytes,
                 std::vector<std::byte>& contents) {
  FileHandle file;
  if (Status status = open_for_reading(path, file); !status.ok()) {
    return status;
  }
  int64_t file_bytes = 0;
  if (Status status = file_size(file.descriptor(), file_bytes); !status.ok()) {
    return status;
  }
  contents.resize(
      static_cast<std::size_t>(std::min(static_cast<uint64_t>(file_bytes), uint64_t{max_bytes})));
  std::size_t bytes_read = 0;
  if (Status status = read_at(file.descriptor(), 0, contents, bytes_read); !status.ok()) {
    return status;
  }
  contents.resize(bytes_read);
  return {};
}

}  // namespace kelbo::platform

// The parts of FileHandle that are the same on every system; close() is
// defined beside the system's own calls.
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

}  // namespace kelbo::platform

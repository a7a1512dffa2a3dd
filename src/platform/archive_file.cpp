#include "platform/archive_file.h"

namespace kelbo::platform {

Status ArchiveFile::read_at(int64_t byte_offset, std::span<std::byte> buffer,
                            std::size_t& bytes_read) {
  return platform::read_at(file_.descriptor(), byte_offset, buffer, bytes_read);
}

}  // namespace kelbo::platform

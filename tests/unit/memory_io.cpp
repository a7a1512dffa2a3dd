/*
 * Gives rendering tests a source and a destination without touching the disk: reads are computed
 * from their byte offset, and written bytes collect in a vector. Here only append grows that
 * vector; overwrite and read_back stay within its current size and return an error otherwise.
 */
#include "memory_io.h"

#include <algorithm>
#include <cstring>

#include "demo_archive.h"

namespace kelbo::test {

Status PositionArchive::read_at(int64_t byte_offset, std::span<std::byte> buffer,
                                std::size_t& bytes_read) {
  // An offset at or past the end clamps to 0, so the read succeeds with no bytes; a read across
  // the end is cut short.
  const int64_t available =
      std::clamp<int64_t>(archive_bytes_ - byte_offset, 0, static_cast<int64_t>(buffer.size()));
  demo::fill_position_frames(buffer.first(static_cast<std::size_t>(available)), byte_offset);
  bytes_read = static_cast<std::size_t>(available);
  return {};
}

Status MemoryOutput::append(std::span<const std::byte> more) {
  // Tested before the insert, so a refused append leaves the bytes as they were.
  if (byte_limit >= 0 && static_cast<int64_t>(bytes.size() + more.size()) > byte_limit) {
    return Status::write_error(std::make_error_code(std::errc::no_space_on_device));
  }
  bytes.insert(bytes.end(), more.begin(), more.end());
  return {};
}

Status MemoryOutput::overwrite(int64_t byte_offset, std::span<const std::byte> data) {
  const auto at = static_cast<std::size_t>(byte_offset);
  if (at + data.size() > bytes.size()) {
    return Status::write_error(std::make_error_code(std::errc::invalid_argument));
  }
  std::memcpy(bytes.data() + at, data.data(), data.size());
  return {};
}

Status MemoryOutput::read_back(int64_t byte_offset, std::span<std::byte> buffer) {
  const auto at = static_cast<std::size_t>(byte_offset);
  if (at + buffer.size() > bytes.size()) {
    return Status::write_error(std::make_error_code(std::errc::invalid_argument));
  }
  std::memcpy(buffer.data(), bytes.data() + at, buffer.size());
  return {};
}

}  // namespace kelbo::test

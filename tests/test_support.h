// Helpers shared by the tests: temporary directories, synthetic archives and
// byte access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelbo::test {

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Names of the directory's entries, sorted.
  [[nodiscard]] std::vector<std::string> entries() const { return entries_of(path_); }
  // Names of the entries of any directory, sorted.
  static std::vector<std::string> entries_of(const std::filesystem::path& directory);

 private:
  std::filesystem::path path_;
};

// Writes a sparse archive of `archive_bytes` bytes (the full size by default)
// that holds position frames (see demo::fill_position_frames) for the given
// zero-based tracks and zeros elsewhere, which take no disk space.
void write_position_archive(const std::filesystem::path& path,
                            std::initializer_list<int> track_indices, int64_t archive_bytes = -1);

std::vector<std::byte> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::byte>& bytes);

// Little-endian readers over a byte buffer.
uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t at);
int16_t s16_at(const std::vector<std::byte>& bytes, std::size_t at);

}  // namespace kelbo::test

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

// Whether this build runs under AddressSanitizer or ThreadSanitizer.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool k_address_sanitized = true;
#elif defined(__has_feature)
inline constexpr bool k_address_sanitized = __has_feature(address_sanitizer);
#else
inline constexpr bool k_address_sanitized = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool k_thread_sanitized = true;
#elif defined(__has_feature)
inline constexpr bool k_thread_sanitized = __has_feature(thread_sanitizer);
#else
inline constexpr bool k_thread_sanitized = false;
#endif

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

// The rows of a table test that this environment cannot run (a capability it
// lacks), each named with the reason, a line each. Once the other rows have
// run, a test with any ends as skipped, so that the run shows what it did
// not check (tools/skipped.sh prints the reasons after a CTest run):
//   if (skipped.any()) GTEST_SKIP() << skipped.text();
class SkippedRows {
 public:
  void add(const std::string& row, const std::string& reason) {
    text_ += (text_.empty() ? "" : "\n") + ("row \"" + row + "\": " + reason);
  }
  [[nodiscard]] bool any() const { return !text_.empty(); }
  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

#ifdef _WIN32
// Whether this Windows program runs under Wine (whose ntdll says so), which
// differs from Windows in a few sharing rules.
bool running_under_wine();
#endif

// Little-endian readers over a byte buffer.
uint32_t u32_at(const std::vector<std::byte>& bytes, std::size_t at);
int16_t s16_at(const std::vector<std::byte>& bytes, std::size_t at);

}  // namespace kelbo::test

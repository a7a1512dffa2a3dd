// Minimal POSIX file layer (reads, writes, a named temporary file); the full platform layer
// replaces it.
#include "cli/file_io.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
namespace kelbo::cli {
static std::error_code last() { return {errno, std::generic_category()}; }
FileHandle::~FileHandle() {
  if (descriptor_ >= 0) ::close(descriptor_);
}
FileHandle::FileHandle(FileHandle&& o) noexcept : descriptor_(o.descriptor_) { o.descriptor_ = -1; }
FileHandle& FileHandle::operator=(FileHandle&& o) noexcept {
  if (this != &o) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = o.descriptor_;
    o.descriptor_ = -1;
  }
  return *this;
}
std::error_code FileHandle::close() {
  int d = descriptor_;
  descriptor_ = -1;
  return d >= 0 && ::close(d) != 0 ? last() : std::error_code();
}
int FileHandle::release() {
  int d = descriptor_;
  descriptor_ = -1;
  return d;
}
std::error_code open_for_reading(const std::filesystem::path& path, FileHandle& file) {
  int d = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (d < 0) return last();
  struct stat st {};
  fstat(d, &st);
  if (S_ISDIR(st.st_mode)) {
    ::close(d);
    return std::make_error_code(std::errc::is_a_directory);
  }
  file = FileHandle(d);
  return {};
}
std::error_code file_size(int d, int64_t& bytes) {
  struct stat st {};
  if (fstat(d, &st) != 0) return last();
  bytes = st.st_size;
  return {};
}
std::error_code read_at(int d, int64_t off, std::span<std::byte> b, std::size_t& n) {
  n = 0;
  while (n < b.size()) {
    ssize_t r = pread(d, b.data() + n, b.size() - n, off + static_cast<int64_t>(n));
    if (r < 0) {
      if (errno == EINTR) continue;
      return last();
    }
    if (r == 0) break;
    n += static_cast<std::size_t>(r);
  }
  return {};
}
std::error_code write_all(int d, std::span<const std::byte> b) {
  std::size_t n = 0;
  while (n < b.size()) {
    ssize_t r = ::write(d, b.data() + n, b.size() - n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return last();
    }
    n += static_cast<std::size_t>(r);
  }
  return {};
}
std::error_code write_at(int d, int64_t off, std::span<const std::byte> b) {
  std::size_t n = 0;
  while (n < b.size()) {
    ssize_t r = pwrite(d, b.data() + n, b.size() - n, off + static_cast<int64_t>(n));
    if (r < 0) {
      if (errno == EINTR) continue;
      return last();
    }
    n += static_cast<std::size_t>(r);
  }
  return {};
}
RangeCopier::RangeCopier(FastPath f) : fast_path_(f) {}
RangeCopier::~RangeCopier() {}
RangeCopier::Result RangeCopier::copy(int s, int64_t from, int64_t to, int dst,
                                      std::span<std::byte> scratch) {
  Result r;
  for (int64_t p = from; p < to;) {
    auto want =
        static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(scratch.size()), to - p));
    std::size_t got = 0;
    r.read_error = read_at(s, p, scratch.first(want), got);
    if (r.read_error) return r;
    if (got == 0) return r;
    r.write_error = write_all(dst, scratch.first(got));
    if (r.write_error) return r;
    r.copied_bytes += static_cast<int64_t>(got);
    p += static_cast<int64_t>(got);
    if (got < want) return r;
  }
  return r;
}
}  // namespace kelbo::cli

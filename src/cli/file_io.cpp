#include "cli/file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "cli/os_headers.h"
#include "cli/system_error.h"

namespace kelbo::cli {
namespace {

#ifdef _WIN32
// The most one _read/_write or ReadFile/WriteFile call is asked to move:
// their counts are int or DWORD, and 1 GiB stays well inside both.
constexpr std::size_t k_max_call_bytes = std::size_t{1} << 30;
static_assert(k_max_call_bytes < static_cast<std::size_t>(INT_MAX));

HANDLE os_handle(int descriptor) { return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)); }

// An OVERLAPPED naming `byte_offset`: on a handle opened for synchronous
// use, ReadFile and WriteFile then work at that offset in one call, which
// is safe when several threads use the handle at once.
OVERLAPPED at_offset(int64_t byte_offset) {
  OVERLAPPED overlapped{};
  const auto offset = static_cast<uint64_t>(byte_offset);
  overlapped.Offset = static_cast<DWORD>(offset & 0xFFFF'FFFFu);
  overlapped.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return overlapped;
}

// An offset ReadFile or WriteFile on a synchronous handle also moves the
// handle's position. These put it back, so that a descriptor being
// appended to keeps appending where it was.
struct SavedPosition {
  explicit SavedPosition(int descriptor)
      : descriptor_(descriptor), byte_offset_(_lseeki64(descriptor, 0, SEEK_CUR)) {}
  ~SavedPosition() {
    if (byte_offset_ >= 0) {
      _lseeki64(descriptor_, byte_offset_, SEEK_SET);
    }
  }
  SavedPosition(const SavedPosition&) = delete;
  SavedPosition& operator=(const SavedPosition&) = delete;

  int descriptor_;
  int64_t byte_offset_;  // negative where the descriptor cannot seek
};
#endif

#ifdef __linux__
// The pipe the fast path moves bytes through is asked to hold 1 MiB, the
// size of a rendering piece, so one splice pair moves a whole piece. A
// system that refuses keeps its default (64 KiB), which only costs calls.
constexpr int k_pipe_request_bytes = 1 << 20;

// splice(2) errors that mean "not for these two files" (a filesystem or
// device without splice support, a file opened for appending, a descriptor
// that cannot be spliced) rather than a failure of the data itself. The
// portable path then does the copy and reports any true error itself.
bool splice_refused(int code) {
  return code == EINVAL || code == ENOSYS || code == EBADF || code == ESPIPE ||
         code == EOPNOTSUPP || code == EXDEV;
}
#endif

bool stop_requested(const std::atomic<int>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

// The portable copy: positioned reads into `scratch`, complete writes.
void copy_through_buffer(int source, int64_t from_byte, int64_t to_byte, int destination,
                         std::span<std::byte> scratch, const std::atomic<int>* stop,
                         RangeCopier::Result& result) {
  if (scratch.empty()) {
    result.read_error = std::make_error_code(std::errc::invalid_argument);
    return;
  }
  int64_t byte_offset = from_byte;
  while (byte_offset < to_byte) {
    const auto wanted_bytes = static_cast<std::size_t>(
        std::min<int64_t>(to_byte - byte_offset, static_cast<int64_t>(scratch.size())));
    std::size_t read_bytes = 0;
    result.read_error = read_at(source, byte_offset, scratch.first(wanted_bytes), read_bytes);
    if (result.read_error) {
      return;
    }
    result.write_error = write_all(destination, scratch.first(read_bytes), stop);
    if (result.write_error) {
      return;
    }
    result.copied_bytes += static_cast<int64_t>(read_bytes);
    byte_offset += static_cast<int64_t>(read_bytes);
    if (read_bytes < wanted_bytes) {
      return;  // the source ends here
    }
  }
}

// The platform layer's own reasons, where the system has none.
class FileProblemCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "kelbo2wav file"; }
  [[nodiscard]] std::string message(int /*code*/) const override { return "Not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file_error() {
  static const FileProblemCategory category;
  return {1, category};
}

#ifdef _WIN32
std::error_code windows_error(unsigned long code) {
  switch (code) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return errno_error(EEXIST);
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return errno_error(ENOENT);
    case ERROR_ACCESS_DENIED:
      return errno_error(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return errno_error(ENOSPC);
    case ERROR_INVALID_HANDLE:
      return errno_error(EBADF);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return errno_error(EPIPE);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}
#endif

// --- FileHandle -------------------------------------------------------------

FileHandle::~FileHandle() { (void)close(); }

FileHandle::FileHandle(FileHandle&& other) noexcept : descriptor_(other.release()) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    (void)close();
    descriptor_ = other.release();
  }
  return *this;
}

std::error_code FileHandle::close() {
  if (descriptor_ < 0) {
    return {};
  }
  const int descriptor = std::exchange(descriptor_, -1);
#ifdef _WIN32
  if (_close(descriptor) != 0) {
    return last_errno_error();
  }
#else
  // Not retried on EINTR: Linux has released the descriptor by then, and a
  // second close could close a descriptor another thread has just opened.
  if (::close(descriptor) != 0) {
    return last_errno_error();
  }
#endif
  return {};
}

int FileHandle::release() { return std::exchange(descriptor_, -1); }

// --- Reading and writing ----------------------------------------------------

std::error_code open_for_reading(const std::filesystem::path& path, FileHandle& file) {
#ifdef _WIN32
  // Wide-character open, so that names outside the ANSI code page work.
  const int descriptor = _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (descriptor < 0) {
    const std::error_code error = last_errno_error();
    std::error_code ignored;
    // Windows refuses to open a directory as a file with "access denied".
    if (error == std::errc::permission_denied && std::filesystem::is_directory(path, ignored)) {
      return std::make_error_code(std::errc::is_a_directory);
    }
    return error;
  }
  FileHandle opened(descriptor);
  struct _stati64 status {};
  if (_fstati64(descriptor, &status) != 0) {
    return last_errno_error();
  }
  if ((status.st_mode & _S_IFMT) == _S_IFDIR) {
    return std::make_error_code(std::errc::is_a_directory);
  }
#else
  int descriptor = -1;
  do {
    descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (descriptor < 0 && errno == EINTR);  // a FIFO's open can be interrupted
  if (descriptor < 0) {
    return last_errno_error();
  }
  FileHandle opened(descriptor);
  // O_RDONLY opens a directory without complaint; reading it would not.
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return last_errno_error();
  }
  if (S_ISDIR(status.st_mode)) {
    return std::make_error_code(std::errc::is_a_directory);
  }
#endif
  file = std::move(opened);
  return {};
}

std::error_code file_size(int descriptor, int64_t& bytes) {
#ifdef _WIN32
  struct _stati64 status {};
  if (_fstati64(descriptor, &status) != 0) {
    return last_errno_error();
  }
#else
  struct stat status {};
  if (::fstat(descriptor, &status) != 0) {
    return last_errno_error();
  }
#endif
  bytes = static_cast<int64_t>(status.st_size);
  return {};
}

std::error_code read_at(int descriptor, int64_t byte_offset, std::span<std::byte> buffer,
                        std::size_t& bytes_read) {
  bytes_read = 0;
  if (byte_offset < 0) {
    return std::make_error_code(std::errc::invalid_argument);
  }
#ifdef _WIN32
  const HANDLE handle = os_handle(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    return errno_error(EBADF);
  }
  const SavedPosition position(descriptor);
  while (bytes_read < buffer.size()) {
    const std::size_t wanted_bytes = std::min(buffer.size() - bytes_read, k_max_call_bytes);
    OVERLAPPED overlapped = at_offset(byte_offset + static_cast<int64_t>(bytes_read));
    DWORD got_bytes = 0;
    if (ReadFile(handle, buffer.data() + bytes_read, static_cast<DWORD>(wanted_bytes), &got_bytes,
                 &overlapped) == 0) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) {
        return {};  // the end of the file (or of a pipe's writer)
      }
      return windows_error(code);
    }
    if (got_bytes == 0) {
      return {};
    }
    bytes_read += got_bytes;
  }
#else
  while (bytes_read < buffer.size()) {
    const ssize_t got_bytes =
        ::pread(descriptor, buffer.data() + bytes_read, buffer.size() - bytes_read,
                static_cast<off_t>(byte_offset) + static_cast<off_t>(bytes_read));
    if (got_bytes < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_errno_error();
    }
    if (got_bytes == 0) {
      return {};  // the end of the file
    }
    bytes_read += static_cast<std::size_t>(got_bytes);
  }
#endif
  return {};
}

std::error_code write_all(int descriptor, std::span<const std::byte> bytes,
                          const std::atomic<int>* stop) {
  std::size_t written_bytes = 0;
  while (written_bytes < bytes.size()) {
    if (stop_requested(stop)) {
      return std::make_error_code(std::errc::interrupted);
    }
#ifdef _WIN32
    const std::size_t wanted_bytes = std::min(bytes.size() - written_bytes, k_max_call_bytes);
    const int put_bytes =
        _write(descriptor, bytes.data() + written_bytes, static_cast<unsigned>(wanted_bytes));
#else
    const ssize_t put_bytes =
        ::write(descriptor, bytes.data() + written_bytes, bytes.size() - written_bytes);
#endif
    if (put_bytes < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_errno_error();
    }
    if (put_bytes == 0) {
      return errno_error(ENOSPC);  // what a write that moves nothing means for a file
    }
    written_bytes += static_cast<std::size_t>(put_bytes);
  }
  return {};
}

std::error_code write_at(int descriptor, int64_t byte_offset, std::span<const std::byte> bytes) {
  if (byte_offset < 0) {
    return std::make_error_code(std::errc::invalid_argument);
  }
#ifdef _WIN32
  const HANDLE handle = os_handle(descriptor);
  if (handle == INVALID_HANDLE_VALUE) {
    return errno_error(EBADF);
  }
  const SavedPosition position(descriptor);
  std::size_t written_bytes = 0;
  while (written_bytes < bytes.size()) {
    const std::size_t wanted_bytes = std::min(bytes.size() - written_bytes, k_max_call_bytes);
    OVERLAPPED overlapped = at_offset(byte_offset + static_cast<int64_t>(written_bytes));
    DWORD put_bytes = 0;
    if (WriteFile(handle, bytes.data() + written_bytes, static_cast<DWORD>(wanted_bytes),
                  &put_bytes, &overlapped) == 0) {
      return windows_error(GetLastError());
    }
    if (put_bytes == 0) {
      return errno_error(ENOSPC);
    }
    written_bytes += put_bytes;
  }
#else
  std::size_t written_bytes = 0;
  while (written_bytes < bytes.size()) {
    const ssize_t put_bytes =
        ::pwrite(descriptor, bytes.data() + written_bytes, bytes.size() - written_bytes,
                 static_cast<off_t>(byte_offset) + static_cast<off_t>(written_bytes));
    if (put_bytes < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_errno_error();
    }
    if (put_bytes == 0) {
      return errno_error(ENOSPC);
    }
    written_bytes += static_cast<std::size_t>(put_bytes);
  }
#endif
  return {};
}

// --- RangeCopier ------------------------------------------------------------

RangeCopier::RangeCopier(FastPath fast_path) : fast_path_(fast_path) {}

RangeCopier::~RangeCopier() { close_pipe(); }

void RangeCopier::close_pipe() {
#ifdef __linux__
  // The pipe may still hold bytes of a failed copy; closing drops them.
  if (pipe_read_ >= 0) {
    ::close(pipe_read_);
  }
  if (pipe_write_ >= 0) {
    ::close(pipe_write_);
  }
#endif
  pipe_read_ = -1;
  pipe_write_ = -1;
  pipe_capacity_bytes_ = 0;
}

RangeCopier::Result RangeCopier::copy(int source, int64_t from_byte, int64_t to_byte,
                                      int destination, std::span<std::byte> scratch,
                                      const std::atomic<int>* stop) {
  Result result;
  used_fast_path_ = false;
  if (from_byte < 0) {
    result.read_error = std::make_error_code(std::errc::invalid_argument);
    return result;
  }
  if (to_byte <= from_byte) {
    return result;
  }
  if (fast_path_ == FastPath::allowed) {
    switch (copy_spliced(source, from_byte, to_byte, destination, stop, result)) {
      case Splice::done:
        used_fast_path_ = true;
        return result;
      case Splice::refused:
        fast_path_ = FastPath::avoided;  // these files will not change their kind
        break;
      case Splice::unavailable:
        break;
    }
  }
  copy_through_buffer(source, from_byte, to_byte, destination, scratch, stop, result);
  return result;
}

RangeCopier::Splice RangeCopier::copy_spliced(int source, int64_t from_byte, int64_t to_byte,
                                              int destination, const std::atomic<int>* stop,
                                              Result& result) {
#ifdef __linux__
  if (pipe_read_ < 0) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return Splice::unavailable;  // out of descriptors: the portable path needs none
    }
    pipe_read_ = ends[0];
    pipe_write_ = ends[1];
    (void)::fcntl(pipe_write_, F_SETPIPE_SZ, k_pipe_request_bytes);
    const int capacity_bytes = ::fcntl(pipe_write_, F_GETPIPE_SZ);
    // 4 KiB, one page, is the least any Linux pipe holds.
    pipe_capacity_bytes_ = capacity_bytes > 0 ? static_cast<std::size_t>(capacity_bytes) : 4096;
  }

  // Each round fills the empty pipe from the source at an explicit offset,
  // then empties it into the destination at its own position.
  loff_t source_offset = from_byte;
  while (source_offset < to_byte) {
    const auto wanted_bytes = static_cast<std::size_t>(
        std::min<int64_t>(to_byte - source_offset, static_cast<int64_t>(pipe_capacity_bytes_)));
    const ssize_t filled_bytes =
        ::splice(source, &source_offset, pipe_write_, nullptr, wanted_bytes, SPLICE_F_MOVE);
    if (filled_bytes < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int code = errno;
      if (result.copied_bytes == 0 && splice_refused(code)) {
        return Splice::refused;
      }
      result.read_error = errno_error(code);  // the pipe is empty: nothing to clean up
      return Splice::done;
    }
    if (filled_bytes == 0) {
      return Splice::done;  // the source ends before to_byte
    }
    auto in_pipe_bytes = static_cast<std::size_t>(filled_bytes);
    while (in_pipe_bytes > 0) {
      if (stop_requested(stop)) {
        close_pipe();  // it still holds bytes that will not be written
        result.write_error = std::make_error_code(std::errc::interrupted);
        return Splice::done;
      }
      const ssize_t drained_bytes =
          ::splice(pipe_read_, nullptr, destination, nullptr, in_pipe_bytes, SPLICE_F_MOVE);
      if (drained_bytes < 0 && errno == EINTR) {
        continue;
      }
      if (drained_bytes <= 0) {
        const int code = drained_bytes < 0 ? errno : ENOSPC;
        // Bytes the destination did not take are still in the pipe; a new
        // pipe lets the next copy start clean.
        close_pipe();
        if (result.copied_bytes == 0 && splice_refused(code)) {
          return Splice::refused;  // nothing reached the destination yet
        }
        result.write_error = errno_error(code);
        return Splice::done;
      }
      in_pipe_bytes -= static_cast<std::size_t>(drained_bytes);
      result.copied_bytes += drained_bytes;
    }
  }
  return Splice::done;
#else
  (void)source;
  (void)from_byte;
  (void)to_byte;
  (void)destination;
  (void)stop;
  (void)result;
  return Splice::refused;
#endif
}

}  // namespace kelbo::cli

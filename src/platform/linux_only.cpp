#include "platform/linux_only.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <limits>
#include <string_view>

#include "platform/system_error.h"

namespace kelbo::platform::linux_only {
namespace {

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

// O_TMPFILE errors that mean "not on this filesystem or kernel" (a kernel
// without O_TMPFILE opens the directory itself and says EISDIR), as
// opposed to a reason to report, such as EACCES, ENOSPC or EROFS.
bool unnamed_refused(int code) {
  return code == EOPNOTSUPP || code == EISDIR || code == EINVAL || code == ENOSYS;
}

}  // namespace

std::error_code open_unnamed(const Directory& directory, os::NewFile kind, FileHandle& file) {
  // An output's 0666 lets the umask apply, as for any new file; O_EXCL
  // makes a scratch file one that can never be given a name.
  const int flags = O_TMPFILE | O_RDWR | O_CLOEXEC | (kind == os::NewFile::scratch ? O_EXCL : 0);
  const int descriptor =
      ::openat(directory.descriptor(), ".", flags, kind == os::NewFile::scratch ? 0600 : 0666);
  if (descriptor < 0) {
    return unnamed_refused(errno) ? std::make_error_code(std::errc::not_supported)
                                  : last_errno_error();
  }
  file = FileHandle(descriptor);
  return {};
}

// Linking through /proc/self/fd needs no privilege; AT_EMPTY_PATH (which
// needs CAP_DAC_READ_SEARCH) is the way where /proc is not mounted.
std::error_code link_unnamed(int descriptor, const Directory& directory,
                             const std::filesystem::path& name) {
  // The number written with to_chars: a WAV run calls nothing else of the
  // C library's formatted output, whose code would be resident for this.
  constexpr std::string_view prefix = "/proc/self/fd/";
  char proc_path[32] = {};
  prefix.copy(proc_path, prefix.size());
  std::to_chars(proc_path + prefix.size(), proc_path + sizeof proc_path - 1, descriptor);
  if (::linkat(AT_FDCWD, proc_path, directory.descriptor(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return {};
  }
  const int code = errno;
  if (code == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
    if (::linkat(descriptor, "", directory.descriptor(), name.c_str(), AT_EMPTY_PATH) == 0) {
      return {};
    }
    return last_errno_error();
  }
  return errno_error(code);
}

std::error_code rename_no_replace(const Directory& directory, const std::filesystem::path& from,
                                  const std::filesystem::path& to) {
  if (::renameat2(directory.descriptor(), from.c_str(), directory.descriptor(), to.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno == EINVAL || errno == ENOSYS) {
    return std::make_error_code(std::errc::not_supported);
  }
  return last_errno_error();
}

std::error_code reserve_space(int descriptor, int64_t bytes) {
  if (bytes <= 0) {
    return {};
  }
  int result = 0;
  do {
    result = ::fallocate(descriptor, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
  } while (result != 0 && errno == EINTR);
  if (result != 0 && (errno == ENOSPC || errno == EDQUOT)) {
    return last_errno_error();
  }
  return {};
}

bool holds_open_file_links(const Directory& directory) {
  struct statfs filesystem {};
  const int result = directory.descriptor() == AT_FDCWD
                         ? ::statfs(".", &filesystem)
                         : ::fstatfs(directory.descriptor(), &filesystem);
  return result == 0 && filesystem.f_type == PROC_SUPER_MAGIC;
}

void close_pipe(RangeCopier::Pipe& pipe) {
  // The pipe may still hold bytes of a failed copy; closing drops them.
  if (pipe.read_end >= 0) {
    ::close(pipe.read_end);
  }
  if (pipe.write_end >= 0) {
    ::close(pipe.write_end);
  }
  pipe = {};
}

Splice copy_spliced(RangeCopier::Pipe& pipe, int source, int64_t from_byte, int64_t to_byte,
                    int destination, StopToken stop, Status& status, int64_t& copied_bytes) {
  if (pipe.read_end < 0) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return Splice::unavailable;  // out of descriptors: the portable path needs none
    }
    pipe.read_end = ends[0];
    pipe.write_end = ends[1];
    (void)::fcntl(pipe.write_end, F_SETPIPE_SZ, k_pipe_request_bytes);
    const int capacity_bytes = ::fcntl(pipe.write_end, F_GETPIPE_SZ);
    // 4 KiB, one page, is the least any Linux pipe holds.
    pipe.capacity_bytes = capacity_bytes > 0 ? static_cast<std::size_t>(capacity_bytes) : 4096;
  }

  // Each round fills the empty pipe from the source at an explicit offset,
  // then empties it into the destination at its own position.
  // The position advances by the bytes that moved, counted here: splice
  // leaves the offset it is given as it was where the source is a device.
  int64_t source_position = from_byte;
  while (source_position < to_byte) {
    const auto wanted_bytes = static_cast<std::size_t>(
        std::min<int64_t>(to_byte - source_position, static_cast<int64_t>(pipe.capacity_bytes)));
    loff_t source_offset = source_position;
    const ssize_t filled_bytes =
        ::splice(source, &source_offset, pipe.write_end, nullptr, wanted_bytes, SPLICE_F_MOVE);
    if (filled_bytes < 0) {
      if (errno == EINTR) {
        continue;
      }
      const int code = errno;
      if (copied_bytes == 0 && splice_refused(code)) {
        return Splice::refused;
      }
      status = Status::read_error(errno_error(code));  // the pipe is empty: nothing to clean up
      return Splice::done;
    }
    if (filled_bytes == 0) {
      return Splice::done;  // the source ends before to_byte
    }
    auto in_pipe_bytes = static_cast<std::size_t>(filled_bytes);
    source_position += static_cast<int64_t>(in_pipe_bytes);
    while (in_pipe_bytes > 0) {
      if (stop.stop_requested()) {
        close_pipe(pipe);  // it still holds bytes that will not be written
        status = Status::interrupted();
        return Splice::done;
      }
      const ssize_t drained_bytes =
          ::splice(pipe.read_end, nullptr, destination, nullptr, in_pipe_bytes, SPLICE_F_MOVE);
      if (drained_bytes < 0 && errno == EINTR) {
        continue;
      }
      if (drained_bytes <= 0) {
        const int code = drained_bytes < 0 ? errno : ENOSPC;
        // Bytes the destination did not take are still in the pipe; a new
        // pipe lets the next copy start clean.
        close_pipe(pipe);
        if (copied_bytes == 0 && splice_refused(code)) {
          return Splice::refused;  // nothing reached the destination yet
        }
        status = Status::write_error(errno_error(code));
        return Splice::done;
      }
      in_pipe_bytes -= static_cast<std::size_t>(drained_bytes);
      copied_bytes += drained_bytes;
    }
  }
  return Splice::done;
}

int affinity_cores() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    return CPU_COUNT(&mask);
  }
  return 0;
}

void fit_allocator_to_memory_limit() {
  const auto limited = [](int resource) {
    rlimit limit{};
    return ::getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  };
  if (!limited(RLIMIT_AS) && !limited(RLIMIT_DATA)) {
    return;
  }
  // Blocks up to 8 MiB (twice a codec sink's reserve) come from the heap,
  // and none of it is trimmed; larger ones (a cover and its comment) are
  // mapped, and go back to the system when freed. The two settings also end
  // glibc's own moving of the mapping threshold, which would send a freed
  // reserve back to the system first. Called before any thread starts, as
  // mallopt must be.
  constexpr int k_heap_block_bytes = 8 << 20;
  // NOLINTBEGIN(concurrency-mt-unsafe)
  ::mallopt(M_ARENA_MAX, 1);
  ::mallopt(M_MMAP_THRESHOLD, k_heap_block_bytes);
  ::mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  // NOLINTEND(concurrency-mt-unsafe)
}

}  // namespace kelbo::platform::linux_only

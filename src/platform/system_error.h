// The system's reasons as error codes, for the platform layer's own use.
// errno values go in the generic category, so that they compare equal to
// std::errc values on every platform. A Windows error keeps its Windows code
// and the system's own text, and compares equal to the std::errc value of
// the same meaning where the callers test for one (an existing file, a
// missing one, a full disk, ...).
#pragma once

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kelbo::platform {

[[nodiscard]] inline std::error_code errno_error(int code) {
  return {code, std::generic_category()};
}
[[nodiscard]] inline std::error_code last_errno_error() { return errno_error(errno); }

// The reason for refusing an output name that is a FIFO, a device or a
// socket: replacing it with a regular file would destroy it, and the
// system has no error number that says so. Its message is "Not a regular
// file".
[[nodiscard]] std::error_code not_a_regular_file_error();

// The reason for refusing an output that is the archive the run reads (the
// same file, through links or another name): "Is the archive being read".
[[nodiscard]] std::error_code is_the_archive_error();

// The reason for refusing an output name that leads through a link to an
// open file of a process (/dev/stdout, /dev/fd/N, /proc/PID/fd/N): such a
// link names whatever that descriptor is open on (a pipe, a deleted file),
// not a path to replace. "Is a link to an open file".
[[nodiscard]] std::error_code open_file_link_error();

// The reason for not following a symbolic link planted in a sticky
// world-writable directory by user `owner_id`: its message says the link is
// another user's and names that user. (POSIX only.)
[[nodiscard]] std::error_code link_owner_error(uint32_t owner_id);

// Whether `reason` is a lack of what the tracks of a run share: room on
// the disk (or the quota), descriptors, or memory.
[[nodiscard]] bool is_shortage(std::error_code reason);

// `code` is a value of GetLastError() (Windows only).
[[nodiscard]] std::error_code windows_error(unsigned long code);

}  // namespace kelbo::platform

// The system's reasons as error codes, for the platform layer's own use.
// errno values go in the generic category, so that they compare equal to
// std::errc values on every platform. A Windows error keeps its Windows code
// and the system's own text, and compares equal to the std::errc value of
// the same meaning where the callers test for one (an existing file, a
// missing one, a full disk, ...).
#pragma once

#include <cerrno>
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

// `code` is a value of GetLastError() (Windows only).
[[nodiscard]] std::error_code windows_error(unsigned long code);

}  // namespace kelbo::platform

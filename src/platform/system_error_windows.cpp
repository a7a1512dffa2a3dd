#include "platform/os_headers.h"
#include "platform/system_error.h"

namespace kelbo::platform {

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

}  // namespace kelbo::platform

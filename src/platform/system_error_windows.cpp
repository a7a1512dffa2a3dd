#include <string>

#include "platform/os_headers.h"
#include "platform/system_error.h"
#include "platform/utf16.h"

namespace kelbo::platform {
namespace {

// GetLastError() values with the system's own text (FormatMessage, in the
// user's language), which compare equal to the std::errc values of the same
// meaning, so that callers can test for an existing file, a missing one, a
// full disk, ... as on POSIX.
class WindowsErrorCategory final : public std::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "windows"; }

  [[nodiscard]] std::string message(int code) const override {
    wchar_t* buffer = nullptr;
    const DWORD units = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = units == 0 ? std::string() : utf8_from_utf16({buffer, units});
    LocalFree(buffer);
    // The system's texts end in a full stop and a line break; the tool's
    // messages go on after the reason.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
      text.pop_back();
    }
    return text.empty() ? "Windows error " + std::to_string(code) : text;
  }

  [[nodiscard]] std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::permission_denied;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_INVALID_HANDLE:
        return std::errc::bad_file_descriptor;
      case ERROR_BROKEN_PIPE:
      case ERROR_NO_DATA:
      case ERROR_PIPE_NOT_CONNECTED:
        return std::errc::broken_pipe;
      case ERROR_OPERATION_ABORTED:
        return std::errc::operation_canceled;
      case ERROR_NOT_SUPPORTED:
        return std::errc::not_supported;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      default:
        return {code, *this};
    }
  }
};

}  // namespace

std::error_code windows_error(unsigned long code) {
  static const WindowsErrorCategory category;
  return {static_cast<int>(code), category};
}

}  // namespace kelbo::platform

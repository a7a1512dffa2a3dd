// Folders on Windows: files are made in them by their full paths, and the
// folder is held open, without letting others delete it, so that nobody can
// rename it (or a folder above it) away while the run writes there.
#include <filesystem>

#include "platform/directory.h"
#include "platform/os_headers.h"
#include "platform/system_error.h"

namespace kelbo::platform {
namespace fs = std::filesystem;

std::error_code Directory::open(const fs::path& path, MissingFolders missing,
                                Directory& directory) {
  return open(Directory(), path, missing, directory);
}

std::error_code Directory::open(const Directory& base, const fs::path& path, MissingFolders missing,
                                Directory& directory) {
  const fs::path full = path.is_absolute() ? path : base.path_of(path);
  const fs::path opened = full.empty() ? fs::path(".") : full;
  std::error_code error;
  if (missing == MissingFolders::created) {
    fs::create_directories(opened, error);
    if (error) {
      return error;
    }
  }
  // No FILE_SHARE_DELETE: while this handle is open, the folder cannot be
  // renamed or removed. Where another program already holds it with delete
  // access (so that such a handle cannot be had), it is held as others
  // allow.
  HANDLE handle =
      CreateFileW(opened.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    handle = CreateFileW(opened.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    return windows_error(GetLastError());
  }
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(handle, &information) == 0 ||
      (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    CloseHandle(handle);
    // As Windows says of a file on the way to a name.
    return windows_error(ERROR_PATH_NOT_FOUND);
  }
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
  if (descriptor < 0) {
    CloseHandle(handle);
    return std::make_error_code(std::errc::too_many_files_open);
  }
  directory.handle_ = FileHandle(descriptor);
  directory.path_ = full;
  return {};
}

int Directory::descriptor() const { return handle_.descriptor(); }

}  // namespace kelbo::platform

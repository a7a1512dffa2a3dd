/*
 * Compiles one of two sets of the same operations: wide-character runtime and Win32 calls on
 * Windows, standard library calls elsewhere. The opening calls return a stream that the caller
 * must close, and replacing returns an error code that is empty on success.
 */
#include "cli/platform_files.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#endif

namespace kelbo::cli {

#ifdef _WIN32

// Wide-character calls, so that paths outside the ANSI code page work.
std::FILE* open_for_reading(const std::filesystem::path& path) {
  return _wfopen(path.c_str(), L"rb");
}

std::FILE* create_new_file(const std::filesystem::path& path) {
  const int descriptor =
      _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (descriptor < 0) {
    return nullptr;
  }
  std::FILE* file = _fdopen(descriptor, "wb");
  // The stream owns the descriptor only once _fdopen succeeds; until then it must be closed here
  // or it would leak.
  if (file == nullptr) {
    _close(descriptor);
  }
  return file;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Zero means failure, and GetLastError is read at once, before another call can overwrite it.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    return {static_cast<int>(GetLastError()), std::system_category()};
  }
  return {};
}

#else

std::FILE* open_for_reading(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "rb");
}

std::FILE* create_new_file(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "wbx");  // "x": never reuse an existing file
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::rename(from, to, error);  // rename(2): atomic replacement
  return error;
}

#endif

}  // namespace kelbo::cli

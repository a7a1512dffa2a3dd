#include "platform/scratch_file.h"

#include "platform/linux_only.h"
#include "platform/os_file.h"
#include "platform/temporary_name.h"

namespace kelbo::platform {

Status open_scratch_file(const std::filesystem::path& directory, FileHandle& file,
                         FastPath fast_path) {
  Directory folder;
  if (const std::error_code error = Directory::open(directory, MissingFolders::refused, folder)) {
    return Status::create_error(error);
  }
  if (fast_path == FastPath::allowed) {
    const std::error_code error = linux_only::open_unnamed(folder, os::NewFile::scratch, file);
    if (error != std::errc::not_supported) {
      return error ? Status::create_error(error) : Status{};
    }
  }
  std::error_code error;
  for (int attempt = 0; attempt < k_temporary_name_attempts; ++attempt) {
    const std::filesystem::path candidate = temporary_name();
    error = os::create_exclusive(folder, candidate, os::NewFile::scratch, file);
    if (!error) {
      error = os::forget_scratch_name(folder, candidate);
      if (error) {
        file = FileHandle();
        return Status::create_error(error);
      }
      return {};
    }
    if (error != std::errc::file_exists && error != std::errc::interrupted) {
      break;
    }
  }
  return Status::create_error(error);
}

}  // namespace kelbo::platform

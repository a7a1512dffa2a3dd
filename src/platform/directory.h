// A folder opened once, that files are then made in by name. Every name is
// found in the folder that was opened, even when the path that led there
// changes meanwhile (another user renaming a folder in a shared directory
// and putting a link to a private one in its place), so a run writes where
// it began.
#pragma once

#include <filesystem>
#include <system_error>

#include "extract/base/status.h"
#include "platform/file.h"

namespace kelbo::platform {

// Whether Directory::open makes the folders of a path that do not exist.
enum class MissingFolders { refused, created };

class Directory {
 public:
  // The current directory.
  Directory() = default;
  static const Directory& current() {
    static const Directory here;
    return here;
  }
  Directory(Directory&&) noexcept = default;
  Directory& operator=(Directory&&) noexcept = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens the folder `path` (relative to `base`, unless absolute), one
  // part at a time, and with MissingFolders::created makes the parts that
  // do not exist yet (0777 less the umask). A symbolic link on the way is
  // followed only where the kernel's rule for sticky world-writable
  // directories would follow it (see os::may_follow_link): an error of
  // link_owner_error's category otherwise. On Windows the folder is held
  // open in a way that keeps it from being renamed or removed while the
  // run lasts, since its files are made by their full paths there.
  static std::error_code open(const std::filesystem::path& path, MissingFolders missing,
                              Directory& directory);
  static std::error_code open(const Directory& base, const std::filesystem::path& path,
                              MissingFolders missing, Directory& directory);

  // The folder's descriptor for the *at() calls: AT_FDCWD for the current
  // directory (POSIX only).
  [[nodiscard]] int descriptor() const;
  // The path it was opened by, joined to its base's ("" for the current
  // directory): for the calls that take paths (Windows) and for messages.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // `name` in this folder as a path from the current directory.
  [[nodiscard]] std::filesystem::path path_of(const std::filesystem::path& name) const {
    return path_.empty() ? name : path_ / name;
  }

 private:
  std::filesystem::path path_;
  FileHandle handle_;  // closed for the current directory
};

}  // namespace kelbo::platform

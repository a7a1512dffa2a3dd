// The operating system's file calls that the portable parts of the platform
// layer (the pending output, the scratch file) are built on. Private to the
// platform layer; file_posix.cpp and file_windows.cpp define them, and
// linux_only.h adds what only Linux has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/file.h"

namespace kelbo::platform::os {

// This process's id, for unique temporary names.
uint64_t process_id();

enum class NewFile {
  output,   // readable by all the umask allows (0666 less the umask)
  scratch,  // this user's only (0600), never a link; on Windows deleted when closed
};

// Creates `path` exclusively (failing with file_exists on any existing
// name, a symbolic link included) and opens it for reading and writing.
std::error_code create_exclusive(const std::filesystem::path& path, NewFile kind, FileHandle& file);

// After create_exclusive(..., NewFile::scratch): removes the file's name so
// that nothing leads to it (POSIX); on Windows the file goes when closed.
std::error_code forget_scratch_name(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file `to` in one step. On Windows a
// read-only `to` is replaced too, and the new file is then read-only.
std::error_code rename_replacing(const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Renames `from` to `to` in one step, failing with file_exists (and
// changing nothing) if `to` exists.
std::error_code rename_not_replacing(const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// Whether the symbolic link `link` may be followed to an output, by the
// rule Linux applies with fs.protected_symlinks: a link in a sticky
// world-writable directory (/tmp) is followed only when it belongs to the
// user running the tool or to the directory's owner; another user may have
// planted it there to have the tool write over a file of the victim's. A
// refusal's code is link_owner_error (its message names the owner).
std::error_code may_follow_link(const std::filesystem::path& link);

// Gives the open file `descriptor` the permission bits (without set-id
// bits) and, where the process may, the owner and group of the existing
// regular file `old_path`. Best effort; nothing where the system has no
// such attributes.
void keep_attributes(const std::filesystem::path& old_path, int descriptor);

// Readies the complete named temporary file `descriptor` for its final name
// `old_path` (which may name a file it replaces). Windows: the file is no
// longer deleted when closed, its hidden attribute goes, and it takes the
// replaced file's hidden, system and not-indexed attributes (the read-only
// one comes with rename_replacing). Nothing on POSIX.
std::error_code before_naming(const std::filesystem::path& old_path, int descriptor);

// Whether `path` names a device by its name alone, wherever it is (Windows:
// CON, NUL, COM1, nul.wav, ...). Never on POSIX, where a device is a file
// whose type says so.
bool names_device(const std::filesystem::path& path);

}  // namespace kelbo::platform::os

// The operating system's file calls that the portable parts of the platform
// layer (the pending output, the scratch file) are built on. Private to the
// platform layer; file_posix.cpp and file_windows.cpp define them, and
// linux_only.h adds what only Linux has.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/directory.h"
#include "platform/file.h"

namespace kelbo::platform::os {

// This process's id, for unique temporary names.
uint64_t process_id();

enum class NewFile {
  output,   // readable by all the umask allows (0666 less the umask)
  scratch,  // this user's only (0600), never a link; on Windows deleted when closed
};

// Every `name` below is a file's name in the folder `directory`.

// Creates `name` exclusively (failing with file_exists on any existing
// name, a symbolic link included) and opens it for reading and writing.
std::error_code create_exclusive(const Directory& directory, const std::filesystem::path& name,
                                 NewFile kind, FileHandle& file);

// After create_exclusive(..., NewFile::scratch): removes the file's name so
// that nothing leads to it (POSIX); on Windows the file goes when closed.
std::error_code forget_scratch_name(const Directory& directory, const std::filesystem::path& name);

// Removes the name `name` (best effort: for files this run made).
void remove_name(const Directory& directory, const std::filesystem::path& name);

// Renames `from` to `to`, replacing a file `to` in one step. On Windows a
// read-only `to` is replaced too, and the new file is then read-only.
std::error_code rename_replacing(const Directory& directory, const std::filesystem::path& from,
                                 const std::filesystem::path& to);

// Renames `from` to `to` in one step, failing with file_exists (and
// changing nothing) if `to` exists.
std::error_code rename_not_replacing(const Directory& directory, const std::filesystem::path& from,
                                     const std::filesystem::path& to);

// What `name` is: through a link (Follow::links) or the name itself
// (Follow::none, which tells a symbolic link). not_found where nothing has
// the name; `error` set where it cannot be looked at.
enum class Follow { none, links };
std::filesystem::file_type entry_type(const Directory& directory, const std::filesystem::path& name,
                                      Follow follow, std::error_code& error);

// The text of the symbolic link `name`.
std::error_code read_link(const Directory& directory, const std::filesystem::path& name,
                          std::filesystem::path& text);

// Whether `name` names, through links, the same existing file as `identity`.
bool is_same_file(const Directory& directory, const std::filesystem::path& name,
                  const FileIdentity& identity);

// Whether the symbolic link `name` may be followed to an output, by the
// rule Linux applies with fs.protected_symlinks: a link in a sticky
// world-writable directory (/tmp) is followed only when it belongs to the
// user running the tool or to the directory's owner; another user may have
// planted it there to have the tool write over a file of the victim's. A
// refusal's code is link_owner_error (its message names the owner).
std::error_code may_follow_link(const Directory& directory, const std::filesystem::path& name);

// Holds the open file `descriptor` (a hidden temporary file) as this
// process's while it is open, so that remove_if_unheld() in another run
// leaves it alone (an exclusive flock on POSIX; on Windows the writer's
// own handle does this). Best effort: a filesystem without locks has none.
void hold(int descriptor);

// Whether `name` still names the open file `descriptor` (after hold(): a
// run clearing leftovers may have taken the file for one in the moment
// before it was held). Always on Windows, where nobody could.
bool still_named(const Directory& directory, const std::filesystem::path& name, int descriptor);

// Removes the file `name` when it is a regular file that no live process
// holds (see hold(); on Windows: that nobody has open). Says whether it was
// removed.
bool remove_if_unheld(const Directory& directory, const std::filesystem::path& name);

// Calls `visit` with each name in `directory` (nothing where it cannot be
// read).
void for_each_name(const Directory& directory,
                   const std::function<void(const std::filesystem::path&)>& visit);

// Gives the open file `descriptor` the permission bits (without set-id
// bits) and, where the process may, the owner and group of the existing
// regular file `old_name`. Best effort; nothing where the system has no
// such attributes.
void keep_attributes(const Directory& directory, const std::filesystem::path& old_name,
                     int descriptor);

// Readies the complete named temporary file `descriptor` for its final name
// `old_name` (which may name a file it replaces). Windows: the file is no
// longer deleted when closed, its hidden attribute goes, and it takes the
// replaced file's hidden, system and not-indexed attributes (the read-only
// one comes with rename_replacing). Nothing on POSIX.
std::error_code before_naming(const Directory& directory, const std::filesystem::path& old_name,
                              int descriptor);

// A second descriptor of the open file `descriptor` (closed where the
// system refuses one).
FileHandle duplicate(int descriptor);

// Whether `path` names a device by its name alone, wherever it is (Windows:
// CON, NUL, COM1, nul.wav, ...). Never on POSIX, where a device is a file
// whose type says so.
bool names_device(const std::filesystem::path& path);

}  // namespace kelbo::platform::os

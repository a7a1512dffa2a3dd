// What only Linux offers the platform layer: files with no name until they
// are complete (O_TMPFILE), an exclusive rename, space reserved without
// changing a file's size, splice(2), the process's affinity mask, and
// glibc's allocator under a memory limit.
// linux_only.cpp defines these on Linux; linux_only_fallbacks.cpp on every
// other system, where each says "not supported" (errc::not_supported) or
// does nothing, and the callers take their portable path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/directory.h"
#include "platform/file.h"
#include "platform/os_file.h"

namespace kelbo::platform::linux_only {

// Opens a new file with no name in `directory`, or not_supported where the
// filesystem or kernel has no such files. NewFile::scratch files can never
// be given a name.
std::error_code open_unnamed(const Directory& directory, os::NewFile kind, FileHandle& file);

// Gives the unnamed open file `descriptor` the name `name` in `directory`,
// failing with file_exists if the name is taken.
std::error_code link_unnamed(int descriptor, const Directory& directory,
                             const std::filesystem::path& name);

// renameat2(RENAME_NOREPLACE) within `directory`, or not_supported where
// the filesystem lacks it.
std::error_code rename_no_replace(const Directory& directory, const std::filesystem::path& from,
                                  const std::filesystem::path& to);

// Reserves room for `bytes` without changing the file's visible size
// (fallocate with FALLOC_FL_KEEP_SIZE). Only a lack of room is an error
// (no_space_on_device, or the quota's EDQUOT); a filesystem that cannot
// reserve is not one, since the writes will still say.
std::error_code reserve_space(int descriptor, int64_t bytes);

// Whether the symbolic links of `directory` are the kernel's links to open
// files (it is in /proc: /proc/PID/fd/N, reached by /dev/stdout and
// /dev/fd/N too), whose text is no path to write to.
bool holds_open_file_links(const Directory& directory);

// The splice copy behind RangeCopier.
enum class Splice {
  done,         // the fast path did the copy (or met an error in it)
  refused,      // the system does not splice these files; nothing was moved
  unavailable,  // no pipe could be made this time
};
Splice copy_spliced(RangeCopier::Pipe& pipe, int source, int64_t from_byte, int64_t to_byte,
                    int destination, StopToken stop, Status& status, int64_t& copied_bytes);
// Closes the pipe (dropping what it holds).
void close_pipe(RangeCopier::Pipe& pipe);

// The cores in this process's affinity mask, or 0 where unknown.
int affinity_cores();

// fit_allocator_to_memory_limit (process.h) for glibc.
void fit_allocator_to_memory_limit();

}  // namespace kelbo::platform::linux_only

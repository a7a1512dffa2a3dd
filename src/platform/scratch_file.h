// A private file for the run's own use (a stream that must be completed
// before it is sent), that no name leads to.
#pragma once

#include <filesystem>

#include "extract/base/status.h"
#include "platform/file.h"

namespace kelbo::platform {

// Opens a file in `directory`, readable and writable by this user only,
// that no name leads to: unnamed (O_TMPFILE, never to be linked) on Linux;
// elsewhere a new file with a random hidden name, created exclusively so
// that nothing planted under a name is followed, and then unlinked on POSIX
// or deleted when closed on Windows. The file goes when `file` is closed.
// A failure is a create Status.
Status open_scratch_file(const std::filesystem::path& directory, FileHandle& file,
                         FastPath fast_path = FastPath::allowed);

}  // namespace kelbo::platform

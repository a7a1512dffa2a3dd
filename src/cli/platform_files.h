// The three file operations whose portable spelling differs between POSIX
// and Windows: binary open by a path that may hold any characters, exclusive
// creation, and a rename that replaces the target.
#pragma once

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace kelbo::cli {

// Opens `path` for binary reading; null with errno set on failure.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Creates `path` for binary writing, failing (errno EEXIST) if it exists.
std::FILE* create_new_file(const std::filesystem::path& path);

// Renames `from` to `to`, replacing a file `to` in one step.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kelbo::cli

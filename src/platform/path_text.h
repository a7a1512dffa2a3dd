// Paths as the tool holds them (UTF-8 text, as the command line gives
// them) and as the system calls take them. Every path built from what the
// user typed goes through path_from_text, and every path put into a
// message through path_text, so that a name outside ASCII reaches the
// system and the screen as the user wrote it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelbo::platform {

// The path that `text` names. POSIX: the bytes as they are. Windows: the
// UTF-8 text as UTF-16 (a byte that is not UTF-8 becomes U+FFFD).
std::filesystem::path path_from_text(std::string_view text);

// `path` as text for messages: the inverse of path_from_text.
std::string path_text(const std::filesystem::path& path);

// The first part of `path` (a folder or the file's name) that the system
// would store under another name, as text; empty where there is none.
// Windows drops the dots and spaces that end a name ("t1.flac." becomes
// t1.flac, read with another extension), so Explorer refuses such names;
// nothing is changed on POSIX.
std::string part_the_system_renames(const std::filesystem::path& path);

}  // namespace kelbo::platform

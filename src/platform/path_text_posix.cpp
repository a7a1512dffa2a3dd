// POSIX paths are bytes: the tool's text is passed through unchanged.
#include "platform/path_text.h"

namespace kelbo::platform {

std::filesystem::path path_from_text(std::string_view text) { return {std::string(text)}; }

std::string path_text(const std::filesystem::path& path) { return path.native(); }

std::string part_the_system_renames(const std::filesystem::path& /*path*/) { return {}; }

}  // namespace kelbo::platform

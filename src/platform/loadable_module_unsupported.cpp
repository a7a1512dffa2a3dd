// Builds that load no modules (a fully static binary): every load fails,
// so the formats a build would keep in a module are linked into it instead.
#include "platform/loadable_module.h"

#include "platform/path_text.h"

namespace kelbo::platform {

bool loads_modules() { return false; }

LoadedFunction load_module_function(const std::filesystem::path& path, const char* /*name*/) {
  return {nullptr, path_text(path) + ": this build of kelbo2wav loads no modules"};
}

std::filesystem::path executable_directory() { return {}; }

}  // namespace kelbo::platform

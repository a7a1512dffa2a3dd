// Code loaded while the tool runs: a module (a shared object, a DLL) opened
// by its path and kept for the rest of the process, and the function it
// exports under a name; and where the running executable lies, beside which
// the tool's own modules are kept. loadable_module_posix.cpp (dlopen) and
// loadable_module_windows.cpp (LoadLibraryW) define these, and
// loadable_module_unsupported.cpp where a build loads no modules (a fully
// static binary, whose C library cannot load a shared object).
#pragma once

#include <filesystem>
#include <string>

namespace kelbo::platform {

// Whether this build can load modules at all.
bool loads_modules();

// A function of a module, as the loader gives it: the caller casts it to
// the function's type, which only it knows.
using ModuleFunction = void (*)();

struct LoadedFunction {
  ModuleFunction function = nullptr;  // null when loading failed
  std::string error;                  // why, in the loader's words, one line
};

// Loads the module at `path`, with the libraries it needs, for the rest of
// the process, and finds its exported function `name`. Fails with the
// loader's reason where the file is missing or no module, where a library
// it needs is missing, where it exports no `name`, and always where the
// build loads no modules.
LoadedFunction load_module_function(const std::filesystem::path& path, const char* name);

// The directory of the running executable, or an empty path where the
// system does not say.
std::filesystem::path executable_directory();

}  // namespace kelbo::platform

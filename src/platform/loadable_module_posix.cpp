// Modules on POSIX: dlopen and dlsym; the executable's own path from Linux's
// /proc/self/exe (qemu-user gives the emulated program's there too).
#include <dlfcn.h>

#include <system_error>

#include "platform/loadable_module.h"

namespace kelbo::platform {

bool loads_modules() { return true; }

// dlerror's text is the calling thread's in glibc, but POSIX leaves that
// open (hence the NOLINTs): the tool loads its module on the main thread
// before any worker starts.
LoadedFunction load_module_function(const std::filesystem::path& path, const char* name) {
  // RTLD_LOCAL: the module's names (and its libraries') serve it alone.
  // RTLD_NOW: a symbol missing from a library it needs fails here, in one
  // message, not later in the middle of a track.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* error = dlerror();  // NOLINT(concurrency-mt-unsafe)
    return {nullptr, error != nullptr ? error : path.string() + ": cannot be loaded"};
  }
  dlerror();  // NOLINT(concurrency-mt-unsafe): clears any earlier error for dlsym's
  void* function = dlsym(module, name);
  if (function == nullptr) {
    const char* error = dlerror();  // NOLINT(concurrency-mt-unsafe)
    // The module stays loaded: the process may have run its initialisers.
    return {nullptr, error != nullptr ? error : path.string() + ": no " + name};
  }
  // POSIX guarantees that a function's address from dlsym converts to a
  // function pointer.
  return {reinterpret_cast<ModuleFunction>(function), {}};
}

std::filesystem::path executable_directory() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable.parent_path();
}

}  // namespace kelbo::platform

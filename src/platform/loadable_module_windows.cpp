// Modules on Windows: LoadLibraryW and GetProcAddress; the executable's own
// path from GetModuleFileNameW.
#include <string>
#include <system_error>
#include <vector>

#include "platform/loadable_module.h"
#include "platform/os_headers.h"
#include "platform/path_text.h"
#include "platform/system_error.h"

namespace kelbo::platform {

bool loads_modules() { return true; }

LoadedFunction load_module_function(const std::filesystem::path& path, const char* name) {
  // With the module's own folder searched first for the DLLs it needs
  // (LOAD_WITH_ALTERED_SEARCH_PATH with a full path), as they lie beside it.
  std::error_code error;
  std::filesystem::path full_path = std::filesystem::absolute(path, error);
  if (error) {
    full_path = path;
  }
  HMODULE module = LoadLibraryExW(full_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    return {nullptr, path_text(path) + ": " + windows_error(GetLastError()).message()};
  }
  const FARPROC function = GetProcAddress(module, name);
  if (function == nullptr) {
    return {nullptr,
            path_text(path) + ": " + name + ": " + windows_error(GetLastError()).message()};
  }
  return {reinterpret_cast<ModuleFunction>(function), {}};
}

std::filesystem::path executable_directory() {
  // A long path (the manifest allows them) may need more than MAX_PATH.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD units =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (units == 0) {
      return {};
    }
    if (units < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), units)).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace kelbo::platform

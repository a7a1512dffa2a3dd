/*
 * Chooses the sinks for an output format, from the format's own table entry or from a codec module
 * loaded at run time. A format whose sinks are in the table returns before the module is touched,
 * so such a run works without it. Otherwise the first call searches, loads and checks the module,
 * and later calls reuse that outcome. Failures come back as empty sinks plus a filled `problem`.
 */
#include "cli/codec_module.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "extract/codec_module.h"
#include "platform/loadable_module.h"
#include "platform/path_text.h"

namespace kelbo::cli {
namespace {

namespace fs = std::filesystem;

// The module's file name and the installed folder it is in, relative to the
// executable's (KELBO_CODEC_MODULE_FILE, KELBO_CODEC_MODULE_DIR: from CMake,
// which builds and installs it).
constexpr std::string_view k_module_file = KELBO_CODEC_MODULE_FILE;
constexpr std::string_view k_installed_dir = KELBO_CODEC_MODULE_DIR;

struct LoadedModule {
  const CodecModule* module = nullptr;
  fs::path path;
  CodecModuleProblem problem;
};

LoadedModule load_codec_module() {
  const fs::path executable_dir = platform::executable_directory();
  const fs::path folders[] = {executable_dir,
                              (executable_dir / fs::path(k_installed_dir)).lexically_normal()};
  LoadedModule loaded;
  std::string searched;
  for (const fs::path& folder : folders) {
    const fs::path path = folder / fs::path(k_module_file);
    std::error_code ignored;
    // An empty `executable_dir` would make `path` relative to the working directory, so it counts
    // as not found in both folders.
    if (executable_dir.empty() || !fs::exists(path, ignored)) {
      searched += (searched.empty() ? "" : " nor in ") + platform::path_text(folder);
      continue;
    }
    const platform::LoadedFunction entry =
        platform::load_module_function(path, k_codec_module_entry);
    if (entry.function == nullptr) {
      loaded.problem = {CodecModuleProblem::Kind::not_loadable, entry.error};
      return loaded;
    }
    const CodecModule* module = reinterpret_cast<CodecModuleEntry>(entry.function)();
    // The version must match exactly before the module's sinks are used; a mismatch ends the
    // search without trying the second folder.
    if (std::strcmp(module->version, KELBO2WAV_VERSION) != 0) {
      loaded.problem = {CodecModuleProblem::Kind::wrong_version, module->version};
      return loaded;
    }
    loaded.module = module;
    loaded.path = path;
    return loaded;
  }
  loaded.problem = {CodecModuleProblem::Kind::not_found, searched};
  return loaded;
}

}  // namespace

std::string_view codec_module_file() { return k_module_file; }

FormatSinks format_sinks(const FormatInfo& format, CodecModuleProblem& problem) {
  switch (format.sink_home) {
    case SinkHome::table:
      return format.sinks;
    case SinkHome::codec_module:
      break;
  }
  // A failure is kept as well: later calls report the same problem and do not search again.
  static const LoadedModule loaded = load_codec_module();
  if (loaded.module == nullptr) {
    problem = loaded.problem;
    return {};
  }
  const FormatSinks sinks = loaded.module->sinks(format.id);
  // The module loaded but has no sinks for this format, which is a problem of this call and not of
  // `loaded`.
  if (sinks.empty()) {
    problem = {CodecModuleProblem::Kind::lacks_format, platform::path_text(loaded.path)};
  }
  return sinks;
}

}  // namespace kelbo::cli

// Running the built tool as a child process (POSIX), with its standard
// output and error captured and optional resource limits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelbo::test {

struct ToolRun {
  int exit_code = -1;  // -1 when the tool did not exit normally
  std::string out;
  std::string err;
};

struct ToolLimits {
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so writes fail with EFBIG.
  std::optional<uint64_t> file_size_bytes;
};

// Starts the tool in `dir` with `arguments`; stdout and stderr go to files
// in a private temporary directory. finish_tool waits for it.
struct Spawned {
  pid_t pid;
  std::filesystem::path out_path;
  std::filesystem::path err_path;
};
Spawned spawn_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                   const ToolLimits& limits = {});
ToolRun finish_tool(const Spawned& spawned);

ToolRun run_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                 const ToolLimits& limits = {});

}  // namespace kelbo::test

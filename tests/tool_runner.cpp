#include "tool_runner.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kelbo::test {
namespace fs = std::filesystem;

Spawned spawn_tool(const fs::path& dir, const std::vector<std::string>& arguments,
                   const ToolLimits& limits) {
  static int counter = 0;
  const fs::path capture = fs::temp_directory_path();
  const std::string stem =
      "kelbo2wav-capture-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  Spawned spawned{-1, capture / (stem + ".out"), capture / (stem + ".err")};

  std::vector<std::string> argv_storage = {KELBO2WAV_EXECUTABLE};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  for (std::string& a : argv_storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  std::fflush(nullptr);
  spawned.pid = fork();
  if (spawned.pid == 0) {
    const int out = open(spawned.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(spawned.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || null_in < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        dup2(null_in, 0) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    if (limits.file_size_bytes) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{*limits.file_size_bytes, *limits.file_size_bytes};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(127);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return spawned;
}

ToolRun finish_tool(const Spawned& spawned) {
  int status = 0;
  waitpid(spawned.pid, &status, 0);
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.out = slurp(spawned.out_path);
  run.err = slurp(spawned.err_path);
  std::error_code ignored;
  fs::remove(spawned.out_path, ignored);
  fs::remove(spawned.err_path, ignored);
  return run;
}

ToolRun run_tool(const fs::path& dir, const std::vector<std::string>& arguments,
                 const ToolLimits& limits) {
  return finish_tool(spawn_tool(dir, arguments, limits));
}

}  // namespace kelbo::test

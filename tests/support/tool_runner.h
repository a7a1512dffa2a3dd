// Running the built tool as a child process (POSIX), with its standard
// output and error captured and optional resource limits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace kelbo::test {

struct ToolRun {
  int exit_code = -1;   // -1 when the tool did not exit normally
  int term_signal = 0;  // the signal that ended it, if one did
  std::string out;
  std::string err;
};

// What a run printed and its exit status, compared as one value so that a
// test that expects a transcript shows all of it when any part differs.
struct Transcript {
  std::string out;
  std::string err;
  int exit_code = 0;

  friend bool operator==(const Transcript&, const Transcript&) = default;
};
inline Transcript transcript(const ToolRun& run) { return {run.out, run.err, run.exit_code}; }
inline std::ostream& operator<<(std::ostream& os, const Transcript& shown) {
  return os << "exit status " << shown.exit_code << "\nstandard output:\n"
            << shown.out << "\nstandard error:\n"
            << shown.err;
}

struct ToolLimits {
  // RLIMIT_FSIZE for the child, with SIGXFSZ ignored so writes fail with EFBIG.
  std::optional<uint64_t> file_size_bytes = std::nullopt;
  // With file_size_bytes: leave SIGXFSZ at its default action (the process
  // is killed by a write past the limit unless it ignores the signal), as
  // after a shell's `ulimit -f`.
  bool file_size_signal_default = false;
  // RLIMIT_AS (address space) and RLIMIT_NOFILE (descriptors) for the child.
  std::optional<uint64_t> address_space_bytes = std::nullopt;
  std::optional<uint64_t> open_files = std::nullopt;
  // Environment variables set in the child ("NAME=value").
  std::vector<std::string> environment = {};
  // Signals the child starts with ignored, as under nohup or `trap '' INT`.
  std::vector<int> ignored_signals = {};
  enum class Stdout {
    file,          // captured in ToolRun::out
    broken_pipe,   // a pipe whose reading end is already closed
    terminal,      // a pseudo-terminal; what the tool writes there lands in ToolRun::out
    closed,        // closed, and standard input too, as in `kelbo2wav <&- >&-`
    stalled_pipe,  // a pipe that is never read: writes block once it is full
    with_error,    // one file with standard error (`>file 2>&1`), captured in ToolRun::out
  };
  Stdout stdout_kind = Stdout::file;
  // Standard error a pseudo-terminal (what the tool writes there lands in
  // ToolRun::err) instead of a file; not together with Stdout::terminal.
  bool stderr_terminal = false;
  // Run as an ordinary user, so that file permissions apply to the tool:
  // where the tests run as root, the child gives up root for the account
  // nobody before it starts the tool.
  bool unprivileged = false;
  // Another copy of the tool to start (empty: the built one).
  std::filesystem::path executable = {};
  // Start the tool in a private mount namespace whose /dev is an empty
  // tmpfs, so that the null device cannot be opened (needs root).
  bool without_null_device = false;
};

// Starts the tool in `dir` with `arguments`; stdout and stderr go to files
// in a private temporary directory. finish_tool waits for it.
struct Spawned {
  pid_t pid;
  std::filesystem::path out_path;
  std::filesystem::path err_path;
  int terminal_leader = -1;  // the pseudo-terminal's other end, for a terminal stdout or stderr
  bool terminal_is_stderr = false;
  // The reading end of the pipe, for Stdout::stalled_pipe: a test may read
  // it, or close it and set it to -1 before finish_tool.
  int stalled_reader = -1;
};
Spawned spawn_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                   const ToolLimits& limits = {});
ToolRun finish_tool(const Spawned& spawned);

// A tmpfs of `size_bytes` mounted on `path` for as long as it lives: a
// nearly full disk. Mounting needs root; mounted() says whether it worked.
class SmallDisk {
 public:
  SmallDisk(std::filesystem::path path, uint64_t size_bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  [[nodiscard]] bool mounted() const { return mounted_; }
  // Why it could not be mounted (as in a container without CAP_SYS_ADMIN).
  [[nodiscard]] const std::string& failure() const { return failure_; }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string failure_;
};

// Why a SmallDisk cannot be mounted here, or empty where it can.
std::string small_disk_unavailable();

// Why ToolLimits::without_null_device cannot work here, or empty where it
// can: it needs a private mount namespace whose root can be made private,
// which a container without CAP_SYS_ADMIN or a plain chroot does not give.
std::string private_dev_unavailable();

ToolRun run_tool(const std::filesystem::path& dir, const std::vector<std::string>& arguments,
                 const ToolLimits& limits = {});

// The standard output of a shell command (a reader such as metaflac or
// ffprobe, run as a user would), or empty where it could not run.
std::string command_output(const std::string& command);

// How a shell command line ended: its exit status (-1 where it did not
// exit) and its standard error.
struct Command {
  int exit_code;
  std::string err;
};

// Runs a shell command line in `dir` with standard error captured and no
// standard input (a reader such as ffmpeg or gst-launch, run as a user would).
Command run(const TempDir& dir, const std::string& command_line);

}  // namespace kelbo::test

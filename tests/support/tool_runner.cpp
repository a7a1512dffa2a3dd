/*
 * Starts the tool in a forked child under chosen conditions (resource limits, kinds of standard
 * output, a missing null device, an unprivileged account) and collects how it ended and what it
 * wrote. spawn_tool prepares names, terminal and pipe before the fork; the child then applies the
 * restrictions in an order that matters and execs. finish_tool waits, reads the capture files and
 * releases what the Spawned holds. Beside this path stand helpers that run shell commands, a small
 * tmpfs disk, and probes that return the reason when the environment does not allow a mount.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace kelbo::test {
namespace fs = std::filesystem;

// The user and group id of the account nobody on Debian and most Linux systems.
constexpr uid_t k_nobody_user = 65534;
constexpr gid_t k_nobody_group = 65534;

// A copy of the tool that nobody may run: the build tree can lie where only
// its owner may look (a clone under /root), so the unprivileged runs start a
// copy in the temporary directory, made once and removed when the tests end.
class ToolCopyForEveryone {
 public:
  ToolCopyForEveryone()
      : path_(fs::temp_directory_path() / ("kelbo2wav-tool-" + std::to_string(getpid()))) {
    // The process id in the name keeps test programs running side by side apart; overwriting
    // replaces a copy left by an earlier process with the same id.
    fs::copy_file(KELBO2WAV_EXECUTABLE, path_, fs::copy_options::overwrite_existing);
    fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
  ~ToolCopyForEveryone() {
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  ToolCopyForEveryone(const ToolCopyForEveryone&) = delete;
  ToolCopyForEveryone& operator=(const ToolCopyForEveryone&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An explicit path wins, even for an unprivileged run. The statics are set up on first use, so the
// copy is made only once a run needs it and is removed at normal exit.
const fs::path& executable(const ToolLimits& limits) {
  if (!limits.executable.empty()) {
    return limits.executable;
  }
  if (!limits.unprivileged) {
    static const fs::path built(KELBO2WAV_EXECUTABLE);
    return built;
  }
  static const ToolCopyForEveryone copy;
  return copy.path();
}

namespace {

// Moves this process into a mount namespace of its own whose /dev is an
// empty tmpfs; says which step failed, and why, or nothing.
std::string hide_null_device() {
  // Reads errno, so it has to be called straight after the step that failed.
  const auto failed = [](const char* step) {
    return std::string(step) + ": " + std::system_category().message(errno);
  };
  if (unshare(CLONE_NEWNS) != 0) {
    return failed("unshare(CLONE_NEWNS)");
  }
  // Private first, so that the tmpfs is not seen outside.
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return failed("making / a private mount");
  }
  if (mount("tmpfs", "/dev", "tmpfs", 0, "size=64k") != 0) {
    return failed("mounting a tmpfs on /dev");
  }
  return {};
}

}  // namespace

// Tries the mounts in a child, so that the test process keeps its own namespace and /dev. An empty
// result means they work; otherwise the child's message arrives through the pipe.
std::string private_dev_unavailable() {
  int ends[2];
  if (pipe(ends) != 0) {
    return std::string("pipe: ") + std::system_category().message(errno);
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    return std::string("fork: ") + std::system_category().message(errno);
  }
  if (child == 0) {
    close(ends[0]);
    const std::string failure = hide_null_device();
    // On success the message is empty and the parent sees nothing but the end of the pipe.
    const ssize_t ignored = write(ends[1], failure.data(), failure.size());
    static_cast<void>(ignored);
    // _exit skips the exit handlers inherited from the parent, among them the one that removes the
    // tool's copy.
    _exit(0);
  }
  // While the parent held a write end of its own, the read loop would never see the end of the
  // pipe.
  close(ends[1]);
  std::string failure;
  char chunk[256];
  for (ssize_t got = 0; (got = read(ends[0], chunk, sizeof chunk)) > 0;) {
    failure.append(chunk, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return failure;
}

// Starts the tool with `dir` as its working directory and returns without waiting. Exit code 127
// from the child means that a setup step or the exec failed, and 126 that /dev could not be
// hidden.
Spawned spawn_tool(const fs::path& dir, const std::vector<std::string>& arguments,
                   const ToolLimits& limits) {
  static int counter = 0;
  const fs::path capture = fs::temp_directory_path();
  // Process id and counter keep the captures of parallel processes and successive calls apart: the
  // first call in process 4242 uses kelbo2wav-capture-4242-0.
  const std::string stem =
      "kelbo2wav-capture-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  Spawned spawned{-1, capture / (stem + ".out"), capture / (stem + ".err")};

  std::vector<std::string> argv_storage = {executable(limits).string()};
  argv_storage.insert(argv_storage.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(argv_storage.size() + 1);
  // The pointers refer into argv_storage, which must not grow or change from here until the exec.
  for (std::string& a : argv_storage) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);

  std::string terminal_name;
  if (limits.stdout_kind == ToolLimits::Stdout::terminal || limits.stderr_terminal) {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    spawned.terminal_leader = posix_openpt(O_RDWR | O_NOCTTY);
    if (spawned.terminal_leader < 0 || grantpt(spawned.terminal_leader) != 0 ||
        unlockpt(spawned.terminal_leader) != 0) {
      return spawned;
    }
    char name[256];
    if (ptsname_r(spawned.terminal_leader, name, sizeof name) != 0) {
      return spawned;
    }
    terminal_name = name;
    spawned.terminal_is_stderr = limits.stderr_terminal;
  }
  int stalled_writer = -1;
  if (limits.stdout_kind == ToolLimits::Stdout::stalled_pipe) {
    int ends[2];
    if (pipe(ends) != 0) {
      return spawned;
    }
    // The parent keeps the read end open but does not read from it, so the tool blocks once the
    // pipe is full.
    spawned.stalled_reader = ends[0];
    stalled_writer = ends[1];
  }

  std::fflush(nullptr);
  spawned.pid = fork();
  if (spawned.pid == 0) {
    int out = open(spawned.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (limits.stdout_kind == ToolLimits::Stdout::broken_pipe) {
      int ends[2];
      if (pipe(ends) != 0) {
        _exit(127);
      }
      // With no reader left, a write raises SIGPIPE, or fails with EPIPE where that signal is
      // ignored.
      close(ends[0]);
      out = ends[1];
    } else if (limits.stdout_kind == ToolLimits::Stdout::terminal) {
      out = open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
    } else if (limits.stdout_kind == ToolLimits::Stdout::stalled_pipe) {
      // Otherwise the tool would hold a reader of its own pipe, which would then not break when
      // the parent closes its end.
      close(spawned.stalled_reader);
      out = stalled_writer;
    }
    const int err = limits.stderr_terminal
                        ? open(terminal_name.c_str(), O_RDWR | O_NOCTTY)
                        : open(spawned.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null_in = open("/dev/null", O_RDONLY);
    // Under with_error, descriptor 2 duplicates `out`, so both streams share one file offset and
    // their text appears in the order written.
    if (out < 0 || err < 0 || null_in < 0 || dup2(out, 1) < 0 ||
        dup2(limits.stdout_kind == ToolLimits::Stdout::with_error ? out : err, 2) < 0 ||
        dup2(null_in, 0) < 0 || chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    // open takes the lowest free number, so the first files the tool opens would land on
    // descriptors 0 and 1.
    if (limits.stdout_kind == ToolLimits::Stdout::closed) {
      close(0);
      close(1);
    }
    if (limits.file_size_bytes) {
      // Past the limit the kernel raises SIGXFSZ, which by default ends the process; when it is
      // ignored, the write fails with EFBIG instead. An ignored signal stays ignored across the
      // exec.
      std::signal(SIGXFSZ, limits.file_size_signal_default ? SIG_DFL : SIG_IGN);
      const rlimit limit{*limits.file_size_bytes, *limits.file_size_bytes};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        _exit(127);
      }
    }
    const auto set_limit = [](int resource, uint64_t value) {
      const rlimit limit{value, value};
      if (setrlimit(resource, &limit) != 0) {
        _exit(127);
      }
    };
    if (limits.address_space_bytes) {
      set_limit(RLIMIT_AS, *limits.address_space_bytes);
    }
    if (limits.open_files) {
      // Only the standard descriptors go with the tool, so that the limit
      // is what it has to work with.
      close_range(3, ~0U, 0);
      // The limit bounds descriptor numbers: with the standard three open, a value of 8 leaves 3
      // to 7 for the tool.
      set_limit(RLIMIT_NOFILE, *limits.open_files);
    }
    for (const std::string& variable : limits.environment) {
      // The child (one thread, after fork) execs before `limits` goes.
      putenv(const_cast<char*>(variable.c_str()));  // NOLINT(concurrency-mt-unsafe)
    }
    // This has to follow the opening of /dev/null and the terminal, whose descriptors stay usable,
    // and precede the change of user, because mounting needs privileges.
    if (limits.without_null_device && !hide_null_device().empty()) {
      _exit(126);
    }
    for (const int signal_number : limits.ignored_signals) {
      std::signal(signal_number, SIG_IGN);
    }
    // The order is groups, group, user: once setuid has given up root, the other two calls would
    // be refused. It comes last because earlier steps may need root. A test process that is not
    // root keeps its own account.
    if (limits.unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(k_nobody_group) != 0 || setuid(k_nobody_user) != 0)) {
      _exit(127);
    }
    // execv returns only on failure. A relative path would be looked up from `dir`, since chdir
    // has already happened.
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (stalled_writer >= 0) {
    close(stalled_writer);  // only the tool holds it now
  }
  return spawned;
}

// Waits for the tool to end, reading what it writes to the terminal
// meanwhile: a terminal holds only a few KiB, and a tool that fills it blocks
// until that is read.
int wait_reading_terminal(const Spawned& spawned, std::string& written) {
  int status = 0;
  if (spawned.terminal_leader < 0) {
    waitpid(spawned.pid, &status, 0);
    return status;
  }
  // Non-blocking, so that drain returns when nothing is waiting instead of hanging on a tool that
  // is still running.
  fcntl(spawned.terminal_leader, F_SETFL, O_NONBLOCK);
  const auto drain = [&] {
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(spawned.terminal_leader, chunk, sizeof chunk)) > 0) {
      written.append(chunk, static_cast<std::size_t>(got));
    }
    return got;
  };
  for (;;) {
    // The 50 ms timeout lets the loop notice the end of a tool that writes nothing.
    pollfd ready{spawned.terminal_leader, POLLIN, 0};
    poll(&ready, 1, 50);
    // Before the tool opens the terminal, and after it has closed it, the
    // leader reads as hung up at once: wait a little instead of spinning.
    if (drain() < 0 && errno == EIO) {
      poll(nullptr, 0, 10);
    }
    if (waitpid(spawned.pid, &status, WNOHANG) == spawned.pid) {
      // Picks up what the tool wrote between the last read and its exit.
      drain();
      return status;
    }
  }
}

// Call it once for each Spawned, since it reaps the child, closes the descriptors and deletes the
// captures. The exit code is -1 when a signal ended the tool, and term_signal is 0 when it exited
// by itself.
ToolRun finish_tool(const Spawned& spawned) {
  std::string terminal_text;
  const int status = wait_reading_terminal(spawned, terminal_text);
  // Closing the reader before the tool has ended would turn the stalled pipe into a broken one.
  if (spawned.stalled_reader >= 0) {
    close(spawned.stalled_reader);
  }
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.term_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  auto slurp = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  };
  run.out = slurp(spawned.out_path);
  run.err = slurp(spawned.err_path);
  // Terminal text takes the place of the capture file's. With both streams on the terminal, all of
  // it goes to `err`.
  if (spawned.terminal_leader >= 0) {
    (spawned.terminal_is_stderr ? run.err : run.out) = std::move(terminal_text);
    close(spawned.terminal_leader);
  }
  std::error_code ignored;
  fs::remove(spawned.out_path, ignored);
  fs::remove(spawned.err_path, ignored);
  return run;
}

ToolRun run_tool(const fs::path& dir, const std::vector<std::string>& arguments,
                 const ToolLimits& limits) {
  return finish_tool(spawn_tool(dir, arguments, limits));
}

// Returns only the standard output; the exit status is dropped, and a command that cannot be
// started gives an empty string.
std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {  // NOLINT(cert-env33-c)
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
      out.append(buffer.data(), n);
    }
    pclose(pipe);
  }
  return out;
}

// The command line reaches the shell unquoted, so it may use shell syntax, and starts in the
// test's directory. The messages come back through stderr.txt there; standard output is not
// captured.
Command run(const TempDir& dir, const std::string& command_line) {
  const std::string err_path = (dir / "stderr.txt").string();
  const std::string full =
      "cd '" + dir.path().string() + "' && " + command_line + " 2>'" + err_path + "' </dev/null";
  // The readers are real programs, run through the shell from this one thread.
  const int status = std::system(full.c_str());  // NOLINT(cert-env33-c,concurrency-mt-unsafe)
  const std::vector<std::byte> err = read_bytes(err_path);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
          std::string(reinterpret_cast<const char*>(err.data()), err.size())};
}

// A refused mount does not throw: it leaves the reason in failure_ and a plain directory without
// the size limit.
SmallDisk::SmallDisk(fs::path path, uint64_t size_bytes) : path_(std::move(path)) {
  fs::create_directory(path_);
  const std::string options = "size=" + std::to_string(size_bytes);
  mounted_ = mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  if (!mounted_) {
    failure_ = std::string("mounting a tmpfs: ") + std::system_category().message(errno);
  }
}

std::string small_disk_unavailable() {
  // The probe runs once per process, and later calls return the same answer.
  static const std::string failure = [] {
    const fs::path probe =
        fs::temp_directory_path() / ("kelbo2wav-tmpfs-" + std::to_string(getpid()));
    std::string why;
    {
      // The inner scope unmounts the disk before the removal below, because a directory in use as
      // a mount point cannot be removed.
      const SmallDisk disk(probe, 64U << 10U);
      why = disk.failure();
    }
    std::error_code ignored;
    fs::remove(probe, ignored);
    return why;
  }();
  return failure;
}

// Undoes only a mount that succeeded; the directory itself stays for the caller to remove.
SmallDisk::~SmallDisk() {
  if (mounted_) {
    umount(path_.c_str());
  }
}

}  // namespace kelbo::test

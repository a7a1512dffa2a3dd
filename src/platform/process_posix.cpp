// The process on POSIX systems: signals, standard descriptors, cores.
#include "platform/process.h"
#include "platform/stop_signal.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux_only.h"

namespace kelbo::platform {
namespace {

void ignore_signal(int signal_number) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(signal_number, &ignore, nullptr);
}

// Puts on `descriptor` (which is free, as are none below it) the end of a
// new pipe that takes no data: the read end for standard input, which
// then reads nothing, the write end elsewhere, whose writes fail (EPIPE,
// with SIGPIPE ignored). The other end is closed.
void occupy_with_dead_pipe(int descriptor) {
  int ends[2] = {-1, -1};
  if (::pipe(ends) != 0) {
    return;  // nothing better can be done
  }
  ignore_signal(SIGPIPE);
  const int kept = descriptor == 0 ? ends[0] : ends[1];
  const int dropped = descriptor == 0 ? ends[1] : ends[0];
  if (kept == descriptor) {
    ::close(dropped);
    return;
  }
  // dup2 closes `descriptor` first, which may be the dropped end itself.
  ::dup2(kept, descriptor);
  ::close(kept);
  if (dropped != descriptor) {
    ::close(dropped);
  }
}

}  // namespace

void catch_stop_signals(std::atomic<int>& stop) {
  record_stops_in(stop);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction previous {};
    sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) {
      continue;  // ignored by whoever started us: keep it so
    }
    struct sigaction action {};
    action.sa_handler = record_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a write blocked on a pipe nobody reads (the stream on
    // standard output) returns EINTR, and the writer sees the flag (see
    // write_all); everywhere else the run notices it between pieces.
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
  }
  ignore_signal(SIGPIPE);
  ignore_signal(SIGXFSZ);
}

void die_by_signal(int signal_number) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
}

std::span<const std::string_view> temporary_directory_variables() {
  static constexpr std::array<std::string_view, 1> k_variables = {"TMPDIR"};
  return k_variables;
}

// A terminal stays open when the program ends.
bool alone_in_own_console() { return false; }

void wait_for_enter() {}

bool fill_closed_standard_descriptors() {
  bool output_closed = false;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // open() takes the lowest free number, this one, as those below it are
    // open by now.
    const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      occupy_with_dead_pipe(descriptor);
    } else if (opened != descriptor) {
      ::close(opened);
    }
    output_closed = output_closed || descriptor == 1;
  }
  return output_closed;
}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void write_standard(StandardStream stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream == StandardStream::output ? stdout : stderr);
}

std::error_code flush_standard(StandardStream stream) {
  std::FILE* file = stream == StandardStream::output ? stdout : stderr;
  errno = 0;
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    return {errno != 0 ? errno : EIO, std::generic_category()};
  }
  return {};
}

bool standard_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

bool standard_streams_share_a_file() {
  struct stat output {};
  struct stat error {};
  return ::fstat(STDOUT_FILENO, &output) == 0 && ::fstat(STDERR_FILENO, &error) == 0 &&
         output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

void use_binary_standard_output() {}

int available_cores() {
  if (const int cores = linux_only::affinity_cores(); cores > 0) {
    return cores;
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

void fit_allocator_to_memory_limit() { linux_only::fit_allocator_to_memory_limit(); }

}  // namespace kelbo::platform

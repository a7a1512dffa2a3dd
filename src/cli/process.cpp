#include "cli/process.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace kelbo::cli {
namespace {

// The handler's only link to the run: a lock-free atomic, which a signal
// handler may store to.
std::atomic<int>* g_stop = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_stop(int signal_number) {
  int none = 0;
  // The first signal wins; a second one during cleanup changes nothing.
  g_stop->compare_exchange_strong(none, signal_number);
}

}  // namespace

#ifdef _WIN32

void catch_stop_signals(std::atomic<int>& stop) {
  g_stop = &stop;
  std::signal(SIGINT, record_stop);
  std::signal(SIGTERM, record_stop);
}

void die_by_signal(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
}

// The C runtime gives a console program its three standard streams.
bool fill_closed_standard_descriptors() { return false; }

bool standard_output_is_terminal() { return _isatty(_fileno(stdout)) != 0; }

void use_binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

int available_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

#else

void catch_stop_signals(std::atomic<int>& stop) {
  g_stop = &stop;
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
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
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

bool fill_closed_standard_descriptors() {
  bool output_closed = false;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // open() takes the lowest free number, this one, as those below it are
    // open by now. Where even the null device cannot be opened, the number
    // stays free; nothing better can be done.
    const int opened = ::open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
      ::close(opened);
    }
    output_closed = output_closed || descriptor == 1;
  }
  return output_closed;
}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) == 1; }

void use_binary_standard_output() {}

int available_cores() {
#ifdef __linux__
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int cores = CPU_COUNT(&mask);
    return cores > 0 ? cores : 1;
  }
#endif
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

#endif

}  // namespace kelbo::cli

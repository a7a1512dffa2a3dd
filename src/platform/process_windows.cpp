// The process on Windows: the C runtime's signals, console streams and cores.
#include "platform/process.h"
#include "platform/stop_signal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <io.h>

namespace kelbo::platform {

void catch_stop_signals(std::atomic<int>& stop) {
  record_stops_in(stop);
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

// The C runtime's descriptors carry no file identity to compare.
bool standard_streams_share_a_file() { return false; }

void use_binary_standard_output() { _setmode(_fileno(stdout), _O_BINARY); }

int available_cores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

}  // namespace kelbo::platform

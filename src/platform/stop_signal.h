// The stop signals' handler, the same on every system (private to the
// platform layer; process_*.cpp install it).
#pragma once

#include <atomic>

namespace kelbo::platform {

// Where record_stop records: set once, before the handler is installed.
void record_stops_in(std::atomic<int>& stop);

// Records `signal_number` as the run's stop, unless one came first.
extern "C" void record_stop(int signal_number);

}  // namespace kelbo::platform

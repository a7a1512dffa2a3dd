#include "platform/stop_signal.h"

namespace kelbo::platform {
namespace {

// The handler's only link to the run: a lock-free atomic, which a signal
// handler may store to.
std::atomic<int>* g_stop = nullptr;
static_assert(std::atomic<int>::is_always_lock_free);

}  // namespace

void record_stops_in(std::atomic<int>& stop) { g_stop = &stop; }

extern "C" void record_stop(int signal_number) {
  int none = 0;
  // The first signal wins; a second one during cleanup changes nothing.
  g_stop->compare_exchange_strong(none, signal_number);
}

}  // namespace kelbo::platform

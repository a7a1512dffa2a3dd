// Whether the user has asked the run to stop: a read-only view of the flag
// the stop signals set. Copied freely; a default token never stops.
#pragma once

#include <atomic>

namespace kelbo {

class StopToken {
 public:
  StopToken() = default;
  explicit StopToken(const std::atomic<int>& flag) : flag_(&flag) {}

  [[nodiscard]] bool stop_requested() const {
    return flag_ != nullptr && flag_->load(std::memory_order_relaxed) != 0;
  }

 private:
  const std::atomic<int>* flag_ = nullptr;
};

}  // namespace kelbo

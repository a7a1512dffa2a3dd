// The progress line of a run that a person waits for: tracks done of
// those selected, the share of the audio written and how many times faster
// than real time, redrawn in place on standard error through the console.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include "cli/console.h"

namespace kelbo::cli {

class Progress {
 public:
  // Shows nothing unless `shown` (standard error is a terminal and the run
  // is not quiet); `total_frames` is the audio of the `track_count` tracks.
  Progress(Console& console, bool shown, int64_t total_frames, int track_count);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { finish(); }

  // The count the renders add their frames to, or null when nothing is shown.
  [[nodiscard]] std::atomic<int64_t>* frames_done() { return shown_ ? &frames_done_ : nullptr; }
  [[nodiscard]] bool shown() const { return shown_; }

  void track_done() { ++tracks_done_; }
  // Redraws the line once the run has lasted k_quiet_start, at most every
  // k_redraw_interval.
  void redraw();
  // Erases the line, if it was drawn.
  void finish();

  // A run shorter than this shows no line at all.
  static constexpr std::chrono::milliseconds k_quiet_start{1000};
  static constexpr std::chrono::milliseconds k_redraw_interval{250};

 private:
  using Clock = std::chrono::steady_clock;

  Console& console_;
  bool shown_;
  int64_t total_frames_;
  int track_count_;
  int tracks_done_ = 0;
  std::atomic<int64_t> frames_done_{0};
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_drawn_{};
};

}  // namespace kelbo::cli

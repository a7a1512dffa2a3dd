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
  // A run shorter than `quiet_start` shows no line at all.
  Progress(Console& console, bool shown, int64_t total_frames, int track_count,
           std::chrono::milliseconds quiet_start = k_quiet_start);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { finish(); }

  // The count the renders add their frames to, or null when nothing is shown.
  [[nodiscard]] std::atomic<int64_t>* frames_done() { return shown_ ? &frames_done_ : nullptr; }
  [[nodiscard]] bool shown() const { return shown_; }

  // Counts a finished track and redraws the line.
  void track_done();
  // Redraws the line once the run has lasted its quiet start, at most every
  // k_redraw_interval.
  void redraw();
  // Erases the line, if it was drawn.
  void finish();

  static constexpr std::chrono::milliseconds k_quiet_start{1000};
  static constexpr std::chrono::milliseconds k_redraw_interval{250};

 private:
  using Clock = std::chrono::steady_clock;

  Console& console_;
  bool shown_;
  std::chrono::milliseconds quiet_start_;
  int64_t total_frames_;
  int track_count_;
  int tracks_done_ = 0;
  std::atomic<int64_t> frames_done_{0};
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_drawn_{};
};

// The quiet start set by KELBO2WAV_PROGRESS_DELAY (`setting`, null when
// unset): seconds, a decimal number from 0 to 3600. Anything else leaves
// Progress::k_quiet_start.
std::chrono::milliseconds progress_delay(const char* setting);

}  // namespace kelbo::cli

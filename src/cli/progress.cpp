/*
 * Turns the frame count the renders add to into a throttled one-line display; finished tracks and
 * waiting callers share one redraw, which decides by the clock whether to draw.
 */
#include "cli/progress.h"

#include <charconv>
#include <cmath>
#include <string_view>
#include <system_error>

#include "cli/messages.h"
#include "extract/base/audio_format.h"

namespace kelbo::cli {

Progress::Progress(Console& console, bool shown, int64_t total_frames, int track_count,
                   std::chrono::milliseconds quiet_start)
    : console_(console),
      shown_(shown),
      quiet_start_(quiet_start),
      total_frames_(total_frames),
      track_count_(track_count) {}

void Progress::track_done() {
  // Counted even when the redraw is skipped, so the next line drawn is right.
  ++tracks_done_;
  redraw();
}

void Progress::redraw() {
  const Clock::time_point now = Clock::now();
  if (!shown_ || now - start_ < quiet_start_ || now - last_drawn_ < k_redraw_interval) {
    return;
  }
  last_drawn_ = now;
  // Relaxed is enough: the count is read alone and orders no other data.
  const int64_t frames = frames_done_.load(std::memory_order_relaxed);
  // Zero total frames show as 100, avoiding a division by zero; 441 of 1000 gives 44, rounded
  // down.
  const int percent = total_frames_ > 0 ? static_cast<int>(frames * 100 / total_frames_) : 100;
  const double elapsed_seconds = std::chrono::duration<double>(now - start_).count();
  const double audio_seconds = static_cast<double>(frames) / k_frames_per_second;
  console_.show_progress(
      progress_line(tracks_done_, track_count_, percent, audio_seconds / elapsed_seconds));
}

void Progress::finish() { console_.clear_progress(); }

std::chrono::milliseconds progress_delay(const char* setting) {
  if (setting == nullptr) {
    return Progress::k_quiet_start;
  }
  const std::string_view text(setting);
  double seconds = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), seconds, std::chars_format::fixed);
  // Text left over, as in "2s", is refused; the negated comparison also catches NaN.
  if (error != std::errc() || end != text.data() + text.size() || !(seconds >= 0) ||
      seconds > 3600) {
    return Progress::k_quiet_start;
  }
  // Rounded to whole milliseconds: "0.25" gives 250.
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace kelbo::cli

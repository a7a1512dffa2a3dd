/*
 * Turns the shared frame count into a throttled console line, drawn on repeated redraw() calls and
 * erased by finish().
 */
#include "cli/progress.h"

#include "cli/messages.h"
#include "extract/audio_format.h"

namespace kelbo::cli {

Progress::Progress(Console& console, bool shown, int64_t total_frames, int track_count)
    : console_(console), shown_(shown), total_frames_(total_frames), track_count_(track_count) {}

void Progress::redraw() {
  const Clock::time_point now = Clock::now();
  // The quiet start also keeps elapsed_seconds at one or more, so the speed below never divides by
  // zero.
  if (!shown_ || now - start_ < k_quiet_start || now - last_drawn_ < k_redraw_interval) {
    return;
  }
  last_drawn_ = now;
  const int64_t frames = frames_done_.load(std::memory_order_relaxed);
  // Multiplying first keeps the fraction: 50 of 200 frames gives 25, where 50 / 200 would give 0.
  const int percent = total_frames_ > 0 ? static_cast<int>(frames * 100 / total_frames_) : 100;
  const double elapsed_seconds = std::chrono::duration<double>(now - start_).count();
  const double audio_seconds = static_cast<double>(frames) / k_frames_per_second;
  console_.show_progress(
      progress_line(tracks_done_, track_count_, percent, audio_seconds / elapsed_seconds));
}

void Progress::finish() { console_.clear_progress(); }

}  // namespace kelbo::cli

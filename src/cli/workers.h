// Extracting the selected tracks on several threads while the driver, on
// its own thread, reports them in track order.
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include "cli/extract_track.h"
#include "cli/options.h"

namespace kelbo::cli {

struct TrackCallbacks {
  // Track `index` has started (or, with one worker, is about to start).
  std::function<void(int index)> started;
  // Track `index` has finished: `reports` says how each of its files ended,
  // in order.
  std::function<void(int index, std::span<const TrackReport> reports)> finished;
  // Where set, called every k_waiting_interval while the calling thread
  // waits for a track (to redraw a progress line); the tracks then run on
  // worker threads even with one job.
  std::function<void()> waiting = nullptr;
};
inline constexpr std::chrono::milliseconds k_waiting_interval{100};

// Extracts the tracks of `tracks` on up to `jobs` worker threads (with one,
// on the calling thread), each track once, its files one after another; a
// file that fails does not keep the track's next file from being written.
// The callbacks run on the calling thread, strictly in track order:
// started(i), finished(i), then the next.
// Once the context's stop token is raised no further track starts; the callbacks
// then end with the last track that had started.
void extract_tracks(const RunContext& context, TrackRange tracks, int jobs,
                    const TrackCallbacks& callbacks);

}  // namespace kelbo::cli

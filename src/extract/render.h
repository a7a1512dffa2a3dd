// Rendering one output file: walking a track's plan and handing its audio,
// piece by piece and in order, to a sink.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "extract/base/stop_token.h"
#include "extract/plan/plan.h"
#include "extract/sink/sink.h"

namespace kelbo {

// What a render works through. It borrows everything: it opens, closes and
// allocates nothing.
struct RenderContext {
  // For the fade spans' pieces, and lent to the sink; at least k_scratch_bytes.
  std::span<std::byte> scratch;
  // Looked at before each piece; a stop ends the render as interrupted.
  StopToken stop;
  // Where set, the frames of each piece are added once the sink has it, so
  // that another thread can show the progress of a run.
  std::atomic<int64_t>* frames_done = nullptr;
};

// Adds the frames of a piece of `piece_bytes` to the context's count, if any.
inline void count_frames_done(const RenderContext& context, std::size_t piece_bytes) {
  if (context.frames_done != nullptr) {
    context.frames_done->fetch_add(static_cast<int64_t>(piece_bytes / k_bytes_per_frame),
                                   std::memory_order_relaxed);
  }
}

// Renders `plan` from `archive` into `sink`: begin, every span piece by
// piece (plain spans as they stand, fade spans scaled), finish. The first
// failure ends it. Missing archive bytes are stored as silence and counted.
CopyResult render_track(const TrackPlan& plan, ArchiveSource& archive, AudioSink& sink,
                        const RenderContext& context);

// Renders output frames [from_frame, to_frame) of `plan` into `sink` as
// computed pieces (no begin, no finish): the same audio render_track gives
// those frames, for a sink that takes every piece alike.
CopyResult render_frames(const TrackPlan& plan, int64_t from_frame, int64_t to_frame,
                         ArchiveSource& archive, AudioSink& sink, const RenderContext& context);

}  // namespace kelbo

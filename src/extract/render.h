// Rendering one output file: walking a track's plan and handing its audio,
// piece by piece and in order, to a sink.
#pragma once

#include <cstddef>
#include <span>

#include "extract/plan.h"
#include "extract/sink.h"
#include "extract/stop_token.h"

namespace kelbo {

// What a render works through. It borrows everything: it opens, closes and
// allocates nothing.
struct RenderContext {
  // For the fade spans' pieces, and lent to the sink; at least k_scratch_bytes.
  std::span<std::byte> scratch;
  // Looked at before each piece; a stop ends the render as interrupted.
  StopToken stop;
};

// Renders `plan` from `archive` into `sink`: begin, every span piece by
// piece (plain spans as they stand, fade spans scaled), finish. The first
// failure ends it. Missing archive bytes are stored as silence and counted.
CopyResult render_track(const TrackPlan& plan, ArchiveSource& archive, AudioSink& sink,
                        const RenderContext& context);

}  // namespace kelbo

#include "extract/render.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "extract/fast_fade.h"

namespace kelbo {
namespace {

bool stop_requested(const RenderContext& context) {
  return context.stop != nullptr && context.stop->load(std::memory_order_relaxed) != 0;
}

// One span, in pieces of at most k_piece_bytes.
CopyResult copy_span(const Span& span, int span_index, ArchiveSource& archive, AudioSink& sink,
                     const RenderContext& context) {
  CopyResult result;
  for (int64_t position = span.from_byte; position < span.to_byte;) {
    if (stop_requested(context)) {
      result.status = {RenderError::interrupted, {}};
      return result;
    }
    // Computed pieces fill the scratch buffer; plain ones may be larger.
    const std::size_t most_bytes =
        span.fade ? context.scratch.size() - context.scratch.size() % k_bytes_per_frame
                  : k_piece_bytes;
    const auto piece_bytes = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(most_bytes), span.to_byte - position));
    if (span.fade) {
      const std::span<std::byte> piece = context.scratch.first(piece_bytes);
      const CopyResult read = read_or_silence(archive, position, piece);
      result.missing_bytes += read.missing_bytes;
      if (!read.status.ok()) {
        result.status = read.status;
        return result;
      }
      // Pieces are whole frames, so each starts on a frame of the span.
      const auto first_frame =
          static_cast<int32_t>((position - span.from_byte) / k_bytes_per_frame);
      scale_frames(piece, span.fade->curve, first_frame, span.fade->span_frames);
      result.status = sink.computed(span_index, piece);
    } else {
      const CopyResult copied =
          sink.plain(archive, span_index, position, position + static_cast<int64_t>(piece_bytes),
                     context.scratch);
      result.missing_bytes += copied.missing_bytes;
      result.status = copied.status;
    }
    if (!result.status.ok()) {
      return result;
    }
    position += static_cast<int64_t>(piece_bytes);
  }
  return result;
}

}  // namespace

CopyResult render_track(const TrackPlan& plan, ArchiveSource& archive, AudioSink& sink,
                        const RenderContext& context) {
  assert(context.scratch.size() >= k_scratch_bytes);
  CopyResult result{sink.begin(plan)};
  for (int index = 0; index < plan.span_count && result.status.ok(); ++index) {
    const CopyResult span_result =
        copy_span(plan.spans()[static_cast<std::size_t>(index)], index, archive, sink, context);
    result.missing_bytes += span_result.missing_bytes;
    result.status = span_result.status;
  }
  if (result.status.ok()) {
    result.status = sink.finish();
  }
  return result;
}

}  // namespace kelbo

#include "extract/render.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "extract/base/byte_range.h"
#include "extract/fade/fast_fade.h"

namespace kelbo {
namespace {

// Archive bytes [byte_offset, + piece_bytes) of `span` read into the
// scratch buffer (missing ones as silence, counted in `missing_bytes`),
// scaled where the span fades, and handed to the sink as computed frames.
Status computed_piece(const Span& span, int span_index, int64_t byte_offset,
                      std::size_t piece_bytes, ArchiveSource& archive, AudioSink& sink,
                      const RenderContext& context, int64_t& missing_bytes) {
  const std::span<std::byte> piece = context.scratch.first(piece_bytes);
  const CopyResult read = read_or_silence(archive, byte_offset, piece);
  missing_bytes += read.missing_bytes;
  if (!read.status.ok()) {
    return read.status;
  }
  if (span.fade) {
    // Pieces are whole frames, so each starts on a frame of the span.
    const auto first_frame =
        span.fade->first_frame +
        static_cast<int32_t>((byte_offset - span.from_byte) / k_bytes_per_frame);
    scale_frames(piece, span.fade->curve, first_frame, span.fade->span_frames);
  }
  count_frames_done(context, piece_bytes);
  return sink.computed(span_index, piece);
}

// One span, in pieces: plain pieces of at most k_piece_bytes, computed ones
// filling the scratch buffer.
CopyResult copy_span(const Span& span, int span_index, ArchiveSource& archive, AudioSink& sink,
                     const RenderContext& context) {
  CopyResult result;
  const std::size_t most_bytes =
      span.fade ? context.scratch.size() - context.scratch.size() % k_bytes_per_frame
                : k_piece_bytes;
  result.status = for_each_piece(
      span.from_byte, span.to_byte, most_bytes,
      [&](int64_t byte_offset, std::size_t piece_bytes, bool& /*stop_early*/) -> Status {
        if (context.stop.stop_requested()) {
          return Status::interrupted();
        }
        if (!span.fade) {
          const CopyResult copied =
              sink.plain(archive, span_index, byte_offset,
                         byte_offset + static_cast<int64_t>(piece_bytes), context.scratch);
          result.missing_bytes += copied.missing_bytes;
          count_frames_done(context, piece_bytes);
          return copied.status;
        }
        return computed_piece(span, span_index, byte_offset, piece_bytes, archive, sink, context,
                              result.missing_bytes);
      });
  return result;
}

}  // namespace

CopyResult render_track(const TrackPlan& plan, ArchiveSource& archive, AudioSink& sink,
                        const RenderContext& context) {
  assert(context.scratch.size() >= k_scratch_bytes);
  CopyResult result{sink.begin(plan)};
  const SpanList spans = plan.spans();
  for (std::size_t index = 0; index < spans.size() && result.status.ok(); ++index) {
    const CopyResult span_result =
        copy_span(spans[index], static_cast<int>(index), archive, sink, context);
    result.missing_bytes += span_result.missing_bytes;
    result.status = span_result.status;
  }
  if (result.status.ok()) {
    result.status = sink.finish();
  }
  return result;
}

CopyResult render_frames(const TrackPlan& plan, int64_t from_frame, int64_t to_frame,
                         ArchiveSource& archive, AudioSink& sink, const RenderContext& context) {
  assert(context.scratch.size() >= k_scratch_bytes);
  const std::size_t most_bytes =
      context.scratch.size() - context.scratch.size() % k_bytes_per_frame;
  CopyResult result;
  int64_t span_first_frame = 0;  // the output frame the span starts at
  const SpanList spans = plan.spans();
  for (std::size_t index = 0; index < spans.size() && result.status.ok(); ++index) {
    const Span span = spans[index];
    const int64_t span_frames = span.byte_count() / k_bytes_per_frame;
    const int64_t from = std::max(from_frame, span_first_frame);
    const int64_t to = std::min(to_frame, span_first_frame + span_frames);
    span_first_frame += span_frames;
    if (from >= to) {
      continue;
    }
    const int64_t first_byte =
        span.from_byte + (from - (span_first_frame - span_frames)) * int64_t{k_bytes_per_frame};
    const int64_t end_byte = first_byte + (to - from) * int64_t{k_bytes_per_frame};
    result.status = for_each_piece(
        first_byte, end_byte, most_bytes,
        [&](int64_t byte_offset, std::size_t piece_bytes, bool& /*stop_early*/) -> Status {
          if (context.stop.stop_requested()) {
            return Status::interrupted();
          }
          return computed_piece(span, static_cast<int>(index), byte_offset, piece_bytes, archive,
                                sink, context, result.missing_bytes);
        });
  }
  return result;
}

}  // namespace kelbo

/*
 * Copies a track's archive bytes to the output behind a stream header, pass after pass, until a
 * status other than ok ends the loop and is returned with the missing bytes summed over all
 * passes.
 */
#include "extract/formats/wav/wav_endless.h"

#include <array>

#include "extract/base/byte_range.h"
#include "extract/formats/wav/wav_header.h"
#include "extract/plan/track_table.h"

namespace kelbo {
namespace {

// Appends archive bytes [from_byte, to_byte) in pieces, looking at the stop
// token before each.
CopyResult stream_span(int64_t from_byte, int64_t to_byte, ArchiveSource& archive,
                       ByteOutput& output, const RenderContext& context) {
  CopyResult result;
  result.status = for_each_piece(
      from_byte, to_byte, k_piece_bytes,
      [&](int64_t byte_offset, std::size_t piece_bytes, bool& /*stop_early*/) -> Status {
        if (context.stop.stop_requested()) {
          return Status::interrupted();
        }
        const CopyResult copied = output.append_from_archive(
            archive, byte_offset, byte_offset + static_cast<int64_t>(piece_bytes), context.scratch);
        // Added before the status is returned, so a piece that fails still has its missing bytes
        // counted.
        result.missing_bytes += copied.missing_bytes;
        count_frames_done(context, piece_bytes);
        return copied.status;
      });
  return result;
}

}  // namespace

CopyResult stream_endless_wav(int track_index, ArchiveSource& archive, ByteOutput& output,
                              const RenderContext& context) {
  const TrackEntry& track = k_track_table[static_cast<std::size_t>(track_index)];
  std::array<std::byte, k_wav_header_bytes> header{};
  write_wav_stream_header(header);
  // A failed header write leaves the status not ok, so the loop below never starts.
  CopyResult result{output.append(header)};
  int64_t from_byte = track.offset;  // the intro and the first loop body, then the loop body
  while (result.status.ok()) {
    const CopyResult span = stream_span(from_byte, track.end, archive, output, context);
    // A gap inside the loop body is counted again on each pass.
    result.missing_bytes += span.missing_bytes;
    result.status = span.status;
    // With offset 0, loop 400 and end 1000, the passes cover [0, 1000), then [400, 1000)
    // repeatedly.
    from_byte = track.loop;
  }
  return result;
}

}  // namespace kelbo

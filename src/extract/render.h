// Rendering one track's output file from the music archive: the WAV header,
// the intro, the loop passes and the fade span, in one-second chunks.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "extract/audio_format.h"
#include "extract/fade_gain.h"
#include "extract/run_options.h"
#include "extract/track_table.h"
#include "extract/wav_header.h"

namespace kelbo {

// The one buffer that carries every chunk of a run from archive to output.
using ChunkBuffer = std::span<std::byte, static_cast<std::size_t>(k_bytes_per_second)>;

// Bytes of audio an output file holds for `track` under `options`. Requires
// options that passed the range checks; the result then fits in 32 bits.
int64_t track_data_bytes(const TrackEntry& track, const RunOptions& options);

// The fade part of a span copy: which curve, and how many frames the whole
// span has (the chunks of one span are scaled as parts of one curve).
struct FadeShape {
  FadeCurve curve;
  int32_t span_frames;
};

enum class RenderError {
  none,
  read_failed,   // the archive could not be positioned or read
  write_failed,  // the output could not be written
  interrupted,   // the stop flag was raised between two chunks
};

struct [[nodiscard]] RenderResult {
  RenderError error = RenderError::none;
  int error_number = 0;  // errno of a failed read or write, when the system gave one
  // Bytes the archive failed to supply because it ended early; they were
  // written as silence, so the output still has its announced length.
  int64_t missing_bytes = 0;

  [[nodiscard]] bool ok() const { return error == RenderError::none; }
};

// Where a render reads from, writes to and what it works through. The render
// borrows all of it: it opens, closes and allocates nothing.
struct RenderIo {
  std::FILE* archive;
  std::FILE* output;
  ChunkBuffer buffer;
  // Checked before each chunk; a non-zero value stops the render. May be null.
  const volatile std::sig_atomic_t* stop_flag = nullptr;
};

// Copies archive bytes [from_byte, to_byte) to the output in chunks of at most
// one second, each preceded by an absolute seek; with a fade shape, scales
// every chunk as part of a fade span that starts at `from_byte`. Missing
// archive bytes are written as zeros and added to `result.missing_bytes`.
void copy_span(const RenderIo& io, int64_t from_byte, int64_t to_byte,
               std::optional<FadeShape> fade, RenderResult& result);

// The loop a sampler chunk describes: the first pass's loop body, from the
// end of the intro to the end of the first pass, in output frames. None when
// the settings leave no whole unfaded loop body in the file (one pass with a
// fade over its tail).
std::optional<LoopPoints> track_loop_points(const TrackEntry& track, const RunOptions& options);

// Writes the whole output file for `track`, header first. `options` must have
// passed the range checks. With `loop_points` given, a sampler chunk for them
// follows the audio.
RenderResult render_track(const RenderIo& io, const TrackEntry& track, const RunOptions& options,
                          std::optional<LoopPoints> loop_points = std::nullopt);

}  // namespace kelbo

// A track as an endless WAV stream: the intro once, then the loop body
// again and again, as the game plays it.
#pragma once

#include "extract/render.h"
#include "extract/sink/sink.h"

namespace kelbo {

// Streams zero-based track `track_index` into `output`: a header of unknown
// length (write_wav_stream_header), the intro, then the loop body without
// end, in pieces of at most k_piece_bytes. It ends only by a failure: the
// first write that fails (a reader that went away is a write Status with
// the system's broken-pipe code), or interrupted once the stop token asks.
// Missing archive bytes are streamed as silence and counted.
CopyResult stream_endless_wav(int track_index, ArchiveSource& archive, ByteOutput& output,
                              const RenderContext& context);

}  // namespace kelbo

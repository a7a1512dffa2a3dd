// Where rendered audio comes from and where it goes. Rendering walks a
// TrackPlan and hands each piece of audio, in output order, to an AudioSink;
// the sink (a WAV file, a FLAC encoder, ...) decides how it is stored and
// writes the stored bytes to a ByteOutput (a file, standard output, ...).
// The archive is read through an ArchiveSource. All of these are interfaces
// here; the files behind them belong to the platform layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <system_error>

#include "extract/base/byte_range.h"
#include "extract/base/status.h"
#include "extract/plan/plan.h"

namespace kelbo {

// A status and the archive bytes that were missing because the archive
// ended early; those were stored as silence, so the output keeps its length.
struct [[nodiscard]] CopyResult {
  Status status;
  int64_t missing_bytes = 0;
};

// The archive, read at absolute byte positions. read_at may be called from
// several threads at once.
class ArchiveSource {
 public:
  ArchiveSource() = default;
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;
  virtual ~ArchiveSource() = default;

  // Reads into `buffer` from `byte_offset`; `bytes_read` is less than
  // buffer.size() only where the archive ends. A failure is a read Status.
  virtual Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                         std::size_t& bytes_read) = 0;
};

// Fills `buffer` with archive bytes from `byte_offset`; what the archive does
// not hold (it ended early) becomes zeros and is counted in missing_bytes.
CopyResult read_or_silence(ArchiveSource& archive, int64_t byte_offset,
                           std::span<std::byte> buffer);

// Reads archive bytes [from_byte, to_byte) into `scratch` piece by piece
// (missing ones as zeros, counted) and hands each piece to `take`, which
// returns a Status; the first failure ends it.
template <typename Take>
CopyResult read_archive_pieces(ArchiveSource& archive, int64_t from_byte, int64_t to_byte,
                               std::span<std::byte> scratch, Take&& take) {
  CopyResult result;
  result.status = for_each_piece(
      from_byte, to_byte, scratch.size(),
      [&](int64_t byte_offset, std::size_t piece_bytes, bool& /*stop_early*/) {
        const std::span<std::byte> piece = scratch.first(piece_bytes);
        const CopyResult read = read_or_silence(archive, byte_offset, piece);
        result.missing_bytes += read.missing_bytes;
        return read.status.ok() ? take(std::span<const std::byte>(piece)) : read.status;
      });
  return result;
}

// The stored bytes of one output, appended in order and never revisited: a
// pipe, standard output, or a file. Failures are write (or interrupted)
// Statuses.
class ByteOutput {
 public:
  ByteOutput() = default;
  ByteOutput(const ByteOutput&) = delete;
  ByteOutput& operator=(const ByteOutput&) = delete;
  virtual ~ByteOutput() = default;

  virtual Status append(std::span<const std::byte> bytes) = 0;

  // Appends archive bytes [from_byte, to_byte) unchanged (missing ones as
  // zeros). This default reads them through `scratch`; a file output may
  // move them without passing them through user memory.
  virtual CopyResult append_from_archive(ArchiveSource& archive, int64_t from_byte, int64_t to_byte,
                                         std::span<std::byte> scratch);
};

// An output whose bytes already appended can be read back and overwritten:
// a file. A format whose header is known only at the end needs one.
class SeekableOutput : public ByteOutput {
 public:
  virtual Status overwrite(int64_t byte_offset, std::span<const std::byte> bytes) = 0;
  // Fails unless all of `buffer` was appended before; a failure is a write
  // Status, since the output is what failed.
  virtual Status read_back(int64_t byte_offset, std::span<std::byte> buffer) = 0;
};

// One output format. Rendering calls begin once, then plain and computed
// for consecutive pieces of the plan's spans in order (each piece whole
// frames; a plain piece at most k_piece_bytes, a computed one at most the
// scratch buffer's size), then finish once.
class AudioSink {
 public:
  AudioSink() = default;
  AudioSink(const AudioSink&) = delete;
  AudioSink& operator=(const AudioSink&) = delete;
  virtual ~AudioSink() = default;

  virtual Status begin(const TrackPlan& plan) = 0;
  // Unchanged audio: archive bytes [from_byte, to_byte) of plain span
  // `span_index`. `scratch` is the renderer's buffer, free for the sink's
  // use; it holds at least k_scratch_bytes, which may be less than the piece.
  virtual CopyResult plain(ArchiveSource& archive, int span_index, int64_t from_byte,
                           int64_t to_byte, std::span<std::byte> scratch) = 0;
  // Computed audio: the scaled frames of a piece of fade span `span_index`.
  virtual Status computed(int span_index, std::span<const std::byte> frames) = 0;
  virtual Status finish() = 0;
};

// The largest piece of a plain span rendering hands to a sink at once:
// 1 MiB, a whole number of frames. Large writes cost the system less per
// byte; the stop flag is checked between pieces.
inline constexpr std::size_t k_piece_bytes = std::size_t{1} << 20;
static_assert(k_piece_bytes % k_bytes_per_frame == 0);

// The smallest scratch buffer a render works with: 64 KiB, whole frames.
// Fade pieces are computed in it, so it bounds a worker's memory; plain
// pieces need no user buffer where the output can move archive bytes itself.
inline constexpr std::size_t k_scratch_bytes = std::size_t{1} << 16;
static_assert(k_scratch_bytes % k_bytes_per_frame == 0 && k_scratch_bytes <= k_piece_bytes);

}  // namespace kelbo

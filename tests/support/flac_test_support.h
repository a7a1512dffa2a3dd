// Helpers for the FLAC tests: an in-memory output and archive, rendering a
// plan into bytes, and libFLAC as the independent decoder; and for the
// tests of other readers, running them and reading with libsndfile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extract/formats/flac/subframe.h"
#include "extract/formats/wav/wav_header.h"
#include "extract/plan/plan.h"
#include "extract/sink/sink.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {

// A seekable output in memory. With a byte limit, an append that would pass
// it fails (as a full disk does) and changes nothing; an output that is not
// `readable` fails every read_back (as a file opened only for writing does).
class MemoryOutput final : public SeekableOutput {
 public:
  explicit MemoryOutput(bool seekable = true, std::size_t byte_limit = SIZE_MAX,
                        bool readable = true)
      : seekable_(seekable), byte_limit_(byte_limit), readable_(readable) {}

  Status append(std::span<const std::byte> bytes) override;
  Status overwrite(int64_t byte_offset, std::span<const std::byte> bytes) override;
  Status read_back(int64_t byte_offset, std::span<std::byte> buffer) override;

  [[nodiscard]] const std::vector<std::byte>& bytes() const { return bytes_; }
  [[nodiscard]] int read_back_calls() const { return read_back_calls_; }

 private:
  bool seekable_;
  std::size_t byte_limit_;
  bool readable_;
  std::vector<std::byte> bytes_;
  int read_back_calls_ = 0;
};

// An archive whose bytes are made up on the fly from their position:
// music-like content (a few drifting tones over noise, with a stretch of
// near-silence), the same for every read of the same position. It ends
// after `archive_bytes`.
class SyntheticArchive final : public ArchiveSource {
 public:
  explicit SyntheticArchive(int64_t archive_bytes);
  Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                 std::size_t& bytes_read) override;

 private:
  int64_t archive_bytes_;
};

struct Rendered {
  CopyResult result;
  std::vector<std::byte> bytes;
  int read_back_calls = 0;
};

enum class Format { wav, flac };

// Renders `plan` from `archive` through the WAV or FLAC sink into memory;
// the WAV file (or the one FLAC's foreign metadata describes) is RF64
// where `wav_at_least` says so. The FLAC sink works with `flac_settings`.
Rendered render_to_memory(const TrackPlan& plan, ArchiveSource& archive, Format format,
                          WavForm wav_at_least = WavForm::riff,
                          const flac::EncoderSettings& flac_settings = {});

// What libFLAC finds in a stream.
struct Decoded {
  bool ok = false;  // decoded to the end without an error, MD5 included
  std::string error;
  std::vector<std::byte> audio;  // interleaved 16-bit little-endian, as in a WAV file
  unsigned min_block_frames = 0;
  unsigned max_block_frames = 0;
  unsigned min_frame_bytes = 0;
  unsigned max_frame_bytes = 0;
  uint64_t total_frames = 0;
  uint64_t first_sample = 0;           // of the first frame
  std::vector<unsigned> block_frames;  // of every frame, in order
  std::vector<int> metadata_types;     // in stream order
  std::string vendor;
  std::vector<std::string> comments;
  std::size_t vorbis_comment_bytes = 0;             // the block's payload
  std::vector<std::vector<std::byte>> riff_blocks;  // APPLICATION "riff" data, id removed
  struct Point {
    uint64_t sample;
    uint64_t byte_offset;
    unsigned frame_count;
  };
  std::vector<Point> seek_points;
};

// Decodes a whole stream held in memory, checking the MD5 when the stream has one.
Decoded decode_flac(std::span<const std::byte> stream);

// Seeks with libFLAC (through the seek table, then by frame headers) to
// each target frame in turn and decodes up to `frames` frames from there,
// as in a WAV file; an empty result where a seek failed.
std::vector<std::vector<std::byte>> seek_flac(std::span<const std::byte> stream,
                                              std::span<const uint64_t> targets,
                                              std::size_t frames);

// A minimal stream around encoded frames: the marker, a STREAMINFO with no
// MD5 (so none is checked) and the frames.
std::vector<std::byte> wrap_frames(std::span<const std::vector<std::byte>> frames,
                                   uint64_t total_frames);

// The number and block size a frame header declares, read by this test's
// own parser; nullopt where the bytes are no frame header.
struct FrameHeader {
  bool fixed_block_size;  // the number is the frame's; otherwise its first sample's
  uint64_t number;
  unsigned block_frames;
  std::size_t header_bytes;  // CRC-8 included
};
std::optional<FrameHeader> parse_frame_header(std::span<const std::byte> bytes);

// The audio of a file as libsndfile reads it, interleaved 16-bit
// little-endian as in a WAV file, checking on the way that it is 44.1 kHz
// stereo of `format` (SF_FORMAT_*, container and encoding).
std::vector<std::byte> read_with_libsndfile(const std::filesystem::path& path, int format);

}  // namespace kelbo::test

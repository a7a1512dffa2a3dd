// Extracting one file of a track (the whole track, or with --split its
// intro or its loop): its plan rendered into a pending output that is
// committed only when complete. Runs on a worker thread: it prints nothing
// and hands back a report, which the driver turns into text.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/loudness_pass.h"
#include "cli/options.h"
#include "extract/base/status.h"
#include "extract/base/stop_token.h"
#include "extract/formats/formats.h"
#include "extract/sink/sink.h"
#include "platform/archive_file.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace kelbo::cli {

// The cover as the Vorbis comment that carries it in Ogg Vorbis and Opus
// (METADATA_BLOCK_PICTURE, its PICTURE block in base64): made from the block
// by the first output that needs it, then shared by every other, so that a
// run holds one copy of it however many tracks it writes. The block goes
// once the comment is made.
class PictureComment {
 public:
  explicit PictureComment(std::shared_ptr<const std::vector<std::byte>> block)
      : block_(std::move(block)) {}

  // Throws std::bad_alloc where the comment cannot be made; the next call
  // tries again.
  std::shared_ptr<const std::string> get() const;

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const std::vector<std::byte>> block_;  // until the comment is made
  mutable std::shared_ptr<const std::string> comment_;
};

// What every track of a run shares, read-only.
struct RunContext {
  ArchiveSource& archive;
  // The file behind `archive` where it is one, so that outputs may move its
  // bytes without a user buffer; null for any other source.
  const platform::ArchiveFile* archive_file = nullptr;
  Selection selection;
  OutputFormat format = OutputFormat::wav;
  std::filesystem::path output_dir;  // empty: the current directory
  // The output folder, opened once: each track's file is made in it by
  // name (not through --output-dir's path again). Null: the current directory.
  const platform::Directory* folder = nullptr;
  std::string output_path;  // empty: the track's own name; "-": standard output
  StopToken stop;
  // With --endless: standard output gets the intro, then the loop body
  // without end, as WAV; a reader that goes away ends it as written.
  bool endless = false;
  // Where set, every render adds the frames it has done (for the progress line).
  std::atomic<int64_t>* frames_done = nullptr;
  EncoderSettings encoder;
  FormatSinks sinks;   // the format's, from its row in the format table
  bool split = false;  // each track's intro and one loop pass as two files
  // The archive file's identity, where known: no output may replace it.
  std::optional<platform::FileIdentity> archive_identity = std::nullopt;
  std::span<const UserTag> tags;  // --tag, in the order given
  // With --replay-gain: the loudness of every output, measured beside the
  // extraction; else null.
  const LoudnessInFlight* loudness = nullptr;
  // The cover, for a format that carries it as a comment; else null (FLAC
  // takes the block in `encoder`).
  const PictureComment* picture_comment = nullptr;
};

// The file name of zero-based track `index` in `format`: vesk_01.wav, ...,
// or of a part of it alone: vesk_01_intro.ogg, ...
std::string output_name(int index, OutputFormat format, PlanPart part = PlanPart::whole);

// Where track `index` (or that part of it) goes, as the messages name it.
std::filesystem::path output_path(const RunContext& context, int index,
                                  PlanPart part = PlanPart::whole);

// The files track `index` is written as, in order: the whole track, or with
// --split its intro (where it has one) and its loop. Nothing is allocated,
// so a worker may ask outside its guard against running out of memory.
std::span<const PlanPart> output_parts(int index, bool split);
inline constexpr std::size_t k_most_output_parts = 2;  // the most files of one track

// What one worker owns and reuses for every track it extracts. The scratch
// buffer is left uninitialised: its pages cost memory only once a fade or
// the portable copy path writes to them.
struct WorkerTools {
  explicit WorkerTools(StopToken stop)
      : scratch_storage(new std::byte[k_scratch_bytes]),
        scratch(scratch_storage.get(), k_scratch_bytes),
        copier(platform::FastPath::allowed, stop) {}
  std::unique_ptr<std::byte[]> scratch_storage;
  std::span<std::byte> scratch;
  platform::RangeCopier copier;
};

// How one file of a track ended: the first failure, as it happened (ok when
// the file was written), the archive bytes that were missing and stored as
// silence, and whether an earlier file of that name was kept because of them.
struct TrackReport {
  Status status;
  int64_t missing_bytes = 0;
  bool kept_earlier = false;
  PlanPart part = PlanPart::whole;  // the file the report is of
  // Streamed to standard output: the bytes that reached it before a failure.
  int64_t sent_bytes = 0;
  // Where the failure was in the scratch file a stream is encoded into
  // first: its directory (empty otherwise).
  std::filesystem::path scratch_directory = {};
  // Where reserving the file's room failed: the bytes it needs.
  int64_t room_needed = 0;

  // Written completely, as asked.
  [[nodiscard]] bool written() const { return status.ok() && missing_bytes == 0; }
};

// How each file of one track ended, in the order of output_parts: every
// file is reported on its own, so that a failure names the file it befell.
// A stop ends a track after the file it interrupted, so a track may have
// fewer reports than files.
struct TrackReports {
  std::array<TrackReport, k_most_output_parts> parts{};
  std::size_t count = 0;  // the first `count` of `parts` are the files tried

  [[nodiscard]] std::span<const TrackReport> tried() const { return {parts.data(), count}; }
  [[nodiscard]] std::span<TrackReport> tried() { return {parts.data(), count}; }
};

// Extracts `part` of track `index` as one file. `output_ready`, where
// given, is called once the output is open and its room reserved (or that
// has failed): the workers open their outputs in track order, so that
// tracks competing for the last room on a disk get it as they would one
// after another.
TrackReport extract_part(const RunContext& context, int index, PlanPart part, WorkerTools& tools,
                         const std::function<void()>& output_ready = {});

}  // namespace kelbo::cli

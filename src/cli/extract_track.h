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
#include "cli/output_settings.h"
#include "extract/base/status.h"
#include "extract/base/stop_token.h"
#include "extract/formats/formats.h"
#include "extract/sink/sink.h"
#include "platform/archive_file.h"
#include "platform/directory.h"
#include "platform/file.h"

namespace kelbo::cli {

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
  FormatSinks sinks;   // the format's, from its row in the format table
  bool split = false;  // each track's intro and one loop pass as two files
  // The archive file's identity, where known: no output may replace it.
  std::optional<platform::FileIdentity> archive_identity = std::nullopt;
  OutputExtras extras;  // the encoder's settings, tags, loudness and cover
};

// Where track `index` (or that part of it) goes, as the messages name it.
std::filesystem::path output_path(const RunContext& context, int index,
                                  PlanPart part = PlanPart::whole);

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

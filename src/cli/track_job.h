// Extracting one track: its plan rendered into a pending output that is
// committed only when complete. Runs on a worker thread: it prints nothing
// and hands back a report, which the driver turns into text.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/file_io.h"
#include "cli/file_sinks.h"
#include "cli/options.h"

namespace kelbo::cli {

// What every track of a run shares, read-only.
struct RunPlan {
  ArchiveFile* archive = nullptr;
  Selection selection;
  OutputFormat format = OutputFormat::wav;
  std::filesystem::path output_dir;  // empty: the current directory
  std::string output_path;           // empty: the track's own name; "-": standard output
  const std::atomic<int>* stop = nullptr;
};

// The file name of zero-based track `index` in `format`: vesk_01.wav, ...
std::string output_name(int index, OutputFormat format);

// Where track `index` goes, as the messages name it.
std::filesystem::path output_path(const RunPlan& plan, int index);

// What one worker owns and reuses for every track it extracts. The scratch
// buffer is left uninitialised: its pages cost memory only once a fade or
// the portable copy path writes to them.
struct WorkerTools {
  WorkerTools()
      : scratch_storage(new std::byte[k_scratch_bytes]),
        scratch(scratch_storage.get(), k_scratch_bytes) {}
  std::unique_ptr<std::byte[]> scratch_storage;
  std::span<std::byte> scratch;
  RangeCopier copier;
};

struct TrackReport {
  enum class Outcome {
    written,
    cannot_create,      // the temporary file could not be created
    cannot_read,        // reading the archive failed
    cannot_write,       // writing, flushing or closing the output failed
    cannot_replace,     // the complete file could not be given its name
    interrupted,        // a stop signal came first; nothing was left behind
    short_written,      // the archive ended early; the silence-padded file was written
    short_kept_earlier  // the archive ended early; the earlier file of that name was kept
  };
  Outcome outcome = Outcome::written;
  std::error_code error;
  int64_t missing_bytes = 0;  // archive bytes missing, stored as silence
};

TrackReport extract_track(const RunPlan& plan, int index, WorkerTools& tools);

}  // namespace kelbo::cli

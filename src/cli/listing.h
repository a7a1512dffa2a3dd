// The --list mode: what a run with these settings would write, as a table
// or as one JSON document, and whether the archive is there to do it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/loudness_pass.h"
#include "cli/options.h"
#include "extract/formats/formats.h"
#include "extract/plan/plan.h"
#include "extract/plan/run_options.h"

namespace kelbo::cli {

// Prints the plan of every selected track (after the summary line, or alone
// as JSON with --json) and the state of the archive. Writes no file; fails
// when the archive cannot be read or is too short for the selected tracks.
int list_plan(const CommandLine& command, const Selection& selection, Console& console);

// The plan --list prints: a table with one row per track, then a line on
// the archive; or, with --json, one JSON document holding both.
struct ListedTrack {
  TrackPlan plan;
  std::string file;  // the name the track is written under
};
std::string plan_table(std::span<const ListedTrack> tracks, const FormatInfo& format,
                       bool loop_points_asked, bool length_asked = false);
enum class ArchiveState { complete, too_short, unreadable };
std::string archive_state_line(std::string_view archive_name, ArchiveState state,
                               int64_t archive_bytes, int64_t needed_bytes, std::error_code reason);

struct ListedArchive {
  std::string_view path;
  ArchiveState state;
  int64_t bytes;  // meaningful unless unreadable
  std::error_code reason;
};
// With `loudness` (--replay-gain, a format with loudness tags), each track
// and the album also carry their loudness, gain and peak.
std::string plan_json(const ListedArchive& archive, const RunOptions& options,
                      const Selection& selection, const FormatInfo& format,
                      std::string_view output_dir, std::span<const ListedTrack> tracks,
                      const SetLoudness* loudness = nullptr);

}  // namespace kelbo::cli

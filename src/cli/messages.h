// Every text the tool prints. Standard output carries the run's own fixed
// messages; diagnostics go to standard error, prefixed "kelbo2wav: ".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/options.h"
#include "extract/run_options.h"

namespace kelbo::cli {

// Standard output.
std::string_view help_text();
std::string version_line();
std::string_view setting_error_message(SettingError error);
std::string summary_line(const RunOptions& options);
std::string create_line(std::string_view output_name);
std::string archive_not_found_message(std::string_view archive_name);

// Standard error, one line each, without the prefix.
std::string cannot_open_archive(std::string_view archive_name, std::error_code reason);
std::string cannot_create(std::string_view output_name, std::error_code reason);
std::string cannot_read(std::string_view archive_name, std::string_view output_name,
                        std::error_code reason);
std::string cannot_write(std::string_view output_name, std::error_code reason);
std::string cannot_replace(std::string_view output_name, std::error_code reason);
std::string archive_too_short(std::string_view archive_name, std::string_view output_name,
                              int64_t missing_bytes);
std::string interrupted(std::string_view output_name);
std::string cannot_write_console(std::error_code reason);
std::string usage_error(std::string_view problem);
std::string output_dir_missing(std::string_view output_dir);
std::string_view loop_points_skipped();

// The plan --list prints: a table with one row per track, then a line on
// the archive.
struct PlanRow {
  int track_number;
  std::string_view output_name;
  int64_t intro_frames;
  int64_t loop_frames;
  int32_t fade_seconds;  // as RunOptions::fade: negative extends the track
  int64_t total_frames;
  int64_t file_bytes;
};
std::string plan_table(std::span<const PlanRow> rows);
enum class ArchiveState { complete, too_short, unreadable };
std::string archive_state_line(std::string_view archive_name, ArchiveState state,
                               int64_t archive_bytes, int64_t needed_bytes, std::error_code reason);

}  // namespace kelbo::cli

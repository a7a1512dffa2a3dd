#include "cli/messages.h"

#include <cstdio>

namespace kelbo::cli {
namespace {

std::string because(std::error_code reason) {
  return reason ? ": " + reason.message() : std::string();
}

// m:ss.mmm, rounded to the nearest millisecond.
std::string duration(int64_t frames) {
  const int64_t ms = (frames * 1000 + 22'050) / 44'100;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60'000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

std::string_view help_text() {
  return R"(Usage: kelbo2wav [SETTING...] [OPTION...]

Extracts the seven background-music tracks of the music archive kelbo.dat
into vesk_01.wav to vesk_07.wav: each track's intro, its loop body N times,
and an optional fade-out.

Settings (the letter is the argument's first character, the value follows it):
  N         passes through the loop body, 1-10 (default 2)
  fN        fade out over the last N seconds of the final pass, 0-30
  FN        append N seconds more from the loop start and fade them out, 0-30
  pN, PN    fade curve, 0-3 (default 0): 0 exponential to -60 dB, 1 linear,
            2 the mean of the two, 3 raised cosine
  tN, TN    extract track N only, 1-7 (default: all seven; T0 extracts none)

Options:
  --archive=PATH     read the archive from PATH (default kelbo.dat)
  --output-dir=DIR   write the WAV files into DIR, which must exist (default .)
  --list             print the plan for these settings and write nothing
  --loop-points      add a sampler (smpl) chunk that loops the first loop body
  -h, --help         print this help and exit
  --version          print the version and exit

Examples:
  kelbo2wav                        all tracks, two passes, no fade
  kelbo2wav 1 F30 p1               one pass, then 30 s more fading out linearly
  kelbo2wav 3 f10 p3 T4 --list     the plan for track 4 with a 10 s fade

Exit status: 0 every selected track was written; 1 the archive or an output
file failed; 2 a setting or option was rejected; 128+N stopped by signal N
(130 for Ctrl-C, 143 for SIGTERM).
)";
}

std::string version_line() { return std::string("kelbo2wav ") + KELBO2WAV_VERSION + "\n"; }

std::string_view setting_error_message(SettingError error) {
  switch (error) {
    case SettingError::none:
      return "";
    case SettingError::repeat:
      return "repeat must be 1-10\n";
    case SettingError::fade:
      return "fade must be 0-30\n";
    case SettingError::pattern:
      return "fade pattern must be 0-3\n";
    case SettingError::track:
      return "track number must be 1-7\n";
  }
  return "";
}

std::string summary_line(const RunOptions& options) {
  char line[128];
  std::snprintf(line, sizeof line, "track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n",
                options.first_track, options.last_track, options.repeat, options.fade,
                options.pattern);
  return line;
}

std::string create_line(std::string_view output_name) {
  return "Create " + std::string(output_name) + " ...\n";
}

// No line break: the run ends right after it.
std::string archive_not_found_message(std::string_view archive_name) {
  return std::string(archive_name) + " not found.";
}

std::string cannot_open_archive(std::string_view archive_name, std::error_code reason) {
  return "cannot open " + std::string(archive_name) + because(reason);
}

std::string cannot_create(std::string_view output_name, std::error_code reason) {
  return "cannot create " + std::string(output_name) + because(reason);
}

std::string cannot_read(std::string_view archive_name, std::string_view output_name,
                        std::error_code reason) {
  return "cannot read " + std::string(archive_name) + " for " + std::string(output_name) +
         because(reason) + "; " + std::string(output_name) + " was not written";
}

std::string cannot_write(std::string_view output_name, std::error_code reason) {
  return "cannot write " + std::string(output_name) + because(reason) + "; " +
         std::string(output_name) + " was not written";
}

std::string cannot_replace(std::string_view output_name, std::error_code reason) {
  return "cannot replace " + std::string(output_name) + because(reason) + "; " +
         std::string(output_name) + " was not written";
}

std::string archive_too_short(std::string_view archive_name, std::string_view output_name,
                              int64_t missing_bytes) {
  return std::string(output_name) + ": " + std::string(archive_name) + " ended early; " +
         std::to_string(missing_bytes) + " bytes of audio were missing and written as silence";
}

std::string interrupted(std::string_view output_name) {
  return "interrupted; " + std::string(output_name) + " was not written";
}

std::string cannot_write_console(std::error_code reason) {
  return "cannot write to standard output" + because(reason);
}

std::string usage_error(std::string_view problem) {
  return std::string(problem) + "; try 'kelbo2wav --help'";
}

std::string output_dir_missing(std::string_view output_dir) {
  return "output directory " + std::string(output_dir) + " does not exist";
}

std::string_view loop_points_skipped() {
  return "no loop points written: with one pass and a fade over its tail, no whole loop body "
         "is left unfaded";
}

std::string plan_table(std::span<const PlanRow> rows) {
  std::string table =
      "track  file         intro      loop body  fade             total      bytes\n";
  for (const PlanRow& row : rows) {
    std::string fade = "none";
    if (row.fade_seconds != 0) {
      const int32_t seconds = row.fade_seconds < 0 ? -row.fade_seconds : row.fade_seconds;
      fade = duration(int64_t{seconds} * 44'100) + (row.fade_seconds < 0 ? " extra" : " tail");
    }
    char line[160];
    std::snprintf(line, sizeof line, "%5d  %-11s  %-9s  %-9s  %-15s  %-9s  %lld\n",
                  row.track_number, std::string(row.output_name).c_str(),
                  duration(row.intro_frames).c_str(), duration(row.loop_frames).c_str(),
                  fade.c_str(), duration(row.total_frames).c_str(),
                  static_cast<long long>(row.file_bytes));
    table += line;
  }
  return table;
}

std::string archive_state_line(std::string_view archive_name, ArchiveState state,
                               int64_t archive_bytes, int64_t needed_bytes,
                               std::error_code reason) {
  const std::string name(archive_name);
  switch (state) {
    case ArchiveState::complete:
      return "archive: " + name + " holds the selected tracks (" + std::to_string(archive_bytes) +
             " bytes)\n";
    case ArchiveState::too_short:
      return "archive: " + name + " is too short: " + std::to_string(archive_bytes) +
             " bytes, the selected tracks need " + std::to_string(needed_bytes) + "\n";
    case ArchiveState::unreadable:
      return "archive: " + name + " cannot be read" + because(reason) + "\n";
  }
  return "";
}

}  // namespace kelbo::cli

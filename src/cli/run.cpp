#include "cli/run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "cli/platform_files.h"
#include "extract/render.h"
#include "extract/track_table.h"

namespace kelbo::cli {
namespace {

namespace fs = std::filesystem;

// The signal that asked the run to stop, or 0. Rendering checks it between
// chunks, so a stop never leaves a half-written file behind.
volatile std::sig_atomic_t g_stop_signal = 0;

extern "C" void request_stop(int signal_number) {
  g_stop_signal = signal_number;
  // A second signal of the same kind ends the process at once.
  std::signal(signal_number, SIG_DFL);
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// Standard output is flushed first so that the two streams interleave in the
// order things happened when both go to one terminal or file.
void report(std::string_view diagnostic) {
  std::fflush(stdout);
  std::fprintf(stderr, "kelbo2wav: %.*s\n", static_cast<int>(diagnostic.size()), diagnostic.data());
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the archive for reading. A directory opens on some systems and then
// fails every read, so it is refused here with a clear reason.
UniqueFile open_archive(const fs::path& path, std::error_code& error) {
  if (fs::is_directory(path, error)) {
    error = std::make_error_code(std::errc::is_a_directory);
    return nullptr;
  }
  errno = 0;
  UniqueFile archive(open_for_reading(path));
  error = archive ? std::error_code() : std::error_code(errno, std::generic_category());
  return archive;
}

// The zero-based indices of the selected tracks: [first, end).
struct TrackRange {
  int first;
  int end;
};
TrackRange selected_tracks(const RunOptions& options) {
  return {options.first_track != 0 ? options.first_track - 1 : 0, options.last_track};
}

const TrackEntry& track_at(int index) { return k_track_table[static_cast<std::size_t>(index)]; }
std::string_view name_at(int index) { return k_output_names[static_cast<std::size_t>(index)]; }

// Loop points for a track when they were asked for and the settings allow.
std::optional<LoopPoints> loop_points_for(const CommandLine& command, int index) {
  return command.loop_points ? track_loop_points(track_at(index), command.options) : std::nullopt;
}

enum class TrackOutcome { written, failed, interrupted };

// Renders one track into a pending output and commits it, reporting any
// failure on standard error. A file is left under the output name only when
// it holds everything its header announces.
TrackOutcome extract_track(std::FILE* archive, int index, const CommandLine& command,
                           ChunkBuffer buffer) {
  const fs::path path = fs::path(command.output_dir) / name_at(index);
  const std::string shown = path.string();
  PendingOutput output{path};
  if (const std::error_code error = output.open()) {
    report(cannot_create(shown, error));
    return TrackOutcome::failed;
  }

  const RenderIo io{archive, output.file(), buffer, &g_stop_signal};
  const RenderResult result =
      render_track(io, track_at(index), command.options, loop_points_for(command, index));
  const std::error_code render_error(result.error_number, std::generic_category());
  switch (result.error) {
    case RenderError::none:
      break;
    case RenderError::read_failed:
      report(cannot_read(command.archive_path, shown, render_error));
      return TrackOutcome::failed;
    case RenderError::write_failed:
      report(cannot_write(shown, render_error));
      return TrackOutcome::failed;
    case RenderError::interrupted:
      report(interrupted(shown));
      return TrackOutcome::interrupted;
  }

  const PendingOutput::CommitResult committed = output.commit();
  if (committed.error) {
    switch (committed.failed_step) {
      case PendingOutput::CommitStep::write:
        report(cannot_write(shown, committed.error));
        break;
      case PendingOutput::CommitStep::replace:
        report(cannot_replace(shown, committed.error));
        break;
    }
    return TrackOutcome::failed;
  }
  if (result.missing_bytes > 0) {
    report(archive_too_short(command.archive_path, shown, result.missing_bytes));
    return TrackOutcome::failed;
  }
  return TrackOutcome::written;
}

int finish(ExitStatus status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    report(cannot_write_console({errno, std::generic_category()}));
    return static_cast<int>(ExitStatus::failure);
  }
  return static_cast<int>(status);
}

// Extracts the selected tracks, one output file at a time.
int extract(const CommandLine& command) {
  std::error_code open_error;
  const UniqueFile archive = open_archive(command.archive_path, open_error);
  if (!archive) {
    print(archive_not_found_message(command.archive_path));
    report(cannot_open_archive(command.archive_path, open_error));
    return finish(ExitStatus::failure);
  }
  const TrackRange tracks = selected_tracks(command.options);
  if (command.loop_points && tracks.first < tracks.end &&
      !track_loop_points(track_at(tracks.first), command.options)) {
    report(loop_points_skipped());
  }

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  // The one chunk buffer of the run, reused for every chunk of every track.
  std::vector<std::byte> buffer(static_cast<std::size_t>(k_bytes_per_second));
  ExitStatus status = ExitStatus::success;
  for (int index = tracks.first; index < tracks.end && g_stop_signal == 0; ++index) {
    print(create_line(name_at(index)));
    const TrackOutcome outcome =
        extract_track(archive.get(), index, command, ChunkBuffer(buffer.data(), buffer.size()));
    if (outcome == TrackOutcome::failed) {
      status = ExitStatus::failure;
    }
  }
  if (g_stop_signal != 0) {
    std::fflush(stdout);
    return k_signal_exit_base + g_stop_signal;
  }
  return finish(status);
}

// Prints what a run with these settings would write, and whether the archive
// is there to do it. Writes no file.
int list(const CommandLine& command) {
  const TrackRange tracks = selected_tracks(command.options);
  std::vector<PlanRow> rows;
  int64_t needed_bytes = 0;
  for (int index = tracks.first; index < tracks.end; ++index) {
    const TrackEntry& track = track_at(index);
    const int64_t data_bytes = track_data_bytes(track, command.options);
    const bool smpl = loop_points_for(command, index).has_value();
    rows.push_back({index + 1, name_at(index), (track.loop - track.offset) / k_bytes_per_frame,
                    (track.end - track.loop) / k_bytes_per_frame, command.options.fade,
                    data_bytes / k_bytes_per_frame,
                    static_cast<int64_t>(k_wav_header_bytes) + data_bytes +
                        (smpl ? static_cast<int64_t>(k_smpl_chunk_bytes) : 0)});
    needed_bytes = std::max<int64_t>(needed_bytes, track.end);
  }
  print(plan_table(rows));

  std::error_code error;
  const UniqueFile archive = open_archive(command.archive_path, error);
  const int64_t archive_bytes =
      archive ? static_cast<int64_t>(fs::file_size(command.archive_path, error)) : 0;
  const ArchiveState state = !archive || error              ? ArchiveState::unreadable
                             : archive_bytes < needed_bytes ? ArchiveState::too_short
                                                            : ArchiveState::complete;
  print(archive_state_line(command.archive_path, state, archive_bytes, needed_bytes, error));
  return finish(state == ArchiveState::complete ? ExitStatus::success : ExitStatus::failure);
}

}  // namespace

int run(int argc, const char* const* argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const CommandLine command = parse_command_line(arguments);
  if (command.action == Action::help) {
    print(help_text());
    return finish(ExitStatus::success);
  }
  if (command.action == Action::version) {
    print(version_line());
    return finish(ExitStatus::success);
  }
  if (!command.usage_error.empty()) {
    report(usage_error(command.usage_error));
    return finish(ExitStatus::bad_setting);
  }
  if (const SettingError error = check_options(command.options); error != SettingError::none) {
    print(setting_error_message(error));
    return finish(ExitStatus::bad_setting);
  }
  if (!command.output_dir.empty() && !fs::is_directory(command.output_dir)) {
    report(output_dir_missing(command.output_dir));
    return finish(ExitStatus::failure);
  }
  print(summary_line(command.options));
  return command.action == Action::list ? list(command) : extract(command);
}

}  // namespace kelbo::cli

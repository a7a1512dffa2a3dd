#include "cli/run.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output_file.h"
#include "extract/render.h"
#include "extract/track_table.h"

namespace kelbo::cli {
namespace {

constexpr std::string_view k_archive_name = "kelbo.dat";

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
void report(const std::string& diagnostic) {
  std::fflush(stdout);
  std::fprintf(stderr, "kelbo2wav: %s\n", diagnostic.c_str());
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens the archive for reading. A directory opens on some systems and then
// fails every read, so it is refused here with a clear reason.
UniqueFile open_archive(const std::filesystem::path& path, std::error_code& error) {
  if (std::filesystem::is_directory(path, error)) {
    error = std::make_error_code(std::errc::is_a_directory);
    return nullptr;
  }
  errno = 0;
  UniqueFile archive(std::fopen(path.string().c_str(), "rb"));
  error = archive ? std::error_code() : std::error_code(errno, std::generic_category());
  return archive;
}

enum class TrackOutcome { written, failed, interrupted };

// Renders one track into a pending output and commits it, reporting any
// failure on standard error. A file is left under the output name only when
// it holds everything its header announces.
TrackOutcome extract_track(std::FILE* archive, int track_index, const RunOptions& options,
                           ChunkBuffer buffer) {
  const std::string_view name = k_output_names[static_cast<std::size_t>(track_index)];
  PendingOutput output{std::filesystem::path(name)};
  if (const std::error_code error = output.open()) {
    report(cannot_create(name, error));
    return TrackOutcome::failed;
  }

  const RenderIo io{archive, output.file(), buffer, &g_stop_signal};
  const RenderResult result =
      render_track(io, k_track_table[static_cast<std::size_t>(track_index)], options);
  const std::error_code render_error(result.error_number, std::generic_category());
  switch (result.error) {
    case RenderError::none:
      break;
    case RenderError::read_failed:
      report(cannot_read(k_archive_name, name, render_error));
      return TrackOutcome::failed;
    case RenderError::write_failed:
      report(cannot_write(name, render_error));
      return TrackOutcome::failed;
    case RenderError::interrupted:
      report(interrupted(name));
      return TrackOutcome::interrupted;
  }

  const PendingOutput::CommitResult committed = output.commit();
  if (committed.error) {
    switch (committed.failed_step) {
      case PendingOutput::CommitStep::write:
        report(cannot_write(name, committed.error));
        break;
      case PendingOutput::CommitStep::replace:
        report(cannot_replace(name, committed.error));
        break;
    }
    return TrackOutcome::failed;
  }
  if (result.missing_bytes > 0) {
    report(archive_too_short(k_archive_name, name, result.missing_bytes));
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

}  // namespace

int run(int argc, const char* const* argv) {
  const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const RunOptions options = parse_arguments(arguments);
  if (const SettingError error = check_options(options); error != SettingError::none) {
    print(setting_error_message(error));
    return finish(ExitStatus::bad_setting);
  }
  print(summary_line(options));

  std::error_code open_error;
  const UniqueFile archive = open_archive(std::filesystem::path(k_archive_name), open_error);
  if (!archive) {
    print(archive_not_found_message(k_archive_name));
    report(cannot_open_archive(k_archive_name, open_error));
    return finish(ExitStatus::failure);
  }

  std::signal(SIGINT, request_stop);
  std::signal(SIGTERM, request_stop);

  // The one chunk buffer of the run, reused for every chunk of every track.
  std::vector<std::byte> buffer(static_cast<std::size_t>(k_bytes_per_second));
  ExitStatus status = ExitStatus::success;
  const int first_index = options.first_track != 0 ? options.first_track - 1 : 0;
  for (int index = first_index; index < options.last_track && g_stop_signal == 0; ++index) {
    print(create_line(k_output_names[static_cast<std::size_t>(index)]));
    const TrackOutcome outcome =
        extract_track(archive.get(), index, options, ChunkBuffer(buffer.data(), buffer.size()));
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

}  // namespace kelbo::cli

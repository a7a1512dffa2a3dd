#include "cli/run.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/extract_track.h"
#include "cli/listing.h"
#include "cli/loudness_pass.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/workers.h"
#include "extract/plan/plan.h"
#include "extract/tags/picture.h"
#include "platform/archive_file.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/pending_output.h"
#include "platform/process.h"
#include "platform/system_error.h"

namespace kelbo::cli {
namespace {

namespace fs = std::filesystem;
using platform::ArchiveFile;
using platform::available_cores;
using platform::catch_stop_signals;
using platform::die_by_signal;
using platform::FileHandle;
using platform::fill_closed_standard_descriptors;
using platform::standard_error_is_terminal;
using platform::standard_output_is_terminal;
using platform::use_binary_standard_output;

// Says what is wrong with the output directory, or nothing. One that does
// not exist yet is created when the run writes into it.
std::string output_dir_problem(const std::string& output_dir) {
  std::error_code error;
  const fs::file_status status = fs::status(platform::path_from_text(output_dir), error);
  if (status.type() == fs::file_type::not_found) {
    return {};
  }
  if (error) {
    return output_dir_unusable(output_dir, error);
  }
  if (status.type() != fs::file_type::directory) {
    return output_dir_not_directory(output_dir);
  }
  return {};
}

// Refusals of --output, before anything is opened.
std::string output_path_problem(const CommandLine& command, const Selection& selection) {
  if (command.output_path.empty()) {
    return {};
  }
  if (selection.tracks.count() != 1) {
    return output_needs_one_track(command.output_path);
  }
  if (command.output_path == k_standard_output_path) {
    // Only audio is kept from a terminal; a listing may go there.
    return command.action == Action::extract && standard_output_is_terminal() ? output_to_terminal()
                                                                              : std::string();
  }
  const fs::path output = platform::path_from_text(command.output_path);
  switch (platform::output_target(output)) {
    case platform::OutputTarget::file:
      break;
    case platform::OutputTarget::directory:
      return output_is_directory(command.output_path);
    case platform::OutputTarget::not_regular_file:
      return output_not_regular_file(command.output_path);
    case platform::OutputTarget::open_file_link:
      return output_is_open_file_link(command.output_path);
  }
  if (output.filename().empty()) {
    return output_names_no_file(command.output_path);
  }
  std::error_code ignored;  // an archive that cannot be looked at is reported when it is opened
  if (fs::equivalent(output, platform::path_from_text(command.archive_path), ignored)) {
    return output_is_archive(command.output_path, command.archive_path);
  }
  return {};
}

// Refuses an output or folder name that the system would store under
// another name, before anything is made.
std::string renamed_output_problem(const CommandLine& command) {
  if (command.output_path == k_standard_output_path) {
    return {};
  }
  const bool to_file =
      !command.output_path.empty() && command.output_path != k_standard_output_path;
  const std::string_view option = to_file ? "--output" : "--output-dir";
  const std::string& path = to_file ? command.output_path : command.output_dir;
  const std::string part = platform::part_the_system_renames(platform::path_from_text(path));
  return part.empty() ? std::string() : name_the_system_renames(option, path, part);
}

// Reads --picture's file into the payload of its PICTURE block, or says
// what keeps it from being the cover.
std::string read_cover(const std::string& path,
                       std::shared_ptr<const std::vector<std::byte>>& block) {
  std::vector<std::byte> bytes;
  // One byte past the most a block holds tells a file too large for one.
  if (const Status status =
          platform::read_file(platform::path_from_text(path), max_picture_bytes() + 1, bytes);
      !status.ok()) {
    return cannot_read_picture(path, status.code);
  }
  return cover_from_bytes(path, bytes, block);
}

// The stop signal of the run, set by the handlers catch_stop_signals installs.
std::atomic<int> g_stop_signal{0};

// Where a step of the run ends it: the exit status; empty, to go on.
using RunEnd = std::optional<int>;

// Ends the run by the stop signal that came, if one did, after `status`'s
// last words.
RunEnd end_by_signal(Console& console, ExitStatus status) {
  if (const int signal_number = g_stop_signal.load(); signal_number != 0) {
    console.finish(status);
    die_by_signal(signal_number);
    return k_signal_exit_base + signal_number;
  }
  return std::nullopt;
}

// Opens the archive, with its identity where the system tells it (no
// output may replace it), or says why it cannot.
RunEnd open_archive(const CommandLine& command, Console& console, FileHandle& archive,
                    std::optional<platform::FileIdentity>& identity) {
  if (const Status status =
          platform::open_for_reading(platform::path_from_text(command.archive_path), archive);
      !status.ok()) {
    // An archive that is there but is no regular file (a device, a FIFO) is
    // not "not found": the one line on standard error says what it is.
    if (status.code != platform::not_a_regular_file_error()) {
      console.print(archive_not_found_message(command.archive_path));
    }
    console.report(cannot_open_archive(command.archive_path, status.code));
    return console.finish(ExitStatus::failure);
  }
  if (platform::FileIdentity found; platform::file_identity(archive.descriptor(), found).ok()) {
    identity = found;
  }
  return std::nullopt;
}

// Opens the output folder once (made with its missing parents, the
// permissions the umask's), in which every track's file is then made, and
// clears what killed runs left in the folder written to.
RunEnd open_output_folder(const CommandLine& command, Console& console,
                          platform::Directory& folder) {
  if (!command.output_dir.empty() && command.output_path.empty()) {
    if (const std::error_code error =
            platform::Directory::open(platform::path_from_text(command.output_dir),
                                      platform::MissingFolders::created, folder)) {
      console.report(error.category() == platform::link_owner_error(0).category()
                         ? output_dir_unusable(command.output_dir, error)
                         : cannot_create_output_dir(command.output_dir, error));
      return console.finish(ExitStatus::failure);
    }
  }
  if (command.output_path.empty()) {
    platform::remove_leftovers(folder);
  } else if (command.output_path != k_standard_output_path) {
    platform::Directory output_folder;
    if (!platform::Directory::open(platform::path_from_text(command.output_path).parent_path(),
                                   platform::MissingFolders::refused, output_folder)) {
      platform::remove_leftovers(output_folder);
    }
  }
  return std::nullopt;
}

// Refuses standard output as the audio's way out where it is closed.
RunEnd refuse_closed_standard_output(const CommandLine& command, Console& console) {
  if (command.output_path == k_standard_output_path && console.standard_output_closed()) {
    console.report(cannot_write_console(std::make_error_code(std::errc::bad_file_descriptor)));
    return console.finish(ExitStatus::failure);
  }
  return std::nullopt;
}

// Starts measuring the loudness for --replay-gain, on threads of its own
// while the files are encoded, on the cores the workers leave (at least
// one): a format that completes its header at the end takes the figures
// then. With one job the measuring comes first, one thread at a time as
// asked.
RunEnd start_loudness(const CommandLine& command, const Selection& selection, int jobs,
                      ArchiveFile& archive, Console& console,
                      std::optional<LoudnessInFlight>& loudness) {
  if (!command.replay_gain || format_info(command.format).gain_tags == GainTags::none) {
    return std::nullopt;
  }
  const int measuring_jobs = std::max(1, jobs - selection.tracks.count());
  loudness.emplace(archive, selection.render, command.split, measuring_jobs,
                   StopToken(g_stop_signal));
  if (jobs == 1) {
    if (const Status& status = loudness->wait(); !status.ok()) {
      if (RunEnd stopped = end_by_signal(console, ExitStatus::failure)) {
        return stopped;
      }
      console.report(cannot_measure(command.archive_path, status.code));
      return console.finish(ExitStatus::failure);
    }
  }
  return std::nullopt;
}

// What the driver does as each track starts and ends: its Create lines,
// then its reports, each failure making the run's `status` one.
TrackCallbacks track_callbacks(const CommandLine& command, const RunContext& context,
                               Progress& progress, Console& console, ExitStatus& status) {
  return {[&command, &console](int index) {
            if (!command.quiet) {
              for (const PlanPart part : output_parts(index, command.split)) {
                console.print(create_line(command.output_path.empty()
                                              ? output_name(index, command.format, part)
                                              : command.output_path));
              }
              console.check_messages();
            }
          },
          [&command, &context, &progress, &console, &status](int index,
                                                             std::span<const TrackReport> reports) {
            progress.track_done();
            for (const TrackReport& report : reports) {
              // Ctrl-C is one way to stop listening to an endless stream: not news.
              const bool stopped_listening =
                  command.endless && report.status.failure == Failure::interrupted;
              const std::string text =
                  track_diagnostic(report, command.archive_path,
                                   platform::path_text(output_path(context, index, report.part)),
                                   platform::temporary_directory_variables());
              if (!text.empty() && !stopped_listening) {
                console.report(text);
              }
              if (!report.written() && report.status.failure != Failure::interrupted) {
                status = ExitStatus::failure;
              }
            }
          }};
}

// What the run has opened and started before its tracks.
struct Prepared {
  ArchiveFile& archive;
  platform::Directory& folder;
  std::optional<platform::FileIdentity> archive_identity;
  const LoudnessInFlight* loudness;
  int jobs;
};

// Extracts the selected tracks on the workers, reporting each in track
// order, with the progress line where standard error is a terminal.
int drive(const CommandLine& command, const Selection& selection, const FormatSinks& sinks,
          const PictureComment* picture_comment, const Prepared& prepared, Console& console) {
  int64_t total_frames = 0;
  for (int index = selection.tracks.first_index; index < selection.tracks.end_index; ++index) {
    total_frames += plan_track(index, selection.render).total_frames;
  }
  // An endless stream has no end to measure progress against.
  // Read before any worker starts.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* const delay_setting = std::getenv("KELBO2WAV_PROGRESS_DELAY");
  Progress progress(console, !command.quiet && !command.endless && standard_error_is_terminal(),
                    total_frames, selection.tracks.count(), progress_delay(delay_setting));
  const RunContext context{prepared.archive,
                           &prepared.archive,
                           selection,
                           command.format,
                           platform::path_from_text(command.output_dir),
                           &prepared.folder,
                           command.output_path,
                           StopToken(g_stop_signal),
                           command.endless,
                           progress.frames_done(),
                           sinks,
                           command.split,
                           prepared.archive_identity,
                           {command.encoder, command.tags, prepared.loudness, picture_comment}};
  ExitStatus status = ExitStatus::success;
  TrackCallbacks callbacks = track_callbacks(command, context, progress, console, status);
  if (progress.shown()) {
    callbacks.waiting = [&] { progress.redraw(); };
  }
  extract_tracks(context, selection.tracks, prepared.jobs, callbacks);
  progress.finish();
  if (RunEnd stopped = end_by_signal(console, status)) {
    return *stopped;
  }
  return console.finish(status);
}

// The run once its settings are checked: the archive, the folder, standard
// output, the stop signals, the notes and the loudness, then the tracks.
int extract(const CommandLine& command, const Selection& selection, const FormatSinks& sinks,
            const PictureComment* picture_comment, Console& console) {
  FileHandle archive_file;
  std::optional<platform::FileIdentity> archive_identity;
  if (RunEnd end = open_archive(command, console, archive_file, archive_identity)) {
    return *end;
  }
  ArchiveFile archive(std::move(archive_file));
  for (const std::string& note : loop_points_notes(selection, format_info(command.format))) {
    console.report(note);
  }
  platform::Directory folder;
  if (RunEnd end = open_output_folder(command, console, folder)) {
    return *end;
  }
  if (RunEnd end = refuse_closed_standard_output(command, console)) {
    return *end;
  }
  catch_stop_signals(g_stop_signal);
  if (command.output_path == k_standard_output_path) {
    use_binary_standard_output();
  }
  for (const std::string& note : format_notes(command)) {
    console.report(note);
  }
  const int jobs = command.jobs > 0 ? command.jobs : available_cores();
  std::optional<LoudnessInFlight> loudness;
  if (RunEnd end = start_loudness(command, selection, jobs, archive, console, loudness)) {
    return *end;
  }
  return drive(command, selection, sinks, picture_comment,
               {archive, folder, archive_identity, loudness ? &*loudness : nullptr, jobs}, console);
}

// Whether `path` names an existing regular file (a link to one included).
bool is_regular_file(std::string_view path) {
  std::error_code ignored;
  return std::filesystem::is_regular_file(platform::path_from_text(path), ignored);
}

// `own_console`: the process is alone in a console that closes when it
// ends (started from Explorer); `files_folder` is then set to the folder
// the files went to beside an archive dropped on the program.
int run_checked(std::span<const std::string_view> arguments, bool standard_output_closed,
                bool own_console, std::string& files_folder) {
  CommandLine command = parse_command_line(arguments, is_regular_file);
  // A file dropped on the program: the files go beside it.
  if (own_console && command.archive_by_argument && command.output_dir.empty() &&
      command.output_path.empty()) {
    command.output_dir =
        platform::path_text(platform::path_from_text(command.archive_path).parent_path());
    files_folder = command.output_dir;
  }
  // With --json, standard output holds the document or nothing.
  Console console(command.json || (command.action == Action::extract &&
                                   command.output_path == k_standard_output_path),
                  standard_output_closed);
  if (command.action == Action::help) {
    console.print(help_text());
    return console.finish(ExitStatus::success);
  }
  if (command.action == Action::version) {
    console.print(version_line());
    return console.finish(ExitStatus::success);
  }
  for (const ArgumentHint& hint : command.hints) {
    console.report(argument_hint(hint));
  }
  if (command.usage_error.kind != UsageError::Kind::none) {
    console.report(usage_error(command.usage_error));
    return console.finish(ExitStatus::bad_setting);
  }
  if (const SettingError error = check_options(command.options); error != SettingError::none) {
    console.print(setting_error_message(error));
    return console.finish(ExitStatus::bad_setting);
  }
  for (const UnusedOption unused : command.unused) {
    console.report(unused_option_note(unused, command));
  }
  Selection selection = decode_options(command.options, command.loop_points, command.length_frames);
  selection.render.loop_tags = command.loop_tags;
  if (const std::string problem = output_path_problem(command, selection); !problem.empty()) {
    console.report(problem);
    return console.finish(ExitStatus::bad_setting);
  }
  if (const std::string problem = renamed_output_problem(command); !problem.empty()) {
    console.report(problem);
    return console.finish(ExitStatus::bad_setting);
  }
  if (!command.picture_path.empty()) {
    if (const std::string problem = read_cover(command.picture_path, command.encoder.picture_block);
        !problem.empty()) {
      console.report(problem);
      return console.finish(ExitStatus::bad_setting);
    }
  }
  // With --output the folder is not used, so it is neither checked nor made.
  if (!command.output_dir.empty() && command.output_path.empty()) {
    if (const std::string problem = output_dir_problem(command.output_dir); !problem.empty()) {
      console.report(problem);
      return console.finish(ExitStatus::failure);
    }
  }
  if (command.action == Action::list) {
    return list_plan(command, selection, console);
  }
  if (!command.quiet) {
    console.print(run_summary(command, selection));
  }
  // A cover that the format carries as a comment is made into that comment
  // once, by the first track that writes it; the block is then let go.
  const FormatInfo& format = format_info(command.format);
  std::optional<PictureComment> picture_comment = run_picture_comment(format, command.encoder);
  return extract(command, selection, format.sinks, picture_comment ? &*picture_comment : nullptr,
                 console);
}

}  // namespace

int run(int argc, const char* const* argv) {
  // Every failure on the run path is a value; this only catches running out
  // of memory for a path or a message, which leaves nothing better to do.
  try {
    platform::fit_allocator_to_memory_limit();
    const bool standard_output_closed = fill_closed_standard_descriptors();
    const std::vector<std::string_view> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const bool own_console = platform::alone_in_own_console();
    std::string files_folder;
    const int status = run_checked(arguments, standard_output_closed, own_console, files_folder);
    if (own_console) {
      // The console closes as the program ends: the result stays on the
      // screen until it is read.
      platform::write_standard(platform::StandardStream::output,
                               closing_message(status, files_folder));
      (void)platform::flush_standard(platform::StandardStream::output);
      platform::wait_for_enter();
    }
    return status;
  } catch (const std::exception& error) {
    return Console::fail(error.what());
  }
}

}  // namespace kelbo::cli

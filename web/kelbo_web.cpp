// The web edition's entry points: the settings parser and the extraction
// core, called from the page's JavaScript (app.js, worker.js) with ccall.
// The archive and the output bytes stay on the JavaScript side: the archive
// is a File read in slices, an output a list of chunks that becomes a Blob,
// so neither has to fit in WebAssembly's memory. Each function returns one
// JSON object as text, valid until the next call. What a file gets besides
// its audio (tags, loudness figures, cover) and the texts of what went wrong
// are the command line's own code (cli/output_settings.h, cli/messages.h).
#include <emscripten/emscripten.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/json_writer.h"
#include "cli/loudness_pass.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "cli/output_settings.h"
#include "extract/formats/formats.h"
#include "extract/plan/plan.h"
#include "extract/render.h"
#include "extract/sink/sink.h"
#include "extract/tags/picture.h"

// The JavaScript side of the archive and of the output. Each returns the
// bytes it moved, or -1 when the browser refused (the File could not be read).
// Byte offsets travel as doubles, exact up to 2^53.
// NOLINTBEGIN: these are JavaScript bodies, not C++.
EM_JS(double, kelbo_js_read, (double byte_offset, std::byte* buffer, std::size_t size),
      { return Module.kelboRead(byte_offset, buffer, size); });
EM_JS(double, kelbo_js_append, (const std::byte* bytes, std::size_t size),
      { return Module.kelboAppend(bytes, size); });
EM_JS(double, kelbo_js_overwrite, (double byte_offset, const std::byte* bytes, std::size_t size),
      { return Module.kelboOverwrite(byte_offset, bytes, size); });
EM_JS(double, kelbo_js_read_back, (double byte_offset, std::byte* buffer, std::size_t size),
      { return Module.kelboReadBack(byte_offset, buffer, size); });
// NOLINTEND

namespace kelbo::web {
namespace {

// The File the user picked, read through the page's slices.
class BrowserArchive final : public ArchiveSource {
 public:
  Status read_at(int64_t byte_offset, std::span<std::byte> buffer,
                 std::size_t& bytes_read) override {
    const double moved =
        kelbo_js_read(static_cast<double>(byte_offset), buffer.data(), buffer.size());
    if (moved < 0) {
      return Status::read_error(std::make_error_code(std::errc::io_error));
    }
    bytes_read = static_cast<std::size_t>(moved);
    return {};
  }
};

// One output file as JavaScript chunks; the FLAC sink reads back and
// overwrites what it wrote, so the chunks can be revisited until the end.
class BrowserOutput final : public SeekableOutput {
 public:
  Status append(std::span<const std::byte> bytes) override {
    return checked(kelbo_js_append(bytes.data(), bytes.size()));
  }
  Status overwrite(int64_t byte_offset, std::span<const std::byte> bytes) override {
    return checked(
        kelbo_js_overwrite(static_cast<double>(byte_offset), bytes.data(), bytes.size()));
  }
  Status read_back(int64_t byte_offset, std::span<std::byte> buffer) override {
    return checked(
        kelbo_js_read_back(static_cast<double>(byte_offset), buffer.data(), buffer.size()));
  }

 private:
  // The page's memory ran out: the same as a full disk for the command line.
  static Status checked(double moved) {
    return moved < 0 ? Status::write_error(std::make_error_code(std::errc::no_space_on_device))
                     : Status{};
  }
};

// The cover chosen in the page, as --picture reads its file: its name as
// the messages give it, and the payload of its PICTURE block or what keeps
// it from being the cover. Empty name: no cover.
struct PageCover {
  std::string name;
  std::shared_ptr<const std::vector<std::byte>> block;
  std::string problem;
};
PageCover g_cover;

// The settings of the page: its controls, then the text field's words, read
// as the command line reads its arguments (so the text overrides a control),
// with the cover of its Cover field.
struct PageSettings {
  cli::CommandLine command;
  cli::Selection selection;
  std::string error;               // the command line's message for what was refused
  std::vector<std::string> notes;  // its hints and notes, for a run that goes ahead
};

// The command line ends some of its texts with the line break; the page
// shows the words alone.
std::string without_line_break(std::string_view text) {
  if (!text.empty() && text.back() == '\n') {
    text.remove_suffix(1);
  }
  return std::string(text);
}

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n') {
      ++i;
    }
    if (i > start) {
      words.emplace_back(text.substr(start, i - start));
    }
  }
  return words;
}

// The options that name files or ask for the console's other modes: the
// page has its own ways for them and says which, rather than ignore them.
std::string page_refusal(const cli::CommandLine& command) {
  if (command.action == cli::Action::list) {
    return "--list is the command line's: the page lists each track's plan as the settings change";
  }
  if (command.action != cli::Action::extract) {
    return "--help and --version are the command line's: the page describes its settings beside "
           "them";
  }
  if (command.endless) {
    return "--endless streams to standard output: the page plays a track's loop without end with "
           "its Play button";
  }
  if (!command.output_path.empty() || !command.output_dir.empty() || command.archive_by_argument ||
      command.archive_path != cli::CommandLine{}.archive_path) {
    return "the page names no files: it reads the archive chosen in its Archive field and offers "
           "its files as downloads, so --archive, --output and --output-dir are the command "
           "line's";
  }
  if (!command.picture_path.empty()) {
    return "the page takes the cover chosen in its Cover field; --picture, which names a file, is "
           "the command line's";
  }
  return {};
}

PageSettings read_settings(std::string_view text, std::string_view format_name, bool loop_points) {
  std::vector<std::string> words = {"--format=" + std::string(format_name)};
  if (loop_points) {
    words.emplace_back("--loop-points");
  }
  for (std::string& word : words_of(text)) {
    words.push_back(std::move(word));
  }
  const std::vector<std::string_view> arguments(words.begin(), words.end());

  PageSettings settings;
  cli::CommandLine& command = settings.command;
  command = cli::parse_command_line(arguments);
  for (const cli::ArgumentHint& hint : command.hints) {
    settings.notes.push_back(cli::argument_hint(hint));
  }
  if (command.usage_error.kind != cli::UsageError::Kind::none) {
    settings.error = cli::usage_error(command.usage_error);
    return settings;
  }
  if (std::string refusal = page_refusal(command); !refusal.empty()) {
    settings.error = std::move(refusal);
    return settings;
  }
  if (const cli::SettingError error = cli::check_options(command.options);
      error != cli::SettingError::none) {
    settings.error = without_line_break(cli::setting_error_message(error));
    return settings;
  }
  for (const cli::UnusedOption unused : command.unused) {
    settings.notes.push_back(cli::unused_option_note(unused, command));
  }
  settings.selection =
      cli::decode_options(command.options, command.loop_points, command.length_frames);
  settings.selection.render.loop_tags = command.loop_tags;
  if (!g_cover.name.empty()) {
    if (!g_cover.problem.empty()) {
      settings.error = g_cover.problem;
      return settings;
    }
    command.picture_path = g_cover.name;
    command.encoder.picture_block = g_cover.block;
  }
  for (std::string& note :
       cli::loop_points_notes(settings.selection, format_info(command.format))) {
    settings.notes.push_back(std::move(note));
  }
  for (std::string& note : cli::format_notes(command)) {
    settings.notes.push_back(std::move(note));
  }
  return settings;
}

// With --replay-gain, in a format that carries the figures: the whole set is
// measured before any file is written.
bool measures(const cli::CommandLine& command) {
  return command.replay_gain && format_info(command.format).gain_tags != GainTags::none;
}

std::string json_strings(const std::vector<std::string>& texts) {
  std::string list = "[";
  for (const std::string& text : texts) {
    list += (list.size() > 1 ? "," : "") + cli::json_string(text);
  }
  return list + "]";
}

// What the page shows of one track's plan and what its preview plays: the
// intro and one loop body, [offset, end) of the archive, looping at the
// plan's frames.
std::string track_json(int index, const PageSettings& settings) {
  const TrackPlan plan = plan_track(index, settings.selection.render);
  const TrackEntry& entry = k_track_table[static_cast<std::size_t>(index)];
  cli::JsonObject track;
  track.add("track", index + 1)
      .add_string("name", cli::output_name(index, settings.command.format))
      .add("total_frames", plan.total_frames)
      .add("intro_frames", plan.intro_frames)
      .add("loop_frames", plan.loop_frames)
      .add("from_byte", entry.offset)
      .add("to_byte", entry.end);
  return track.done();
}

// The plan of one file of track `index`.
TrackPlan file_plan(int index, PlanPart part, const PageSettings& settings) {
  RenderSettings render = settings.selection.render;
  render.part = part;
  return plan_track(index, render);
}

// One file the run writes: a track, or with --split its intro or its loop.
std::string file_json(int index, PlanPart part, const PageSettings& settings) {
  const std::string name = cli::output_name(index, settings.command.format, part);
  cli::JsonObject file;
  file.add("track", index + 1)
      .add("part", static_cast<int>(part))
      .add_string("name", name)
      .add("total_frames", file_plan(index, part, settings).total_frames)
      .add_string("interrupted", cli::interrupted(name));
  return file.done();
}

std::string g_result;
// The frames handed on so far by the current extraction, for the progress bar.
std::atomic<int64_t> g_frames_done{0};
// Doubles that JavaScript reads or fills: measured figures, or the cover's
// bytes and the set's figures on their way in.
std::vector<double> g_figures;
std::vector<double> g_input;

// The measured outputs as doubles, each [track index, part, peak, block
// count, the blocks' energies...], exact as they travel between workers.
void append_figures(const cli::SetLoudness& set, std::vector<double>& figures) {
  for (const cli::OutputLoudness& output : set.outputs) {
    figures.push_back(output.track_index);
    figures.push_back(static_cast<int>(output.part));
    figures.push_back(output.peak);
    figures.push_back(static_cast<double>(output.block_energies.size()));
    figures.insert(figures.end(), output.block_energies.begin(), output.block_energies.end());
  }
}

// The set again from the figures of all its outputs, in track order.
cli::SetLoudness set_from_figures(std::span<const double> figures) {
  cli::SetLoudness set;
  std::size_t at = 0;
  while (at + 4 <= figures.size()) {
    cli::OutputLoudness& output = set.outputs.emplace_back();
    output.track_index = static_cast<int>(figures[at]);
    output.part = static_cast<PlanPart>(static_cast<int>(figures[at + 1]));
    output.peak = figures[at + 2];
    const auto count = static_cast<std::size_t>(figures[at + 3]);
    const auto blocks = figures.subspan(at + 4, std::min(count, figures.size() - at - 4));
    output.block_energies.assign(blocks.begin(), blocks.end());
    at += 4 + count;
  }
  cli::complete_set(set);
  return set;
}

}  // namespace

// The formats, in the table's order, for the page's select.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelbo_formats() {
  std::string list = "[";
  for (const FormatInfo& format : output_formats()) {
    cli::JsonObject row;
    row.add_string("name", format.name).add_string("title", format.title);
    list += (list.size() > 1 ? "," : "") + row.done();
  }
  g_result = list + "]";
  return g_result.c_str();
}

// Room for `bytes` bytes that JavaScript fills before the call that takes them.
extern "C" EMSCRIPTEN_KEEPALIVE double* kelbo_input(std::size_t bytes) {
  g_input.assign((bytes + sizeof(double) - 1) / sizeof(double), 0);
  return g_input.data();
}

// The most bytes of a cover's file the page reads: one past the most a
// PICTURE block holds tells a file too large for one, as --picture reads it.
extern "C" EMSCRIPTEN_KEEPALIVE double kelbo_cover_read_limit() {
  return static_cast<double>(max_picture_bytes() + 1);
}

// Takes the cover: the first `size` bytes of kelbo_input's room, the file
// called `name`; a negative size: the browser could not read it; an empty
// name: no cover. Says what keeps it from being the cover, or nothing.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelbo_cover(const char* name, double size) {
  g_cover = {name, nullptr, {}};
  if (size < 0) {
    g_cover.problem =
        cli::cannot_read_picture(g_cover.name, std::make_error_code(std::errc::io_error));
  } else if (!g_cover.name.empty()) {
    const std::span<const std::byte> bytes =
        std::as_bytes(std::span<const double>(g_input)).first(static_cast<std::size_t>(size));
    g_cover.problem = cli::cover_from_bytes(g_cover.name, bytes, g_cover.block);
  }
  g_result = g_cover.problem;
  return g_result.c_str();
}

// Reads the settings; names the tracks, their plans and the files the run
// writes, or gives the command line's message for what it refused.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelbo_settings(const char* text,
                                                           const char* format_name,
                                                           int loop_points) {
  const PageSettings settings = read_settings(text, format_name, loop_points != 0);
  cli::JsonObject result;
  result.add_string("error", settings.error).add("notes", json_strings(settings.notes));
  if (settings.error.empty()) {
    const cli::CommandLine& command = settings.command;
    std::string tracks = "[";
    std::string files = "[";
    for (int index = settings.selection.tracks.first_index;
         index < settings.selection.tracks.end_index; ++index) {
      tracks += (tracks.size() > 1 ? "," : "") + track_json(index, settings);
      for (const PlanPart part : cli::output_parts(index, command.split)) {
        files += (files.size() > 1 ? "," : "") + file_json(index, part, settings);
      }
    }
    const RunOptions& options = command.options;
    cli::JsonObject parsed;
    parsed.add("repeat", options.repeat)
        .add("fade", options.fade)
        .add("pattern", options.pattern)
        .add("first_track", options.first_track)
        .add("last_track", options.last_track)
        .add("loop_points", cli::json_bool(command.loop_points))
        .add("length", command.length_frames > 0 ? std::to_string(command.length_frames)
                                                 : std::string("null"));
    result
        .add_string("summary", command.quiet ? std::string()
                                             : without_line_break(
                                                   cli::run_summary(command, settings.selection)))
        .add("options", parsed.done())
        .add_string("format", format_info(command.format).name)
        .add("measure", cli::json_bool(measures(command)))
        .add("jobs", command.jobs)
        .add("tracks", tracks + "]")
        .add("files", files + "]");
  }
  g_result = result.done();
  return g_result.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE double kelbo_frames_done() {
  return static_cast<double>(g_frames_done.load(std::memory_order_relaxed));
}

// Measures the files of zero-based track `index` under the settings, as the
// loudness pass of the command line does for each of the seven: gives the
// command line's message where that failed, and the count of the doubles at
// kelbo_figures() that hold the figures (append_figures).
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelbo_measure(int index, const char* text,
                                                          const char* format_name, int loop_points,
                                                          const char* archive_name) {
  const PageSettings settings = read_settings(text, format_name, loop_points != 0);
  g_figures.clear();
  std::string message = settings.error;
  if (message.empty()) {
    BrowserArchive archive;
    cli::SetLoudness measured;
    const Status status =
        cli::measure_tracks(archive, settings.selection.render, settings.command.split,
                            {index, index + 1}, 1, StopToken(), measured);
    if (status.ok()) {
      append_figures(measured, g_figures);
    } else {
      message = cli::cannot_measure(archive_name, status.code);
    }
  }
  cli::JsonObject result;
  g_result = result.add_string("message", message)
                 .add("count", static_cast<int64_t>(g_figures.size()))
                 .done();
  return g_result.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE const double* kelbo_figures() { return g_figures.data(); }

// Writes file `part` of zero-based track `index` under the settings through
// the JavaScript output, with the loudness of the whole set from the first
// `figure_count` doubles of kelbo_input's room where the settings measure;
// gives the command line's diagnostic for it (empty when it was written
// whole) and whether the file was written.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelbo_extract(int index, int part_number,
                                                          const char* text, const char* format_name,
                                                          int loop_points, const char* archive_name,
                                                          double figure_count) {
  const PageSettings settings = read_settings(text, format_name, loop_points != 0);
  cli::JsonObject result;
  if (!settings.error.empty() || index < settings.selection.tracks.first_index ||
      index >= settings.selection.tracks.end_index) {
    g_result =
        result.add("written", cli::json_bool(false)).add_string("message", settings.error).done();
    return g_result.c_str();
  }
  const auto part = static_cast<PlanPart>(part_number);
  const TrackPlan plan = file_plan(index, part, settings);
  const OutputFormat format = settings.command.format;
  const std::string name = cli::output_name(index, format, part);

  EncoderSettings run_encoder = settings.command.encoder;
  const std::optional<cli::PictureComment> picture_comment =
      cli::run_picture_comment(format_info(format), run_encoder);
  std::optional<cli::LoudnessInFlight> loudness;
  if (measures(settings.command)) {
    loudness.emplace(set_from_figures(
        std::span<const double>(g_input).first(static_cast<std::size_t>(figure_count))));
  }
  const cli::OutputExtras extras{run_encoder, settings.command.tags,
                                 loudness ? &*loudness : nullptr,
                                 picture_comment ? &*picture_comment : nullptr};
  std::optional<cli::GainComments> gains;
  EncoderSettings encoder;
  cli::TrackReport report;
  report.status = cli::output_encoder(extras, format, plan, /*file_sink=*/true, gains, encoder);
  if (report.status.ok()) {
    BrowserArchive archive;
    BrowserOutput output;
    std::vector<std::byte> scratch(k_piece_bytes);
    g_frames_done.store(0, std::memory_order_relaxed);
    const CopyResult rendered =
        render_track(plan, archive, *format_info(format).sinks.make_sink(output, encoder),
                     {scratch, StopToken(), &g_frames_done});
    report.status = rendered.status;
    report.missing_bytes = rendered.missing_bytes;
  }
  // Nothing in the page is replaced, so a short archive's file is offered.
  g_result = result.add("written", cli::json_bool(report.status.ok()))
                 .add_string("name", name)
                 .add_string("message", cli::track_diagnostic(report, archive_name, name, {}))
                 .done();
  return g_result.c_str();
}

}  // namespace kelbo::web

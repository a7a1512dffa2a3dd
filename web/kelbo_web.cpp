// The web edition's entry points: the settings parser and the extraction
// core, called from the page's JavaScript (app.js, worker.js) with ccall.
// The archive and the output bytes stay on the JavaScript side: the archive
// is a File read in slices, an output a list of chunks that becomes a Blob,
// so neither has to fit in WebAssembly's memory. Each function returns one
// JSON object as text, valid until the next call.
#include <emscripten/emscripten.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/json_writer.h"
#include "cli/messages.h"
#include "cli/options.h"
#include "extract/formats/formats.h"
#include "extract/plan/plan.h"
#include "extract/render.h"
#include "extract/sink/sink.h"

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

// The settings of the page: its controls, then the text field's words, read
// as the command line reads its arguments (so the text overrides a control).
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

// The long options that name files, jobs or modes of the console have no
// meaning in the page; it says so rather than ignore them.
std::string page_refusal(const cli::CommandLine& command) {
  if (command.action != cli::Action::extract || !command.output_path.empty() ||
      !command.output_dir.empty() || command.endless || command.split ||
      !command.picture_path.empty() || command.archive_path != "kelbo.dat") {
    return "the page takes the settings, --format, --loop-points and --loop-tags; "
           "files, --list, --endless and --split are the command line's";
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
  settings.command = cli::parse_command_line(arguments);
  for (const cli::ArgumentHint& hint : settings.command.hints) {
    settings.notes.push_back(cli::argument_hint(hint));
  }
  if (settings.command.usage_error.kind != cli::UsageError::Kind::none) {
    settings.error = cli::usage_error(settings.command.usage_error);
    return settings;
  }
  if (std::string refusal = page_refusal(settings.command); !refusal.empty()) {
    settings.error = std::move(refusal);
    return settings;
  }
  if (const cli::SettingError error = cli::check_options(settings.command.options);
      error != cli::SettingError::none) {
    settings.error = without_line_break(cli::setting_error_message(error));
    return settings;
  }
  settings.selection = cli::decode_options(settings.command.options, settings.command.loop_points,
                                           settings.command.length_frames);
  settings.selection.render.loop_tags = settings.command.loop_tags;
  for (std::string& note :
       cli::loop_points_notes(settings.selection, format_info(settings.command.format))) {
    settings.notes.push_back(std::move(note));
  }
  return settings;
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
  const FormatInfo& format = format_info(settings.command.format);
  cli::JsonObject track;
  track.add("track", index + 1)
      .add_string("name", output_file_name(index, format))
      .add("total_frames", plan.total_frames)
      .add("intro_frames", plan.intro_frames)
      .add("loop_frames", plan.loop_frames)
      .add("from_byte", entry.offset)
      .add("to_byte", entry.end)
      .add_string("interrupted", cli::interrupted(output_file_name(index, format)));
  return track.done();
}

std::string g_result;
// The frames handed on so far by the current extraction, for the progress bar.
std::atomic<int64_t> g_frames_done{0};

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

// Reads the settings; names the tracks and their plans, or gives the
// command line's message for what it refused.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelbo_settings(const char* text,
                                                           const char* format_name,
                                                           int loop_points) {
  const PageSettings settings = read_settings(text, format_name, loop_points != 0);
  cli::JsonObject result;
  result.add_string("error", settings.error).add("notes", json_strings(settings.notes));
  if (settings.error.empty()) {
    std::string tracks = "[";
    for (int index = settings.selection.tracks.first_index;
         index < settings.selection.tracks.end_index; ++index) {
      tracks += (tracks.size() > 1 ? "," : "") + track_json(index, settings);
    }
    const RunOptions& options = settings.command.options;
    cli::JsonObject parsed;
    parsed.add("repeat", options.repeat)
        .add("fade", options.fade)
        .add("pattern", options.pattern)
        .add("first_track", options.first_track)
        .add("last_track", options.last_track)
        .add("loop_points", cli::json_bool(settings.command.loop_points))
        .add("length", settings.command.length_frames > 0
                           ? std::to_string(settings.command.length_frames)
                           : std::string("null"));
    result
        .add_string("summary", without_line_break(cli::summary_line(
                                   options, cli::passes_held(settings.selection))))
        .add("options", parsed.done())
        .add_string("format", format_info(settings.command.format).name)
        .add("tracks", tracks + "]");
  }
  g_result = result.done();
  return g_result.c_str();
}

extern "C" EMSCRIPTEN_KEEPALIVE double kelbo_frames_done() {
  return static_cast<double>(g_frames_done.load(std::memory_order_relaxed));
}

// Writes zero-based track `index` under the settings through the JavaScript
// output; gives the command line's diagnostic for it (empty when it was
// written whole) and whether the file was written.
extern "C" EMSCRIPTEN_KEEPALIVE const char* kelbo_extract(int index, const char* text,
                                                          const char* format_name, int loop_points,
                                                          const char* archive_name) {
  const PageSettings settings = read_settings(text, format_name, loop_points != 0);
  cli::JsonObject result;
  if (!settings.error.empty() || index < settings.selection.tracks.first_index ||
      index >= settings.selection.tracks.end_index) {
    g_result =
        result.add("written", cli::json_bool(false)).add_string("message", settings.error).done();
    return g_result.c_str();
  }
  const TrackPlan plan = plan_track(index, settings.selection.render);
  const FormatInfo& format = format_info(settings.command.format);
  const std::string name = output_file_name(index, format_info(settings.command.format));

  BrowserArchive archive;
  BrowserOutput output;
  std::vector<std::byte> scratch(k_piece_bytes);
  g_frames_done.store(0, std::memory_order_relaxed);
  const CopyResult rendered =
      render_track(plan, archive, *format.sinks.make_sink(output, settings.command.encoder),
                   {scratch, StopToken(), &g_frames_done});
  std::string message;
  switch (rendered.status.failure) {
    case Failure::none:
      // Nothing in the page is replaced, so a short archive's file is offered.
      if (rendered.missing_bytes > 0) {
        message = cli::archive_too_short(archive_name, name, rendered.missing_bytes);
      }
      break;
    case Failure::read:
      message = cli::cannot_read(archive_name, name, rendered.status.code);
      break;
    case Failure::write:
    case Failure::create:
    case Failure::replace:
    case Failure::unsafe_link:
      message = cli::cannot_write(name, rendered.status.code);
      break;
    case Failure::interrupted:
      message = cli::interrupted(name);
      break;
    case Failure::no_memory:
      message = cli::out_of_memory(name);
      break;
  }
  g_result = result.add("written", cli::json_bool(rendered.status.ok()))
                 .add_string("name", name)
                 .add_string("message", message)
                 .done();
  return g_result.c_str();
}

}  // namespace kelbo::web

#include "cli/messages.h"

#include "extract/wav/wav_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "extract/audio_format.h"
#include "extract/wav/wav_sink.h"

namespace kelbo::cli {
namespace {

std::string because(std::error_code reason) {
  return reason ? ": " + reason.message() : std::string();
}

// m:ss.mmm, rounded to the nearest millisecond.
std::string duration(int64_t frames) {
  const int64_t ms = (frames * 1000 + k_frames_per_second / 2) / k_frames_per_second;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60'000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

}  // namespace

std::string_view help_text() {
  return R"(Usage: kelbo2wav [SETTING...] [OPTION...]

Extracts the seven background-music tracks of the music archive kelbo.dat
into vesk_01.wav to vesk_07.wav (or .flac): each track's intro, its loop body
N times, and an optional fade-out.

Settings (the letter is the argument's first character, the value follows it):
  N         passes through the loop body, 1-10 (default 2)
  fN        fade out over the last N seconds of the final pass, 0-30
  FN        append N seconds more from the loop start and fade them out, 0-30
  pN, PN    fade curve, 0-3 (default 0): 0 exponential to -60 dB, 1 linear,
            2 the mean of the two, 3 raised cosine
  tN, TN    extract track N only, 1-7 (default: all seven; T0 extracts none)
Other arguments are settings: -x, --frobnicate mean repeat 0, foo means fade 0.

Options:
  --archive=PATH     read the archive from PATH (default kelbo.dat)
  --output-dir=DIR   write the files into DIR, which must exist (default .)
  --output=PATH      write the one selected track (tN) to PATH instead;
                     --output=- streams it to standard output
  --format=FORMAT    wav (default) or flac: FLAC, with loop tags when asked
  --loop-points      describe the first loop body: a sampler (smpl) chunk in
                     WAV; LOOPSTART and LOOPLENGTH tags in FLAC
  --jobs=N           extract up to N tracks at once (default: one per core)
  --list             print the plan for these settings and write nothing
  --json             with --list: print the plan as one JSON document
  -h, --help         print this help and exit
  --version          print the version and exit
Options with a value also take it as the next argument (--format flac).

Examples:
  kelbo2wav                        all tracks, two passes, no fade
  kelbo2wav 1 F30 p1               one pass, then 30 s more fading out linearly
  kelbo2wav 3 f10 p3 T4 --list     the plan for track 4 with a 10 s fade
  kelbo2wav --format=flac --loop-points    looping FLAC files
  kelbo2wav T3 --output=- | play -         listen to track 3

Exit status: 0 every selected track was written; 1 the archive or an output
file failed; 2 a setting or option was rejected; killed by signal N when
stopped by one (a shell shows 128+N: 130 for Ctrl-C, 143 for SIGTERM).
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

std::string archive_too_short_kept(std::string_view archive_name, std::string_view output_name,
                                   int64_t missing_bytes) {
  return std::string(output_name) + ": " + std::string(archive_name) + " ended early; " +
         std::to_string(missing_bytes) + " bytes of audio were missing, so the earlier " +
         std::string(output_name) + " was kept as it was";
}

std::string interrupted(std::string_view output_name) {
  return "interrupted; " + std::string(output_name) + " was not written";
}

std::string cannot_write_console(std::error_code reason) {
  return "cannot write to standard output" + because(reason);
}

std::string usage_error(const UsageError& error) {
  std::string problem;
  switch (error.kind) {
    case UsageError::Kind::none:
      break;
    case UsageError::Kind::missing_value:
      problem = error.option + " needs a value";
      break;
    case UsageError::Kind::bad_format:
      problem = error.option + " must be wav or flac, not '" + error.value + "'";
      break;
    case UsageError::Kind::bad_jobs:
      problem = error.option + " must be a whole number from 1 up, not '" + error.value + "'";
      break;
    case UsageError::Kind::json_without_list:
      problem = error.option + " goes with --list";
      break;
  }
  return problem + "; try 'kelbo2wav --help'";
}

std::string output_dir_missing(std::string_view output_dir) {
  return "output directory " + std::string(output_dir) + " does not exist";
}

std::string output_dir_not_directory(std::string_view output_dir) {
  return "output directory " + std::string(output_dir) + " is not a directory";
}

std::string output_dir_unusable(std::string_view output_dir, std::error_code reason) {
  return "output directory " + std::string(output_dir) + because(reason);
}

std::string output_needs_one_track(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " writes one track: choose it with tN (for example T3)";
}

std::string output_to_terminal() {
  return "--output=- would write audio to the terminal: redirect or pipe standard output";
}

std::string output_is_directory(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " is a directory; to write into a directory use --output-dir";
}

std::string output_not_regular_file(std::string_view output_path) {
  return "--output=" + std::string(output_path) +
         " is not a regular file; to stream the track use --output=- (for example --output=- >" +
         std::string(output_path) + ")";
}

std::string_view loop_points_skipped() {
  return "no loop points written: with one pass and a fade over its tail, no whole loop body "
         "is left unfaded";
}

namespace {

std::string fade_column(const TrackPlan& plan) {
  switch (plan.fade_mode) {
    case FadeMode::none:
      return "none";
    case FadeMode::tail:
      return duration(plan.fade_frames) + " tail";
    case FadeMode::extension:
      return duration(plan.fade_frames) + " extra";
  }
  return "";
}

}  // namespace

std::string plan_table(std::span<const ListedTrack> tracks, ListedFormat format,
                       bool loop_points_asked) {
  // The file column is as wide as its longest name, at least vesk_01.wav.
  int file_width = 11;
  for (const ListedTrack& track : tracks) {
    file_width = std::max(file_width, static_cast<int>(track.file.size()));
  }
  std::string table = "track  file" + std::string(static_cast<std::size_t>(file_width) - 4, ' ') +
                      "  intro      loop body  fade             total      bytes";
  table += loop_points_asked ? "      loop start  loop frames\n" : "\n";
  bool loop_dropped = false;
  for (const ListedTrack& track : tracks) {
    const TrackPlan& plan = track.plan;
    const std::string bytes =
        format == ListedFormat::flac ? "unknown" : std::to_string(*wav_file_bytes(plan));
    std::string line(static_cast<std::size_t>(file_width) + 160, '\0');
    std::snprintf(line.data(), line.size(), "%5d  %-*s  %-9s  %-9s  %-15s  %-9s  %*s",
                  plan.track_index + 1, file_width, track.file.c_str(),
                  duration(plan.intro_frames).c_str(), duration(plan.loop_frames).c_str(),
                  fade_column(plan).c_str(), duration(plan.total_frames).c_str(),
                  loop_points_asked ? -9 : 0, bytes.c_str());
    table.append(line.data(), std::strlen(line.data()));
    if (loop_points_asked && plan.loop) {
      char loop[32];
      std::snprintf(loop, sizeof loop, "  %-10u  %u", plan.loop->start_frame,
                    plan.loop->length_frames());
      table += loop;
    } else if (loop_points_asked) {
      table += "  none        none";
      loop_dropped = true;
    }
    table += "\n";
  }
  if (loop_dropped) {
    table +=
        "loop points: none will be written: with one pass and a fade over its tail, no "
        "whole loop body is left unfaded\n";
  }
  if (format == ListedFormat::flac && !tracks.empty()) {
    table += "bytes: a FLAC file's size is known only once it is encoded\n";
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

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_bytes(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range of the second byte, which rules out
  unsigned char high = 0xBF;  // overlong forms, surrogates and values past U+10FFFF
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// A JSON string. Paths may hold any bytes: well-formed UTF-8 passes through,
// and each byte that is not part of it is written as the code point of the
// same value (\u0080 to \u00ff), so the document stays valid.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_bytes(text.substr(i));
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && length > 0) {
      out += text.substr(i, length);
      i += length;
      continue;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
    ++i;
  }
  return out + "\"";
}

std::string_view fade_mode_name(FadeMode mode) {
  switch (mode) {
    case FadeMode::none:
      return "none";
    case FadeMode::tail:
      return "tail";
    case FadeMode::extension:
      return "extension";
  }
  return "";
}

std::string_view curve_name(FadeCurve curve) {
  switch (curve) {
    case FadeCurve::exponential:
      return "exponential";
    case FadeCurve::linear:
      return "linear";
    case FadeCurve::mixed:
      return "mixed";
    case FadeCurve::raised_cosine:
      return "raised_cosine";
  }
  return "";
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

// Members of one JSON object, written in order: {"key": value, ...}.
class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view value) {
    text_ += text_.empty() ? "{" : ", ";
    text_ += json_string(key);
    text_ += ": ";
    text_ += value;
    return *this;
  }
  JsonObject& add(std::string_view key, int64_t value) { return add(key, std::to_string(value)); }
  JsonObject& add_string(std::string_view key, std::string_view value) {
    return add(key, json_string(value));
  }
  [[nodiscard]] std::string done() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

}  // namespace

std::string plan_json(const ListedArchive& archive, const RunOptions& options,
                      const Selection& selection, ListedFormat format, std::string_view output_dir,
                      std::span<const ListedTrack> tracks) {
  const RenderSettings& render = selection.render;
  const bool flac = format == ListedFormat::flac;

  JsonObject archive_json;
  archive_json.add_string("path", archive.path)
      .add("bytes", archive.state == ArchiveState::unreadable ? std::string("null")
                                                              : std::to_string(archive.bytes))
      .add("holds_selected_tracks", json_bool(archive.state == ArchiveState::complete));

  JsonObject fade_json;
  fade_json.add_string("mode", fade_mode_name(render.fade.mode))
      .add("seconds", render.fade.seconds)
      .add_string("curve", curve_name(static_cast<FadeCurve>(options.pattern)));
  JsonObject settings_json;
  settings_json.add("passes", render.passes)
      .add("fade", fade_json.done())
      .add("first_track", selection.tracks.first_index + 1)
      .add("last_track", selection.tracks.end_index)
      .add_string("format", flac ? "flac" : "wav")
      .add("loop_points", json_bool(render.loop_points))
      .add_string("output_dir", output_dir.empty() ? "." : output_dir);

  std::string tracks_json = "[";
  for (const ListedTrack& track : tracks) {
    const TrackPlan& plan = track.plan;
    JsonObject track_fade;
    track_fade.add_string("mode", fade_mode_name(plan.fade_mode))
        .add("frames", plan.fade_frames)
        .add("curve", plan.fade_mode == FadeMode::none
                          ? "null"
                          : json_string(curve_name(render.fade.curve)));
    std::string loop = "null";
    if (plan.loop) {
      loop = JsonObject()
                 .add("start_frame", int64_t{plan.loop->start_frame})
                 .add("length_frames", int64_t{plan.loop->length_frames()})
                 .done();
    }
    // The archive bytes in output order, for scripts that reproduce the file.
    std::string spans = "[";
    for (const Span& span : plan.spans()) {
      spans += spans.size() == 1 ? "" : ", ";
      spans += JsonObject()
                   .add("from_byte", span.from_byte)
                   .add("to_byte", span.to_byte)
                   .add("faded", json_bool(span.fade.has_value()))
                   .done();
    }
    spans += "]";
    JsonObject track_json;
    track_json.add("track", plan.track_index + 1)
        .add_string("file", track.file)
        .add("intro_frames", plan.intro_frames)
        .add("loop_frames", plan.loop_frames)
        .add("passes", plan.passes)
        .add("fade", track_fade.done())
        .add("total_frames", plan.total_frames)
        .add("file_bytes", flac ? std::string("null") : std::to_string(*wav_file_bytes(plan)))
        .add("loop", loop)
        .add("spans", spans);
    tracks_json += tracks_json.size() == 1 ? "\n  " : ",\n  ";
    tracks_json += track_json.done();
  }
  tracks_json += tracks.empty() ? "]" : "\n ]";

  JsonObject document;
  document.add("archive", archive_json.done())
      .add("settings", settings_json.done())
      .add("tracks", tracks_json);
  return document.done() + "\n";
}

}  // namespace kelbo::cli

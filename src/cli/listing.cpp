/*
 * Works out what a run would produce and prints it, writing no track files. list_plan turns the
 * selection into one plan per track part, opens the archive to compare its size with the furthest
 * byte those tracks need, and measures loudness when it is asked for and the format has tags for
 * it. The same plans then go either to plan_json, as one document for scripts, or to plan_table
 * and the text lines around it. The archive's size has to be taken before measuring, because
 * measuring takes over the open handle. A plan is printed even for a missing or short archive, and
 * the exit status then tells of the failure.
 */
#include "cli/listing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/extract_track.h"
#include "cli/json_writer.h"
#include "cli/messages.h"
#include "extract/base/audio_format.h"
#include "extract/plan/track_table.h"
#include "extract/tags/loop_tags.h"
#include "platform/archive_file.h"
#include "platform/file.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace kelbo::cli {
namespace {

// m:ss.mmm, rounded to the nearest millisecond.
std::string duration(int64_t frames) {
  // Adding half the divisor before dividing rounds to the nearest. Rounding comes before the split
  // into minutes and seconds, so a carry reaches them: 44,099 frames give 44,121,050 / 44,100 =
  // 1000 ms, printed as 0:01.000 and not as 0 seconds with 1000 thousandths.
  const int64_t ms = (frames * 1000 + k_frames_per_second / 2) / k_frames_per_second;
  char text[32];
  // Minutes are not wrapped into hours: 3,600,000 ms prints as 60:00.000.
  std::snprintf(text, sizeof text, "%lld:%02lld.%03lld", static_cast<long long>(ms / 60'000),
                static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  return text;
}

std::string fade_column(const TrackPlan& plan) {
  switch (plan.fade_mode) {
    case FadeMode::none:
      return "none";
    case FadeMode::tail:
      return duration(plan.fade_frames) + " tail";
    case FadeMode::extension:
      return duration(plan.fade_frames) + " extra";
  }
  // Reached only by a value outside the enumerators above; the column is then blank.
  return "";
}

// The spelling scripts see in the JSON. It differs from the table's wording: an extension fade is
// "extension" here and "extra" in fade_column, so changing one does not change the other.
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

// Returns views of string literals, so callers may keep them for as long as they like; a version
// that built its text would break that.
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

// The free bytes where the files would go: in the output directory, or the
// nearest directory above it that exists (the run creates the rest);
// nullopt when the system cannot tell.
std::optional<int64_t> free_bytes(const std::filesystem::path& directory) {
  std::filesystem::path existing = directory;
  std::error_code error;
  // Climbs one level at a time. With only `out` present, out/a/b stops at `out`; if that is
  // missing too, the relative path runs out and becomes empty, which the query below takes as the
  // current directory. A failed exists() counts as "not there", and its error is overwritten by
  // the space() call.
  while (!existing.empty() && !std::filesystem::exists(existing, error)) {
    existing = existing.parent_path();
  }
  const std::filesystem::space_info space =
      std::filesystem::space(existing.empty() ? std::filesystem::path(".") : existing, error);
  if (error) {
    return std::nullopt;
  }
  // `available` is what an ordinary process may use; it can be less than the `free` member, which
  // counts blocks kept for privileged users.
  return static_cast<int64_t>(space.available);
}

// Says on standard output what the files take and what room the output
// directory has, and on standard error when they do not fit. Nothing for a
// stream, which takes no room.
void print_space(const CommandLine& command, std::span<const ListedTrack> tracks,
                 const FormatInfo& format, Console& console) {
  if (command.output_path == k_standard_output_path) {
    return;
  }
  // Starts as a known zero and turns to nullopt at the first track whose size is unknown. It stays
  // so for the rest, since a partial sum would pass for the whole.
  std::optional<int64_t> file_bytes = 0;
  for (const ListedTrack& track : tracks) {
    const std::optional<int64_t> bytes = format.file_bytes(track.plan);
    file_bytes = file_bytes && bytes ? std::optional<int64_t>(*file_bytes + *bytes) : std::nullopt;
  }
  std::string directory = command.output_dir;
  // An explicit output path decides the directory and output_dir is then ignored. A bare file name
  // has an empty parent, which becomes "." below.
  if (!command.output_path.empty()) {
    directory = platform::path_text(platform::path_from_text(command.output_path).parent_path());
  }
  directory = directory.empty() ? std::string(".") : directory;
  const std::optional<int64_t> room = free_bytes(platform::path_from_text(directory));
  console.print(output_space_line(directory, file_bytes, static_cast<int>(tracks.size()), room));
  // Compares only when both numbers are known; files that exactly fill the room raise no report.
  if (file_bytes && room && *file_bytes > *room) {
    console.report(output_does_not_fit(directory, *file_bytes, *room));
  }
}

std::string_view part_name(PlanPart part) {
  switch (part) {
    case PlanPart::whole:
      return "whole";
    case PlanPart::intro:
      return "intro";
    case PlanPart::loop:
      return "loop";
  }
  return "";
}

std::string_view loop_tags_name(LoopTagStyle style) {
  switch (style) {
    case LoopTagStyle::length:
      return "length";
    case LoopTagStyle::end:
      return "end";
    case LoopTagStyle::underscore:
      return "underscore";
  }
  return "";
}

// `frames` / 44,100 as a decimal number of seconds with nine places, rounded
// to the nearest (halves up), in integers: at a nanosecond, far finer than a
// frame (22.7 us), so rounding seconds * 44,100 gives the frame back.
std::string seconds_of(int64_t frames) {
  // Doubling both sides lets half of the divisor be added without a fraction. One frame gives
  // (2,000,000,000 + 44,100) / 88,200 = 22,676 ns, so "0.000022676". The doubled product fits in
  // int64_t up to about 4.6 billion frames, some 29 hours.
  constexpr int64_t k_nanoseconds = 1'000'000'000;
  const int64_t nanoseconds =
      (frames * k_nanoseconds * 2 + k_frames_per_second) / (2 * int64_t{k_frames_per_second});
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%09lld",
                static_cast<long long>(nanoseconds / k_nanoseconds),
                static_cast<long long>(nanoseconds % k_nanoseconds));
  return text;
}

}  // namespace

// Builds the heading, one line per entry and then the footnotes. The optional columns are added in
// the same order to the heading and to each line, loop points before exact length, so a new column
// has to go into both places.
std::string plan_table(std::span<const ListedTrack> tracks, const FormatInfo& format,
                       bool loop_points_asked, bool length_asked) {
  // The file column is as wide as its longest name, at least vesk_01.wav.
  int file_width = 11;
  for (const ListedTrack& track : tracks) {
    file_width = std::max(file_width, static_cast<int>(track.file.size()));
  }
  // The heading "file" fills four characters of its column, so the padding is the width less four:
  // seven spaces at the minimum of 11.
  std::string table = "track  file" + std::string(static_cast<std::size_t>(file_width) - 4, ' ') +
                      "  intro      loop body  fade             total      bytes";
  table += loop_points_asked ? "      loop start  loop frames" : "";
  table += length_asked ? "  frames      passes\n" : "\n";
  bool loop_dropped = false;
  bool size_unknown = false;
  for (const ListedTrack& track : tracks) {
    const TrackPlan& plan = track.plan;
    const std::optional<int64_t> file_bytes = format.file_bytes(plan);
    size_unknown = size_unknown || !file_bytes;
    const std::string bytes = file_bytes ? std::to_string(*file_bytes) : std::string("unknown");
    // The 160 characters beyond the file name are for the other columns. snprintf cuts the text at
    // the buffer's size, and the strlen below keeps the unused zero bytes out of the table.
    std::string line(static_cast<std::size_t>(file_width) + 160, '\0');
    // A negative `*` width means left-aligned: -9 pads the byte count to nine characters where the
    // loop columns follow, and 0 adds no trailing spaces.
    std::snprintf(line.data(), line.size(), "%5d  %-*s  %-9s  %-9s  %-15s  %-9s  %*s",
                  plan.track_index + 1, file_width, track.file.c_str(),
                  duration(plan.intro_frames).c_str(), duration(plan.loop_frames).c_str(),
                  fade_column(plan).c_str(), duration(plan.total_frames).c_str(),
                  loop_points_asked ? -9 : 0, bytes.c_str());
    table.append(line.data(), std::strlen(line.data()));
    // The loop frames are padded to their heading where columns follow.
    const int loop_width = length_asked ? 11 : 0;
    if (loop_points_asked && plan.loop) {
      char loop[48];
      std::snprintf(loop, sizeof loop, "  %-10u  %-*u", plan.loop->start_frame, loop_width,
                    plan.loop->length_frames());
      table += loop;
    } else if (loop_points_asked) {
      char loop[48];
      std::snprintf(loop, sizeof loop, "  %-10s  %-*s", "none", loop_width, "none");
      table += loop;
      // Remembered across all lines, so the footnote appears once however many tracks lack a loop.
      loop_dropped = true;
    }
    if (length_asked) {
      // The exact length, and the passes held whole and begun.
      char counts[64];
      std::snprintf(counts, sizeof counts, "  %-10lld  %d whole, %d begun",
                    static_cast<long long>(plan.total_frames), plan.passes, plan.passes_begun);
      table += counts;
    }
    table += "\n";
  }
  // The wording follows the kind of request: with an exact length the loop is lost because no
  // whole pass stays unfaded, otherwise because the single pass is faded over its tail.
  if (loop_dropped) {
    table += length_asked ? "loop points: none will be written where the music holds no whole "
                            "loop pass unfaded\n"
                          : "loop points: none will be written: with one pass and a fade over "
                            "its tail, no whole loop body is left unfaded\n";
  }
  if (size_unknown) {
    table +=
        "bytes: a " + std::string(format.title) + " file's size is known only once it is encoded\n";
  }
  return table;
}

// `reason` is used only for an unreadable archive and `needed_bytes` only for one that is too
// short; the other states ignore them. Each line ends in its own newline.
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
// True as soon as one entry is an intro or a loop; an empty list gives false.
bool tracks_split(std::span<const ListedTrack> tracks) {
  return std::any_of(tracks.begin(), tracks.end(),
                     [](const ListedTrack& track) { return track.plan.part != PlanPart::whole; });
}
// The reference a format's gains are against.
double reference_lufs(const FormatInfo& format) {
  return format.gain_tags == GainTags::r128 ? k_r128_reference_lufs : k_replay_gain_reference_lufs;
}

// {"lufs": -12.34 or null for silence, "gain_db": -5.66, "peak": 0.912345}
std::string loudness_json(std::optional<double> lufs, double peak, const FormatInfo& format) {
  JsonObject json;
  // Silence has no loudness figure, so `lufs` becomes null, while `gain_db` and `peak` are written
  // as numbers in either case.
  json.add("lufs", lufs ? fixed_decimals(*lufs, 2) : std::string("null"))
      .add("gain_db", fixed_decimals(gain_db(lufs, reference_lufs(format)), 2))
      .add("peak", fixed_decimals(peak, 6));
  return json.done();
}

}  // namespace

// A track's loop as --list --json gives it, or null: in frames and
// seconds, and where the format's tags count in other units, in those.
std::string loop_json(const TrackPlan& plan, const FormatInfo& format) {
  if (!plan.loop) {
    return "null";
  }
  JsonObject loop;
  // The output of seconds_of goes through `add`, not `add_string`, so it appears as a JSON number
  // with all nine places and never passes through floating point.
  loop.add("start_frame", int64_t{plan.loop->start_frame})
      .add("length_frames", int64_t{plan.loop->length_frames()})
      .add("start_seconds", seconds_of(plan.loop->start_frame))
      .add("length_seconds", seconds_of(plan.loop->length_frames()));
  if (format.loop_tag_units != LoopTagUnits::frames) {
    // The values the file's tags carry, in the format's own samples
    // (Opus: opus_start_sample, ...).
    const LoopTagValues samples = loop_tag_values(*plan.loop, format.loop_tag_units);
    const std::string prefix = std::string(format.name) + "_";
    loop.add(prefix + "start_sample", samples.start)
        .add(prefix + "length_samples", samples.length)
        .add(prefix + "end_sample", samples.end);
  }
  return loop.done();
}

// The archive bytes of a track in output order, for scripts that reproduce
// the file.
std::string spans_json(const TrackPlan& plan) {
  std::string spans = "[";
  for (const Span& span : plan.spans()) {
    // A size of 1 means that only the opening bracket is there, so the first span gets no comma. A
    // plan without spans gives "[]".
    spans += spans.size() == 1 ? "" : ", ";
    spans += JsonObject()
                 .add("from_byte", span.from_byte)
                 .add("to_byte", span.to_byte)
                 .add("faded", json_bool(span.fade.has_value()))
                 .done();
  }
  return spans + "]";
}

// Builds the document from the inside out: each nested object is finished to text and then added
// as a raw value. Keys come out in the order they are added. `loudness` may be null, and then the
// loudness members are left out altogether instead of being written as null.
std::string plan_json(const ListedArchive& archive, const RunOptions& options,
                      const Selection& selection, const FormatInfo& format,
                      std::string_view output_dir, std::span<const ListedTrack> tracks,
                      const SetLoudness* loudness) {
  const RenderSettings& render = selection.render;

  JsonObject archive_json;
  // An unreadable archive has no size to give, so `bytes` is null and not 0.
  // `holds_selected_tracks` is false both for that state and for an archive that is too short.
  archive_json.add_string("path", archive.path)
      .add("bytes", archive.state == ArchiveState::unreadable ? std::string("null")
                                                              : std::to_string(archive.bytes))
      .add("holds_selected_tracks", json_bool(archive.state == ArchiveState::complete));

  JsonObject fade_json;
  fade_json.add_string("mode", fade_mode_name(render.fade.mode))
      .add("seconds", render.fade.seconds)
      .add_string("curve", curve_name(static_cast<FadeCurve>(options.pattern)));
  JsonObject settings_json;
  // Length and passes exclude each other: a positive length_frames makes `passes` null, and
  // otherwise both length members are null. The track numbers count from 1 while the indices are
  // zero-based with an exclusive end, so first_index 2 and end_index 5 become tracks 3 to 5, and
  // only the first needs the + 1.
  settings_json
      .add("passes", render.length_frames > 0 ? std::string("null") : std::to_string(render.passes))
      .add("length_frames",
           render.length_frames > 0 ? std::to_string(render.length_frames) : std::string("null"))
      .add("length_seconds",
           render.length_frames > 0 ? seconds_of(render.length_frames) : std::string("null"))
      .add("fade", fade_json.done())
      .add("first_track", selection.tracks.first_index + 1)
      .add("last_track", selection.tracks.end_index)
      .add_string("format", format.name)
      .add("loop_points", json_bool(render.loop_points))
      .add_string("loop_tags", loop_tags_name(render.loop_tags))
      .add("split", json_bool(render.part != PlanPart::whole || tracks_split(tracks)))
      .add_string("output_dir", output_dir.empty() ? "." : output_dir);

  std::string tracks_json = "[";
  for (const ListedTrack& track : tracks) {
    const TrackPlan& plan = track.plan;
    JsonObject track_fade;
    // The mode and frames come from this track's own plan. `add` writes its value as it stands, so
    // the curve's name has to be quoted by json_string, while an unfaded track gets a bare null.
    track_fade.add_string("mode", fade_mode_name(plan.fade_mode))
        .add("frames", plan.fade_frames)
        .add("curve", plan.fade_mode == FadeMode::none
                          ? "null"
                          : json_string(curve_name(render.fade.curve)));
    const std::optional<int64_t> file_bytes = format.file_bytes(plan);
    JsonObject track_json;
    track_json.add("track", plan.track_index + 1)
        .add_string("file", track.file)
        .add_string("part", part_name(plan.part))
        .add("intro_frames", plan.intro_frames)
        .add("loop_frames", plan.loop_frames)
        .add("passes", plan.passes)
        .add("passes_begun", plan.passes_begun)
        .add("fade", track_fade.done())
        .add("total_frames", plan.total_frames)
        .add("total_seconds", seconds_of(plan.total_frames))
        .add("file_bytes", file_bytes ? std::to_string(*file_bytes) : std::string("null"))
        .add("loop", loop_json(plan, format))
        .add("spans", spans_json(plan));
    if (loudness != nullptr) {
      // Looked up by track and part, so the intro and the loop of a split track each carry their
      // own figures.
      const LoudnessGains gains = loudness->gains(plan.track_index, plan.part);
      track_json.add("loudness", loudness_json(gains.track_lufs, gains.track_peak, format));
    }
    // Puts each track on a line of its own; as with the spans, a size of 1 marks the first entry.
    tracks_json += tracks_json.size() == 1 ? "\n  " : ",\n  ";
    tracks_json += track_json.done();
  }
  tracks_json += tracks.empty() ? "]" : "\n ]";

  JsonObject document;
  document.add("archive", archive_json.done())
      .add("settings", settings_json.done())
      .add("tracks", tracks_json);
  if (loudness != nullptr) {
    document.add("album_loudness",
                 loudness_json(loudness->album_lufs, loudness->album_peak, format));
    document.add("reference_lufs", fixed_decimals(reference_lufs(format), 2));
  }
  return document.done() + "\n";
}

// Plans first, then looks at the archive, so the listing can be made without one. A failed
// loudness measurement is the one early return, and it comes before anything is printed as the
// listing.
int list_plan(const CommandLine& command, const Selection& selection, Console& console) {
  std::vector<ListedTrack> plans;
  int64_t needed_bytes = 0;
  for (int index = selection.tracks.first_index; index < selection.tracks.end_index; ++index) {
    for (const PlanPart part : output_parts(index, command.split)) {
      // A copy, because the part changes with each entry while selection.render is still needed
      // unchanged for the measurement and the printing below.
      RenderSettings settings = selection.render;
      settings.part = part;
      plans.push_back({plan_track(index, settings), command.output_path.empty()
                                                        ? output_name(index, command.format, part)
                                                        : command.output_path});
    }
    // Track ends are positions in the archive, so the need is the largest end and not a sum:
    // tracks ending at bytes 500 and 900 need 900 bytes.
    needed_bytes =
        std::max<int64_t>(needed_bytes, k_track_table[static_cast<std::size_t>(index)].end);
  }

  platform::FileHandle archive;
  int64_t archive_bytes = 0;
  Status status =
      platform::open_for_reading(platform::path_from_text(command.archive_path), archive);
  if (status.ok()) {
    status = platform::file_size(archive.descriptor(), archive_bytes);
  }
  const std::error_code error = status.code;
  // The status is tested first: after a failed open archive_bytes is still 0, and the size test
  // alone would call an unreadable archive too short.
  const ArchiveState state = !status.ok()                   ? ArchiveState::unreadable
                             : archive_bytes < needed_bytes ? ArchiveState::too_short
                                                            : ArchiveState::complete;
  const FormatInfo& format = format_info(command.format);
  // With --replay-gain the loudness is measured as a run would measure it
  // (missing archive bytes as silence); nothing is written.
  SetLoudness loudness;
  // An archive that is too short is still measured; only an unreadable one is not. The format must
  // have gain tags, which also keeps reference_lufs from being asked about a format without them.
  const bool measured = command.replay_gain && format.gain_tags != GainTags::none &&
                        state != ArchiveState::unreadable;
  if (command.replay_gain && format.gain_tags == GainTags::none) {
    console.report(no_loudness_tags(format));
  }
  if (measured) {
    // Moves the descriptor into the source, which closes it at the end of this block. `archive`
    // must not be used after this, and its size and state are already settled.
    platform::ArchiveFile source(std::move(archive));
    // Zero or a negative count means one job for each available core.
    const int jobs = command.jobs > 0 ? command.jobs : platform::available_cores();
    if (const Status measuring =
            measure_set(source, selection.render, command.split, jobs, {}, loudness);
        !measuring.ok()) {
      console.report(cannot_measure(command.archive_path, measuring.code));
      return console.finish(ExitStatus::failure);
    }
  }
  if (command.json) {
    // The pointer is null unless a measurement was made, so the empty SetLoudness above is never
    // printed as if it held results.
    console.print_document(plan_json({command.archive_path, state, archive_bytes, error},
                                     command.options, selection, format, command.output_dir, plans,
                                     measured ? &loudness : nullptr));
  } else {
    console.print(run_summary(command, selection));
    console.print(plan_table(plans, format, selection.render.loop_points,
                             selection.render.length_frames > 0));
    if (measured) {
      // Goes through the same entries as the table, so a split track gets one line for each part;
      // the album line follows once for the whole set.
      for (const ListedTrack& track : plans) {
        const LoudnessGains gains = loudness.gains(track.plan.track_index, track.plan.part);
        console.print(track_loudness_line(track.file, gains.track_lufs,
                                          gain_db(gains.track_lufs, reference_lufs(format)),
                                          gains.track_peak));
      }
      console.print(album_loudness_line(loudness.album_lufs,
                                        gain_db(loudness.album_lufs, reference_lufs(format)),
                                        loudness.album_peak, reference_lufs(format)));
    }
    print_space(command, plans, format, console);
    console.print(
        archive_state_line(command.archive_path, state, archive_bytes, needed_bytes, error));
  }
  // Both a short and an unreadable archive end in failure, in either output form, although the
  // plan was printed in full. Too little room for the files does not change the status chosen
  // here.
  return console.finish(state == ArchiveState::complete ? ExitStatus::success
                                                        : ExitStatus::failure);
}

}  // namespace kelbo::cli

// The fixed texts the tool prints (the --list plan is formatted in
// listing.*). Standard output carries the run's own messages; diagnostics
// go to standard error, where the console (console.h) puts its prefix
// before each.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/options.h"
#include "extract/formats/formats.h"
#include "extract/plan/run_options.h"
#include "extract/tags/picture.h"

namespace kelbo::cli {

// `text` as the console shows it: each control byte (C0 but line feed and
// tab, DEL, and the C1 controls as UTF-8 encodes them, 0xC2 0x80 to 0x9F) as
// \xHH, so that text quoted from the command line, a file name or the
// system cannot move a terminal's cursor, set its title or clear it. `write`
// is given the pieces in order; nothing is allocated.
template <typename Write>
void write_shown(std::string_view text, Write&& write) {
  constexpr std::string_view k_hex = "0123456789abcdef";
  const auto is_c1_lead = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
           static_cast<unsigned char>(text[i + 1]) <= 0x9F;
  };
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = (byte < 0x20 && byte != '\n' && byte != '\t') || byte == 0x7F;
    const std::size_t length = control ? 1 : is_c1_lead(i) ? 2 : 0;
    if (length == 0) {
      continue;
    }
    if (i > run) {
      write(text.substr(run, i - run));
    }
    for (std::size_t k = 0; k < length; ++k) {
      const auto escaped = static_cast<unsigned char>(text[i + k]);
      const std::array<char, 4> escape = {'\\', 'x', k_hex[escaped >> 4U], k_hex[escaped & 0xFU]};
      write(std::string_view(escape.data(), escape.size()));
    }
    i += length - 1;
    run = i + 1;
  }
  if (run < text.size()) {
    write(text.substr(run));
  }
}

// `text` with its control bytes escaped, as write_shown shows it.
std::string shown(std::string_view text);

// ": " and the system's text for `reason`, or nothing when there is none.
std::string because(std::error_code reason);

// Standard output.
// `words` joined by ", ", the last two by `last_joiner`: "FLAC, Ogg Vorbis
// and Opus".
std::string joined_words(std::span<const std::string> words, std::string_view last_joiner);
// What `word` makes of each format that `keep` keeps, so joined.
std::string joined_formats(const std::function<bool(const FormatInfo&)>& keep,
                           const std::function<std::string(const FormatInfo&)>& word,
                           std::string_view last_joiner);

std::string help_text();
std::string version_line();
std::string_view setting_error_message(SettingError error);
std::string summary_line(const RunOptions& options);
// With --length: the whole passes the tracks' music holds, a range where
// they differ ("repeat=3-5").
std::string summary_line(const RunOptions& options, PassRange passes);
std::string create_line(std::string_view output_name);
// The last lines in a console of the tool's own, which closes when it ends:
// the run's result (its exit status; the folder the files went to, or empty)
// in one sentence, then the prompt on a line of its own, without a break.
std::string closing_message(int exit_status, std::string_view files_folder);
std::string archive_not_found_message(std::string_view archive_name);
// After the summary, with --split: what is written instead of the passes.
std::string_view split_summary();
// The summary of a run or a listing, and with --split the line after it.
std::string run_summary(const CommandLine& command, const Selection& selection);

// Standard error, one line each, without the prefix.
std::string cannot_open_archive(std::string_view archive_name, std::error_code reason);
std::string cannot_create(std::string_view output_name, std::error_code reason);
std::string cannot_read(std::string_view archive_name, std::string_view output_name,
                        std::error_code reason);
std::string cannot_write(std::string_view output_name, std::error_code reason);
// Reserving the file's room ahead failed: nothing of it was written.
std::string no_room_for(std::string_view output_name, std::error_code reason, int64_t file_bytes);
std::string cannot_measure(std::string_view archive_name, std::error_code reason);
std::string cannot_replace(std::string_view output_name, std::error_code reason);
std::string archive_too_short(std::string_view archive_name, std::string_view output_name,
                              int64_t missing_bytes);
std::string archive_too_short_kept(std::string_view archive_name, std::string_view output_name,
                                   int64_t missing_bytes);
std::string interrupted(std::string_view output_name);
std::string link_not_followed(std::string_view output_name, std::error_code reason);
std::string out_of_memory(std::string_view output_name);
// `variables`: those that name the temporary directory, in the order the
// system reads them (platform::temporary_directory_variables).
std::string cannot_create_scratch(std::string_view output_name, std::string_view directory,
                                  std::error_code reason,
                                  std::span<const std::string_view> variables);
std::string cannot_write_scratch(std::string_view output_name, std::string_view directory,
                                 std::error_code reason,
                                 std::span<const std::string_view> variables);
std::string stream_incomplete(std::string_view output_name, std::error_code reason,
                              int64_t sent_bytes);
std::string cannot_write_console(std::error_code reason);
std::string usage_error(const UsageError& error);
std::string output_dir_not_directory(std::string_view output_dir);
std::string output_dir_unusable(std::string_view output_dir, std::error_code reason);
std::string output_needs_one_track(std::string_view output_path);
std::string output_to_terminal();
std::string output_is_directory(std::string_view output_path);
std::string output_not_regular_file(std::string_view output_path);
std::string output_is_open_file_link(std::string_view output_path);
std::string output_is_archive(std::string_view output_path, std::string_view archive_name);
std::string output_names_no_file(std::string_view output_path);
// --output or --output-dir (`option`) naming a part that Windows would
// store under another name: it ends in a dot or a space.
std::string name_the_system_renames(std::string_view option, std::string_view path,
                                    std::string_view part);
std::string_view loop_points_skipped();
// With --loop-points and --length: a file whose music ends before its first
// loop pass does, unfaded.
std::string no_whole_pass(std::string_view output_name);
// What --loop-points will not write for these settings: a line each.
std::vector<std::string> loop_points_notes(const Selection& selection, const FormatInfo& format);
// Notes: --replay-gain with a format without loudness tags, and a --tag key
// that a format with fixed fields (WAV's INFO) has no field for.
std::string no_loudness_tags(const FormatInfo& format);
std::string tag_left_out(const TagFields& fields, std::string_view key);
// --picture: a file that cannot be the cover (exit 2), and the note for WAV.
std::string cannot_read_picture(std::string_view path, std::error_code reason);
std::string picture_not_jpeg_or_png(std::string_view path);
std::string picture_damaged(std::string_view path, PictureFormat format);
std::string picture_too_large(std::string_view path, std::size_t max_bytes);
std::string no_place_for_picture(const FormatInfo& format);
// --list --replay-gain: an output's loudness, then the album's (gains in dB
// against the format's reference; no loudness: nothing above the gate).
std::string track_loudness_line(std::string_view file, std::optional<double> lufs, double gain_db,
                                double peak);
std::string album_loudness_line(std::optional<double> lufs, double gain_db, double peak,
                                double reference_lufs);
std::string argument_hint(const ArgumentHint& hint);
// An option that changes nothing in this run (command.unused), and why.
std::string unused_option_note(UnusedOption unused, const CommandLine& command);
std::string cannot_create_output_dir(std::string_view output_dir, std::error_code reason);
std::string output_does_not_fit(std::string_view output_dir, int64_t file_bytes,
                                int64_t free_bytes);

// Standard error on a terminal, redrawn in place (no line break).
std::string progress_line(int tracks_done, int tracks_selected, int percent,
                          double times_real_time);

// Standard output, with --list: the selected files' size (nullopt where not
// known ahead) and the output directory's free space (nullopt when unknown).
std::string output_space_line(std::string_view output_dir, std::optional<int64_t> file_bytes,
                              int file_count, std::optional<int64_t> free_bytes);

}  // namespace kelbo::cli

// The output formats, one row each: everything the rest of the tool needs
// to know of a format to name its files, list them, size them and store
// audio in them. Adding a format is a folder beside wav/ and flac/ and a
// row in formats.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "extract/plan.h"
#include "extract/sink.h"

namespace kelbo {

enum class OutputFormat { wav, flac };

struct FormatInfo {
  OutputFormat id;
  std::string_view name;       // as --format takes it and --list --json shows it
  std::string_view title;      // as the messages name it
  std::string_view extension;  // of the output files, without the dot
  // The file's size in bytes as the plan fixes it ahead of writing, or
  // nullopt where only the encoding tells.
  std::optional<int64_t> (*file_bytes)(const TrackPlan& plan);
  // A sink that stores the audio in a file (or anything else that can be
  // read back and overwritten). Every format has one.
  std::unique_ptr<AudioSink> (*make_sink)(SeekableOutput& output);
  // A sink for an output that is only appended to (a stream), or null where
  // the format must revisit its first bytes: such a stream is spooled.
  std::unique_ptr<AudioSink> (*make_stream_sink)(ByteOutput& output);

  [[nodiscard]] bool needs_seekable_output() const { return make_stream_sink == nullptr; }
};

// Every format, in the order --help and the messages name them.
std::span<const FormatInfo> output_formats();

const FormatInfo& format_info(OutputFormat format);

// The format called `name`, or null.
const FormatInfo* find_format(std::string_view name);

// The format whose files end in "." + `extension` (compared without regard
// to ASCII case: T3.FLAC is FLAC), or null.
const FormatInfo* find_format_by_extension(std::string_view extension);

// The file name of zero-based track `track_index` in `format`:
// vesk_01.wav, vesk_01.flac, ...
std::string output_file_name(int track_index, const FormatInfo& format);

}  // namespace kelbo

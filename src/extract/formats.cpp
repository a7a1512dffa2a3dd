#include "extract/formats.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "extract/flac/flac_sink.h"
#include "extract/track_table.h"
#include "extract/wav/wav_sink.h"

namespace kelbo {
namespace {

std::optional<int64_t> unknown_ahead(const TrackPlan& /*plan*/) { return std::nullopt; }

std::unique_ptr<AudioSink> make_flac(SeekableOutput& output) {
  return flac::make_flac_sink(output);
}

std::unique_ptr<AudioSink> make_wav(SeekableOutput& output) { return make_wav_sink(output); }

constexpr std::array<FormatInfo, 2> k_formats = {{
    // WAV: the header and the sampler chunk around the audio, written in
    // order, so a stream needs nothing more than a file does.
    {OutputFormat::wav, "wav", "WAV", "wav", wav_file_bytes, make_wav, make_wav_sink},
    // FLAC: the stream's header (sizes, checksum, seek table) is completed
    // at the end, and later loop passes reuse the frames written for the
    // first; the size is known only once encoded.
    {OutputFormat::flac, "flac", "FLAC", "flac", unknown_ahead, make_flac, nullptr},
}};

}  // namespace

std::span<const FormatInfo> output_formats() { return k_formats; }

const FormatInfo& format_info(OutputFormat format) {
  for (const FormatInfo& info : k_formats) {
    if (info.id == format) {
      return info;
    }
  }
  assert(false && "every OutputFormat has a row");
  return k_formats.front();
}

const FormatInfo* find_format(std::string_view name) {
  for (const FormatInfo& info : k_formats) {
    if (info.name == name) {
      return &info;
    }
  }
  return nullptr;
}

const FormatInfo* find_format_by_extension(std::string_view extension) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  for (const FormatInfo& info : k_formats) {
    if (std::equal(extension.begin(), extension.end(), info.extension.begin(), info.extension.end(),
                   [&](char a, char b) { return lower(a) == lower(b); })) {
      return &info;
    }
  }
  return nullptr;
}

std::string output_file_name(int track_index, const FormatInfo& format) {
  // The table's names end in ".wav"; other formats change the extension.
  std::string name(k_output_names[static_cast<std::size_t>(track_index)]);
  name.replace(name.rfind('.') + 1, std::string::npos, format.extension);
  return name;
}

}  // namespace kelbo

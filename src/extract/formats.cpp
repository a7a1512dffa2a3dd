#include "extract/formats.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "extract/flac/flac_sink.h"
#include "extract/track_table.h"
#include "extract/wav/wav_sink.h"
#if KELBO_HAVE_VORBIS
#include "extract/vorbis/vorbis_sink.h"
#endif
#if KELBO_HAVE_OPUS
#include "extract/opus/opus_sink.h"
#endif

namespace kelbo {
namespace {

std::optional<int64_t> unknown_ahead(const TrackPlan& /*plan*/) { return std::nullopt; }

std::unique_ptr<AudioSink> make_flac(SeekableOutput& output, const EncoderSettings& settings) {
  return flac::make_flac_sink(output, flac::EncoderSettings{}, settings.tags,
                              settings.picture_block, settings.late_comments);
}

// Each sink below takes any output; these give it the table's two types.
template <typename Output>
std::unique_ptr<AudioSink> make_wav(Output& output, const EncoderSettings& settings) {
  return make_wav_sink(output, settings.tags);
}

// The lossy formats are built only where their libraries were found; their
// rows stay, naming the library this build lacks.
#if KELBO_HAVE_VORBIS
template <typename Output>
std::unique_ptr<AudioSink> make_ogg(Output& output, const EncoderSettings& settings) {
  return make_vorbis_sink(output, settings.vorbis_quality, settings.tags);
}
constexpr std::string_view k_vorbis_missing;
constexpr auto* ogg_file = make_ogg<SeekableOutput>;
constexpr auto* ogg_stream = make_ogg<ByteOutput>;
#else
constexpr std::string_view k_vorbis_missing = "libvorbis";
constexpr decltype(FormatInfo::make_sink) ogg_file = nullptr;
constexpr decltype(FormatInfo::make_stream_sink) ogg_stream = nullptr;
#endif
#if KELBO_HAVE_OPUS
template <typename Output>
std::unique_ptr<AudioSink> make_opus(Output& output, const EncoderSettings& settings) {
  return make_opus_sink(output, settings.opus_bitrate_kbps, settings.tags);
}
constexpr std::string_view k_opus_missing;
constexpr auto* opus_file = make_opus<SeekableOutput>;
constexpr auto* opus_stream = make_opus<ByteOutput>;
#else
constexpr std::string_view k_opus_missing = "libopus";
constexpr decltype(FormatInfo::make_sink) opus_file = nullptr;
constexpr decltype(FormatInfo::make_stream_sink) opus_stream = nullptr;
#endif

constexpr std::array<FormatInfo, 4> k_formats = {{
    // WAV: the header and the sampler chunk around the audio, written in
    // order, so a stream needs nothing more than a file does.
    {OutputFormat::wav, "wav", "WAV", "wav", "", true, EncoderSetting::none, GainTags::none, false,
     CoverArt::none, wav_file_bytes, make_wav<SeekableOutput>, make_wav<ByteOutput>},
    // FLAC: the stream's header (sizes, checksum, seek table) is completed
    // at the end, and later loop passes reuse the frames written for the
    // first; the size is known only once encoded.
    {OutputFormat::flac, "flac", "FLAC", "flac", "", true, EncoderSetting::none,
     GainTags::replay_gain, true, CoverArt::picture_block, unknown_ahead, make_flac, nullptr},
    // Ogg Vorbis and Ogg Opus: pages written in order, the last one's
    // granule position trimming the stream to its length, so a stream
    // needs nothing more than a file does.
    {OutputFormat::ogg, "ogg", "Ogg Vorbis", "ogg", k_vorbis_missing, false,
     EncoderSetting::quality, GainTags::replay_gain, false, CoverArt::comment, unknown_ahead,
     ogg_file, ogg_stream},
    {OutputFormat::opus, "opus", "Opus", "opus", k_opus_missing, false, EncoderSetting::bitrate,
     GainTags::r128, false, CoverArt::comment, unknown_ahead, opus_file, opus_stream},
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

std::string output_file_name(int track_index, const FormatInfo& format, PlanPart part) {
  // The table's names end in ".wav"; other formats change the extension.
  std::string name(k_output_names[static_cast<std::size_t>(track_index)]);
  const std::string_view suffix = part == PlanPart::intro  ? "_intro."
                                  : part == PlanPart::loop ? "_loop."
                                                           : ".";
  name.replace(name.rfind('.'), std::string::npos, suffix);
  name += format.extension;
  return name;
}

}  // namespace kelbo

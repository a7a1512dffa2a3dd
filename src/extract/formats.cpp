#include "extract/formats.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "extract/flac/flac_sink.h"
#include "extract/track_table.h"
#include "extract/wav/wav_sink.h"
#if !KELBO_CODEC_MODULE
#include "extract/codec_sinks.h"
#endif

namespace kelbo {
namespace {

std::optional<int64_t> unknown_ahead(const TrackPlan& /*plan*/) { return std::nullopt; }

std::unique_ptr<AudioSink> make_flac(SeekableOutput& output, const EncoderSettings& settings) {
  return flac::make_flac_sink(output, flac::EncoderSettings{}, settings.tags,
                              settings.picture_block, settings.late_comments);
}

// The WAV sink takes any output; this gives it the table's two types.
template <typename Output>
std::unique_ptr<AudioSink> make_wav(Output& output, const EncoderSettings& settings) {
  return make_wav_sink(output, settings.tags);
}

// The lossy formats are built only where their libraries were found (their
// rows stay, naming the library this build lacks). Their sinks are in the
// codec module, unless the tool links the libraries itself.
#if KELBO_CODEC_MODULE
constexpr SinkHome k_lossy_home = SinkHome::codec_module;
constexpr FormatSinks k_ogg_table_sinks{};
constexpr FormatSinks k_opus_table_sinks{};
#else
constexpr SinkHome k_lossy_home = SinkHome::table;
constexpr FormatSinks k_ogg_table_sinks = k_ogg_sinks;
constexpr FormatSinks k_opus_table_sinks = k_opus_sinks;
#endif
constexpr std::string_view k_vorbis_missing = KELBO_HAVE_VORBIS ? "" : "libvorbis";
constexpr std::string_view k_opus_missing = KELBO_HAVE_OPUS ? "" : "libopus";

constexpr std::array<FormatInfo, 4> k_formats = {{
    // WAV: the header and the sampler chunk around the audio, written in
    // order, so a stream needs nothing more than a file does.
    {OutputFormat::wav,
     "wav",
     "WAV",
     "wav",
     "",
     SinkHome::table,
     true,
     EncoderSetting::none,
     GainTags::none,
     false,
     CoverArt::none,
     LoopDescription::sampler_chunk,
     wav_file_bytes,
     {make_wav<SeekableOutput>, make_wav<ByteOutput>}},
    // FLAC: the stream's header (sizes, checksum, seek table) is completed
    // at the end, and later loop passes reuse the frames written for the
    // first; the size is known only once encoded.
    {OutputFormat::flac,
     "flac",
     "FLAC",
     "flac",
     "",
     SinkHome::table,
     true,
     EncoderSetting::none,
     GainTags::replay_gain,
     true,
     CoverArt::picture_block,
     LoopDescription::loop_tags,
     unknown_ahead,
     {make_flac, nullptr}},
    // Ogg Vorbis and Ogg Opus (codec_sinks.h).
    {OutputFormat::ogg, "ogg", "Ogg Vorbis", "ogg", k_vorbis_missing, k_lossy_home, false,
     EncoderSetting::quality, GainTags::replay_gain, false, CoverArt::comment,
     LoopDescription::loop_tags, unknown_ahead, k_ogg_table_sinks},
    {OutputFormat::opus, "opus", "Opus", "opus", k_opus_missing, k_lossy_home, false,
     EncoderSetting::bitrate, GainTags::r128, false, CoverArt::comment, LoopDescription::loop_tags,
     unknown_ahead, k_opus_table_sinks},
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

namespace {

// Whether `a` and `b` are the same but for ASCII case.
bool same_but_for_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

const FormatInfo* find_format(std::string_view name) {
  for (const FormatInfo& info : k_formats) {
    if (same_but_for_case(name, info.name)) {
      return &info;
    }
  }
  return nullptr;
}

const FormatInfo* find_format_by_extension(std::string_view extension) {
  for (const FormatInfo& info : k_formats) {
    if (same_but_for_case(extension, info.extension)) {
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

#include "extract/formats/formats.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "extract/formats/flac/flac_sink.h"
#include "extract/formats/opus/opus_sink.h"
#include "extract/formats/vorbis/vorbis_sink.h"
#include "extract/formats/wav/wav_sink.h"
#include "extract/plan/track_table.h"
#include "extract/tags/track_tags.h"

namespace kelbo {
namespace {

std::optional<int64_t> unknown_ahead(const TrackPlan& /*plan*/) { return std::nullopt; }

std::unique_ptr<AudioSink> make_flac(SeekableOutput& output, const EncoderSettings& settings) {
  return flac::make_flac_sink(output, flac::EncoderSettings{}, settings.tags,
                              settings.picture_block, settings.late_comments);
}

// The WAV and Ogg sinks take any output; these give them the table's two
// types. WAV writes its header and sampler chunk around the audio in order;
// Ogg pages are written in order, the last one's granule position trimming
// the stream to its length: a stream needs nothing more than a file does.
// Only the late comments need a file: the Ogg sinks write their comment
// header again at the end, into the room they kept for them.
template <typename Output>
std::unique_ptr<AudioSink> make_wav(Output& output, const EncoderSettings& settings) {
  return make_wav_sink(output, settings.tags);
}
std::unique_ptr<AudioSink> make_ogg(SeekableOutput& output, const EncoderSettings& settings) {
  return make_vorbis_sink(output, k_vorbis_quality.value_or_default(settings.setting),
                          settings.tags, settings.picture_comment, settings.late_comments);
}
std::unique_ptr<AudioSink> make_ogg_stream(ByteOutput& output, const EncoderSettings& settings) {
  return make_vorbis_sink(output, k_vorbis_quality.value_or_default(settings.setting),
                          settings.tags, settings.picture_comment);
}
std::unique_ptr<AudioSink> make_opus(SeekableOutput& output, const EncoderSettings& settings) {
  return make_opus_sink(output, k_opus_bitrate.value_or_default(settings.setting), settings.tags,
                        settings.picture_comment, settings.late_comments);
}
std::unique_ptr<AudioSink> make_opus_stream(ByteOutput& output, const EncoderSettings& settings) {
  return make_opus_sink(output, k_opus_bitrate.value_or_default(settings.setting), settings.tags,
                        settings.picture_comment);
}

// WAV's INFO chunk names six of the user's tags.
constexpr TagFields k_wav_tag_fields = {.place = "WAV's INFO chunk", .keys = k_info_keys};

constexpr std::array<FormatInfo, 4> k_formats = {{
    {.id = OutputFormat::wav,
     .name = "wav",
     .title = "WAV",
     .extension = "wav",
     .lossless = true,
     .setting = nullptr,
     .streams_endless = true,
     .tag_fields = &k_wav_tag_fields,
     .gain_tags = GainTags::none,
     .takes_late_comments = false,
     .cover_art = CoverArt::none,
     .loop = LoopDescription::sampler_chunk,
     .loop_tag_units = LoopTagUnits::frames,
     .file_bytes = wav_file_bytes,
     .sinks = {make_wav<SeekableOutput>, make_wav<ByteOutput>}},
    // FLAC: the stream's header (sizes, checksum, seek table) is completed
    // at the end, and blocks that repeat earlier ones reuse their frames;
    // the size is known only once encoded.
    {.id = OutputFormat::flac,
     .name = "flac",
     .title = "FLAC",
     .extension = "flac",
     .lossless = true,
     .setting = nullptr,
     .streams_endless = false,
     .tag_fields = nullptr,
     .gain_tags = GainTags::replay_gain,
     .takes_late_comments = true,
     .cover_art = CoverArt::picture_block,
     .loop = LoopDescription::loop_tags,
     .loop_tag_units = LoopTagUnits::frames,
     .file_bytes = unknown_ahead,
     .sinks = {make_flac, nullptr}},
    // Ogg Vorbis and Opus: the comment header comes before the audio; in a
    // file it keeps room for the late comments and is written again at the
    // end, while a stream's first pages are gone by then.
    {.id = OutputFormat::ogg,
     .name = "ogg",
     .title = "Ogg Vorbis",
     .extension = "ogg",
     .lossless = false,
     .setting = &k_vorbis_quality,
     .streams_endless = false,
     .tag_fields = nullptr,
     .gain_tags = GainTags::replay_gain,
     .takes_late_comments = true,
     .cover_art = CoverArt::comment,
     .loop = LoopDescription::loop_tags,
     .loop_tag_units = LoopTagUnits::frames,
     .file_bytes = unknown_ahead,
     .sinks = {make_ogg, make_ogg_stream}},
    {.id = OutputFormat::opus,
     .name = "opus",
     .title = "Opus",
     .extension = "opus",
     .lossless = false,
     .setting = &k_opus_bitrate,
     .streams_endless = false,
     .tag_fields = nullptr,
     .gain_tags = GainTags::r128,
     .takes_late_comments = true,
     .cover_art = CoverArt::comment,
     .loop = LoopDescription::loop_tags,
     .loop_tag_units = LoopTagUnits::opus_samples,
     .file_bytes = unknown_ahead,
     .sinks = {make_opus, make_opus_stream}},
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

// The sinks of the formats that need the codec libraries, Ogg Vorbis
// (libvorbisenc) and Opus (libopusenc), in the format table's types. The
// tool holds them in its format table where it links those libraries itself
// (a static build); every other build keeps them in the loadable codec
// module (codec_module.h), which exports them. Each is empty where its
// library was not found.
#pragma once

#include <memory>

#include "extract/formats.h"
#include "extract/opus/opus_sink.h"
#include "extract/vorbis/vorbis_sink.h"

namespace kelbo {

// Each sink takes any output; these give it the table's two types. Ogg
// pages are written in order, the last one's granule position trimming the
// stream to its length, so a stream needs nothing more than a file does.
#if KELBO_HAVE_VORBIS
template <typename Output>
std::unique_ptr<AudioSink> make_ogg(Output& output, const EncoderSettings& settings) {
  return make_vorbis_sink(output, settings.vorbis_quality, settings.tags, settings.picture_comment);
}
inline constexpr FormatSinks k_ogg_sinks{make_ogg<SeekableOutput>, make_ogg<ByteOutput>};
#else
inline constexpr FormatSinks k_ogg_sinks{};
#endif
#if KELBO_HAVE_OPUS
template <typename Output>
std::unique_ptr<AudioSink> make_opus(Output& output, const EncoderSettings& settings) {
  return make_opus_sink(output, settings.opus_bitrate_kbps, settings.tags,
                        settings.picture_comment);
}
inline constexpr FormatSinks k_opus_sinks{make_opus<SeekableOutput>, make_opus<ByteOutput>};
#else
inline constexpr FormatSinks k_opus_sinks{};
#endif

}  // namespace kelbo

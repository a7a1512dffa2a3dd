// The loadable codec module's one export: the Ogg Vorbis and Opus sinks of
// this build. KELBO_MODULE_EXPORT (set by CMake for the system) makes the
// entry the module's only exported name.
#include "extract/codec_module.h"

#include "extract/codec_sinks.h"

namespace kelbo {
namespace {

FormatSinks module_sinks(OutputFormat format) {
  switch (format) {
    case OutputFormat::wav:
    case OutputFormat::flac:
      break;
    case OutputFormat::ogg:
      return k_ogg_sinks;
    case OutputFormat::opus:
      return k_opus_sinks;
  }
  return {};
}

constexpr CodecModule k_module{KELBO2WAV_VERSION, module_sinks};

}  // namespace
}  // namespace kelbo

extern "C" KELBO_MODULE_EXPORT const kelbo::CodecModule* kelbo2wav_codec_module() {
  return &kelbo::k_module;
}

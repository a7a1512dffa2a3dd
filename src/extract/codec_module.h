// The interface of the loadable codec module (kelbo2wav-ogg.so, or .dll):
// the sinks of the formats a build keeps there, beside the codec libraries
// the module links (the rows whose sink_home is SinkHome::codec_module).
// The module exports one function under k_codec_module_entry, of type
// CodecModuleEntry. Tool and module come from one build: the tool takes a
// module only if its version is the tool's.
#pragma once

#include "extract/formats.h"

namespace kelbo {

struct CodecModule {
  const char* version;  // the project's version, as --version prints it
  // The sinks of `format`, or empty ones for a format not in the module.
  FormatSinks (*sinks)(OutputFormat format);
};

// The module's one exported function: a C name, so that the tool can look
// it up without knowing how C++ names are mangled.
using CodecModuleEntry = const CodecModule* (*)();
inline constexpr char k_codec_module_entry[] = "kelbo2wav_codec_module";

}  // namespace kelbo

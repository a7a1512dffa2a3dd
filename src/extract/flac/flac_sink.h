// FLAC as a sink (placeholder until the encoder lands).
#pragma once

#include <memory>

#include "extract/sink.h"

namespace kelbo {

std::unique_ptr<AudioSink> make_flac_sink(ByteOutput& output);

}  // namespace kelbo

// No FLAC encoder yet: the sink cannot be made.
#include "extract/flac/flac_sink.h"

namespace kelbo {

std::unique_ptr<AudioSink> make_flac_sink(ByteOutput& /*output*/) { return nullptr; }

}  // namespace kelbo

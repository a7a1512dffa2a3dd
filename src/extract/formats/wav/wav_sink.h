// The WAV format as a sink: the header, the audio as it comes, and the
// sampler chunk when the plan describes a loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extract/formats/wav/wav_header.h"
#include "extract/sink/sink.h"

namespace kelbo {

// A sink that stores the audio as a RIFF WAVE file in `output`, which must
// outlive it. Plain spans go to the output's append_from_archive, so a file
// output can move them without a user buffer.
// `tags` ("KEY=value") with an INFO id go into a LIST/INFO chunk after the
// audio (and the sampler chunk); without such tags the file has none.
// The file is RIFF WAVE where its sizes fit 32 bits and RF64 where they do
// not, or always RF64 where `at_least` says so.
std::unique_ptr<AudioSink> make_wav_sink(ByteOutput& output, std::vector<std::string> tags = {},
                                         WavForm at_least = WavForm::riff);

// The size of the WAV file of `plan`: header (RIFF's or RF64's, as its sizes
// need), audio, and the sampler chunk when a loop is described. Always known
// ahead, less the INFO chunk of any tags.
std::optional<int64_t> wav_file_bytes(const TrackPlan& plan);

}  // namespace kelbo

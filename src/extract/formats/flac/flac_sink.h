// The FLAC format as a sink: 16-bit stereo at 44.1 kHz in blocks of one
// fixed size, the MD5 of the audio, tags, the cover picture where there is
// one, the WAV file's chunks as foreign metadata when a loop is described,
// and a seek table.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "extract/formats/flac/subframe.h"
#include "extract/formats/wav/wav_header.h"
#include "extract/sink/sink.h"
#include "extract/tags/late_comments.h"

namespace kelbo::flac {

// A sink that stores the audio as a FLAC stream in `output`, which must be
// seekable (STREAMINFO and the seek table are completed at the end, and
// blocks that repeat earlier ones reuse their frames by reading them back)
// and outlive the sink. One sink per thread; sinks share nothing.
std::unique_ptr<AudioSink> make_flac_sink(SeekableOutput& output);

// The same with a model search other than the default, for comparisons.
// `tags` are "KEY=value" comments after the tool's own; `picture`, where
// set, is the payload of a PICTURE block that follows them; `late_comments`
// (where set, outliving the sink) follow the tags, filled in at the end.
// The foreign metadata describes an RF64 file where `foreign_form_at_least`
// says so, and else where the WAV file's sizes need it.
std::unique_ptr<AudioSink> make_flac_sink(
    SeekableOutput& output, const EncoderSettings& settings, std::vector<std::string> tags = {},
    std::shared_ptr<const std::vector<std::byte>> picture = nullptr,
    const LateComments* late_comments = nullptr, WavForm foreign_form_at_least = WavForm::riff);

}  // namespace kelbo::flac

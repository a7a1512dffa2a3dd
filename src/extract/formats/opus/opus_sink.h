// Ogg Opus as a sink, through libopusenc and libopus: the 44,100 Hz audio
// resampled to the 48 kHz Opus codes, at a variable bit rate, with the
// track's comments (loop tags in 48 kHz samples of the decoded stream) and
// the pre-skip and last granule position that trim the decoded stream to
// the plan's length. libopusenc's comment header is replaced with one paged
// here (ogg_pages.h) that also holds the cover's comment, shared by every
// track and written from where it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/sink/sink.h"
#include "extract/tags/late_comments.h"

namespace kelbo {

// A sink that writes the Ogg Opus stream to `output` in order (it never
// revisits a byte); `output` must outlive it. `bitrate_kbps` is 6 to 512.
// `last_comment`, where set, is one more "KEY=value" comment after `tags`
// (the cover's), which other sinks may be reading at the same time. One
// sink per thread; sinks share nothing else.
std::unique_ptr<AudioSink> make_opus_sink(
    ByteOutput& output, int32_t bitrate_kbps, std::vector<std::string> tags = {},
    std::shared_ptr<const std::string> last_comment = nullptr);

// The same sink over a file, which with `late_comments` keeps room for them
// in its comment header (after `tags`, before `last_comment`) and fills them
// in at the end (extract/formats/ogg/ogg_comment_header.h).
std::unique_ptr<AudioSink> make_opus_sink(SeekableOutput& output, int32_t bitrate_kbps,
                                          std::vector<std::string> tags,
                                          std::shared_ptr<const std::string> last_comment,
                                          const LateComments* late_comments);

}  // namespace kelbo

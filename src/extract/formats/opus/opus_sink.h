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

#include "extract/formats/encoder_setting.h"
#include "extract/sink/sink.h"
#include "extract/tags/late_comments.h"

namespace kelbo {

// The bit rate, as --bitrate takes it: kbit/s of variable bit rate.
inline constexpr EncoderSetting k_opus_bitrate = {.option = "--bitrate",
                                                  .value_name = "KBPS",
                                                  .what = "Opus bit rate in kbit/s",
                                                  .mode = "variable",
                                                  .min = 6,
                                                  .max = 512,
                                                  .default_value = 160};

// A sink that writes the Ogg Opus stream to `output` in order (it never
// revisits a byte); `output` must outlive it. `bitrate_kbps` is within
// k_opus_bitrate.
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

// Ogg Vorbis as a sink, through libvorbisenc and libogg: 44,100 Hz stereo
// at a quality of the Vorbis scale, the track's comments (loop tags in
// 44,100 Hz frames), and a last granule position that trims the decoded
// stream to exactly the plan's frames. The comment header and the codebooks
// are paged here (ogg_pages.h), so that the cover's comment, shared by every
// track, is written from where it is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "extract/formats/encoder_setting.h"
#include "extract/sink/sink.h"
#include "extract/tags/late_comments.h"

namespace kelbo {

// The Vorbis quality scale, as --quality takes it (libvorbisenc's VBR
// quality times ten).
inline constexpr EncoderSetting k_vorbis_quality = {.option = "--quality",
                                                    .value_name = "Q",
                                                    .what = "Ogg Vorbis quality",
                                                    .mode = "",
                                                    .min = -1,
                                                    .max = 10,
                                                    .default_value = 6};

// A sink that writes the Ogg Vorbis stream to `output` in order (it never
// revisits a byte, so a stream works as a file does); `output` must outlive
// it. `quality` is within k_vorbis_quality. `last_comment`, where set, is one more
// "KEY=value" comment after `tags` (the cover's), which other sinks may be
// reading at the same time. One sink per thread; sinks share nothing else.
std::unique_ptr<AudioSink> make_vorbis_sink(
    ByteOutput& output, int32_t quality, std::vector<std::string> tags = {},
    std::shared_ptr<const std::string> last_comment = nullptr);

// The same sink over a file, which with `late_comments` keeps room for them
// in its comment header (after `tags`, before `last_comment`) and fills them
// in at the end (extract/formats/ogg/ogg_comment_header.h).
std::unique_ptr<AudioSink> make_vorbis_sink(SeekableOutput& output, int32_t quality,
                                            std::vector<std::string> tags,
                                            std::shared_ptr<const std::string> last_comment,
                                            const LateComments* late_comments);

}  // namespace kelbo

// The output formats, one row each: everything the rest of the tool needs
// to know of a format to name its files, list them, size them and store
// audio in them. Adding a format is a folder beside wav/ and flac/ and a
// row in formats.cpp. Every build has every format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/formats/encoder_setting.h"
#include "extract/plan/plan.h"
#include "extract/sink/sink.h"
#include "extract/tags/late_comments.h"
#include "extract/tags/loop_tags.h"

namespace kelbo {

enum class OutputFormat { wav, flac, ogg, opus };

// The setting of the format's encoder, already checked, and the tags of the
// one output a sink writes.
struct EncoderSettings {
  // The value of the format's EncoderSetting (--quality, --bitrate), within
  // its range; nullopt: its default. A format without one ignores it.
  std::optional<int32_t> setting;
  // "KEY=value" comments after the tool's own (the user's tags, then the
  // loudness figures, then the picture where a format carries it as one);
  // WAV keeps those INFO has ids for. Empty: none.
  std::vector<std::string> tags;
  // The payload of the cover's FLAC PICTURE block (extract/tags/picture.h),
  // shared by every output of a run; null: no cover, or one the format
  // carries as a comment.
  std::shared_ptr<const std::vector<std::byte>> picture_block;
  // The cover as the comment that carries it (picture_comment in
  // extract/tags/picture.h), after `tags`, for a format whose cover_art is
  // CoverArt::comment; shared by every output of a run; null: no cover.
  std::shared_ptr<const std::string> picture_comment;
  // Where set, comments known only at the end of the encoding, after
  // `tags`: the file sink of a format that `takes_late_comments` fills them
  // in then; for any other sink the caller waits for them and adds them to
  // `tags`.
  const LateComments* late_comments = nullptr;

  friend bool operator==(const EncoderSettings&, const EncoderSettings&) = default;
};
// The user tags a format has fields for, where it has no free-form
// comments: a --tag of another key is left out, with a note.
struct TagFields {
  std::string_view place;                  // "WAV's INFO chunk"
  std::span<const std::string_view> keys;  // in the order the format lists them
};

// Which loudness tags a format carries.
enum class GainTags {
  none,         // WAV
  replay_gain,  // REPLAYGAIN_* against -18 LUFS (FLAC, Ogg Vorbis)
  r128,         // R128_* in 1/256 dB against -23 LUFS (Opus)
};

// How a format carries the cover picture.
enum class CoverArt {
  none,           // WAV
  picture_block,  // a PICTURE metadata block (FLAC)
  comment,        // the METADATA_BLOCK_PICTURE comment (Ogg Vorbis, Opus)
};

// How a format describes the loop that --loop-points asks for.
enum class LoopDescription {
  sampler_chunk,  // a RIFF smpl chunk after the audio (WAV)
  loop_tags,      // Vorbis comments named in the --loop-tags style
};

// The make functions of a format's sinks.
struct FormatSinks {
  // A sink that stores the audio in a file (or anything else that can be
  // read back and overwritten).
  std::unique_ptr<AudioSink> (*make_sink)(SeekableOutput& output,
                                          const EncoderSettings& settings) = nullptr;
  // A sink for an output that is only appended to (a stream), or null where
  // the format must revisit its first bytes: such a stream is spooled.
  std::unique_ptr<AudioSink> (*make_stream_sink)(ByteOutput& output,
                                                 const EncoderSettings& settings) = nullptr;

  [[nodiscard]] bool empty() const { return make_sink == nullptr; }
  [[nodiscard]] bool needs_seekable_output() const { return make_stream_sink == nullptr; }
};

struct FormatInfo {
  OutputFormat id;
  std::string_view name;       // as --format takes it and --list --json shows it
  std::string_view title;      // as the messages name it
  std::string_view extension;  // of the output files, without the dot
  bool lossless;               // decodes to the WAV file's audio exactly
  // The number its encoder is tuned by (its own option), or null.
  const EncoderSetting* setting;
  // Whether --endless can stream it: the intro, then the loop body without
  // end, to a reader that plays as it reads.
  bool streams_endless;
  // The user tags it has fields for, or null: every key, as a comment.
  const TagFields* tag_fields;
  GainTags gain_tags;
  // Whether its file sink (make_sink) can fill in LateComments at the end:
  // FLAC completes its header then anyway, Ogg Vorbis and Opus write their
  // comment header again into the room they kept. A stream sink never can:
  // its first bytes are sent before the end.
  bool takes_late_comments;
  CoverArt cover_art;
  LoopDescription loop;
  // The units its loop tags count in (with LoopDescription::loop_tags).
  LoopTagUnits loop_tag_units;
  // The file's size in bytes as the plan fixes it ahead of writing, or
  // nullopt where only the encoding tells.
  std::optional<int64_t> (*file_bytes)(const TrackPlan& plan);
  // Every format has a file sink.
  FormatSinks sinks;
};

// Every format, in the order --help and the messages name them.
std::span<const FormatInfo> output_formats();

const FormatInfo& format_info(OutputFormat format);

// The format called `name` (compared without regard to ASCII case, as
// extensions are: --format=OGG is Ogg Vorbis), or null.
const FormatInfo* find_format(std::string_view name);

// The format whose files end in "." + `extension` (compared without regard
// to ASCII case: T3.FLAC is FLAC), or null.
const FormatInfo* find_format_by_extension(std::string_view extension);

// The file name of zero-based track `track_index` in `format`:
// vesk_01.wav, vesk_01.flac, ...
// With a part of the track alone, _intro or _loop comes before the dot:
// vesk_01_intro.ogg, vesk_01_loop.ogg.
std::string output_file_name(int track_index, const FormatInfo& format,
                             PlanPart part = PlanPart::whole);

}  // namespace kelbo

// The user's own tags and the loudness figures, as the Vorbis comments of
// FLAC, Ogg Vorbis and Opus carry them after the tool's own, and as the
// LIST/INFO chunk WAV carries the few it has names for.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelbo {

// A tag from the command line: for every track (track 0) or for track 1 to 7.
struct UserTag {
  int track = 0;
  std::string key;
  std::string value;

  friend bool operator==(const UserTag&, const UserTag&) = default;
};

// What is wrong with a tag, or ok.
enum class TagProblem {
  ok,
  empty_key,
  bad_key,    // '=' or a byte outside 0x20 to 0x7D (space to '}')
  tool_key,   // a key the tool writes itself (see tool_key_option)
  bad_value,  // not valid UTF-8
};

// Checks one key and its value as a Vorbis comment field name and value:
// a name is 0x20 to 0x7D without '=' (printable ASCII but '~'), a value
// UTF-8.
TagProblem check_tag(std::string_view key, std::string_view value);

// For a key the tool writes itself (compared without regard to ASCII case),
// the option that makes it write the key: "--loop-points" for the loop tags
// of every style, "--replay-gain" for the ReplayGain and R128 gains,
// "--picture" for METADATA_BLOCK_PICTURE, and "" for TRACKNUMBER and
// TRACKTOTAL, which every file carries. nullopt for any other key.
std::optional<std::string_view> tool_key_option(std::string_view key);

bool valid_utf8(std::string_view text);

// The most the user's comments of one track may take as stored (each
// comment with its 4-byte length), leaving room in FLAC's 24-bit block
// length for the vendor string and the tool's own tags.
inline constexpr std::size_t k_max_user_comment_bytes = (std::size_t{1} << 24) - 1 - 4096;

// "KEY=value" for zero-based track `track_index`: the tags for every track
// and those for this one, in the order given; a later tag replaces an
// earlier one of the same key (compared without regard to ASCII case) at the
// earlier one's place.
std::vector<std::string> user_comments(std::span<const UserTag> tags, int track_index);

// The stored size of `comments` in a Vorbis comment block.
std::size_t comment_bytes(std::span<const std::string> comments);

// Loudness figures of one output and of the set it belongs to.
struct LoudnessGains {
  std::optional<double> track_lufs;  // nullopt: silent (nothing above the absolute gate)
  double track_peak = 0;             // linear, 1.0 for full scale
  std::optional<double> album_lufs;
  double album_peak = 0;
};

// The ReplayGain 2.0 comments (FLAC, Ogg Vorbis), against -18 LUFS:
// REPLAYGAIN_TRACK_GAIN ("-7.89 dB"), _TRACK_PEAK (six decimals), the same
// two for the album, and REPLAYGAIN_REFERENCE_LOUDNESS.
std::vector<std::string> replay_gain_comments(const LoudnessGains& gains);

// The Opus comments R128_TRACK_GAIN and R128_ALBUM_GAIN: the gain to -23
// LUFS in 1/256 dB, as a whole number (the header's output gain stays 0).
std::vector<std::string> r128_comments(const LoudnessGains& gains);

// The most replay_gain_comments and r128_comments can take as stored (each
// comment with its 4-byte length), whatever the figures: the room a file
// keeps for them when they come at the end.
std::size_t max_replay_gain_comment_bytes();
std::size_t max_r128_comment_bytes();

// The gain in dB that brings `lufs` to `reference_lufs` (0 for silence).
double gain_db(std::optional<double> lufs, double reference_lufs);
inline constexpr double k_replay_gain_reference_lufs = -18.0;
inline constexpr double k_r128_reference_lufs = -23.0;

// `value` with `decimals` decimals, rounded half away from zero; the same
// text in every locale.
std::string fixed_decimals(double value, int decimals);

// Whether `a` and `b` are the same tag key: Vorbis comment keys are ASCII,
// compared without regard to case.
bool same_key(std::string_view a, std::string_view b);

// The keys that WAV's INFO chunk has fields for, in the order it lists them.
inline constexpr std::array<std::string_view, 6> k_info_keys = {"TITLE", "ARTIST", "ALBUM",
                                                                "DATE",  "GENRE",  "COMMENT"};

// The key's four-letter INFO id in WAV (TITLE is INAM, ...), or empty where
// INFO has none.
std::string_view info_id(std::string_view key);

// A "LIST" chunk of type "INFO" holding those of `comments` that INFO has
// ids for, and ITRK for the track number `track_number`; empty where none of
// `comments` has an id. Its size is even, as every chunk's is.
std::vector<std::byte> info_chunk(std::span<const std::string> comments, int track_number);

}  // namespace kelbo

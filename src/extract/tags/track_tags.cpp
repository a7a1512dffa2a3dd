/*
 * Checks tags given as key and value, joins them into "KEY=value" comments, writes loudness
 * figures as comments of the same form, and packs comments into a RIFF chunk. Keys are matched
 * through same_key wherever they are compared, so case rules live in one place. user_comments does
 * not check what it joins: check_tag has to pass a tag first, because key_of ends a key at the
 * first '=' and would misread one that contains it. The functions share only constants, so results
 * depend on the arguments alone.
 */
#include "extract/tags/track_tags.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cmath>
#include <utility>

#include "extract/plan/track_table.h"

namespace kelbo {
namespace {

// Changes ASCII letters only and ignores the C locale, so other bytes compare as they are.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The view points into `comment` and must not outlive it. Without '=', find gives npos and the
// whole comment is the key.
std::string_view key_of(std::string_view comment) { return comment.substr(0, comment.find('=')); }

// INFO's ids for k_info_keys, in the same order. ITRK, the track number, is
// the tool's.
constexpr std::array<std::string_view, k_info_keys.size()> k_info_ids = {"INAM", "IART", "IPRD",
                                                                         "ICRD", "IGNR", "ICMT"};

void append_text(std::vector<std::byte>& out, std::string_view text) {
  for (const char c : text) {
    out.push_back(static_cast<std::byte>(c));
  }
}

void append_le32(std::vector<std::byte>& out, uint32_t value) {
  // Shifts give the low byte first whatever the host's byte order.
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFU));
  }
}

}  // namespace

bool same_key(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return upper(x) == upper(y); });
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence's length and the least code point it may encode
    // (longer forms of smaller ones are invalid).
    std::size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0U) == 0xC0) {
      length = 2, code = lead & 0x1FU, least = 0x80;
    } else if ((lead & 0xF0U) == 0xE0) {
      length = 3, code = lead & 0x0FU, least = 0x800;
    } else if ((lead & 0xF8U) == 0xF0) {
      length = 4, code = lead & 0x07U, least = 0x10000;
    } else {
      // A continuation byte (0x80 to 0xBF) cannot lead, nor can 0xF8 and above.
      return false;
    }
    if (i + length > text.size()) {
      return false;
    }
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0U) != 0x80) {
        return false;
      }
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC, which is at least
      // 0x800 and passes. C0 80 comes to 0, below its least of 0x80, and fails.
      code = code << 6U | (next & 0x3FU);
    }
    // Surrogates and code points past U+10FFFF are no characters.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

namespace {

// The keys the tool writes itself, and the option that makes it.
struct ToolKey {
  std::string_view key;
  std::string_view option;
};
// A key added to track_comments, replay_gain_comments or r128_comments needs a row here, or
// check_tag lets a user's tag duplicate it.
constexpr std::array<ToolKey, 15> k_tool_keys = {{
    {"TRACKNUMBER", ""},
    {"TRACKTOTAL", ""},
    {"LOOPSTART", "--loop-points"},
    {"LOOPLENGTH", "--loop-points"},
    {"LOOPEND", "--loop-points"},
    {"LOOP_START", "--loop-points"},
    {"LOOP_END", "--loop-points"},
    {"REPLAYGAIN_TRACK_GAIN", "--replay-gain"},
    {"REPLAYGAIN_TRACK_PEAK", "--replay-gain"},
    {"REPLAYGAIN_ALBUM_GAIN", "--replay-gain"},
    {"REPLAYGAIN_ALBUM_PEAK", "--replay-gain"},
    {"REPLAYGAIN_REFERENCE_LOUDNESS", "--replay-gain"},
    {"R128_TRACK_GAIN", "--replay-gain"},
    {"R128_ALBUM_GAIN", "--replay-gain"},
    {"METADATA_BLOCK_PICTURE", "--picture"},
}};

}  // namespace

std::optional<std::string_view> tool_key_option(std::string_view key) {
  for (const ToolKey& tool_key : k_tool_keys) {
    if (same_key(key, tool_key.key)) {
      return tool_key.option;
    }
  }
  return std::nullopt;
}

TagProblem check_tag(std::string_view key, std::string_view value) {
  if (key.empty()) {
    return TagProblem::empty_key;
  }
  // Bytes from 0x80 up fail whether char is signed (negative, below 0x20) or unsigned (above
  // 0x7D).
  if (!std::all_of(key.begin(), key.end(),
                   [](char c) { return c >= 0x20 && c <= 0x7D && c != '='; })) {
    return TagProblem::bad_key;
  }
  // Tests that an option was returned, not its text: TRACKNUMBER gives "", which still counts as a
  // tool key.
  if (tool_key_option(key)) {
    return TagProblem::tool_key;
  }
  return valid_utf8(value) ? TagProblem::ok : TagProblem::bad_value;
}

std::vector<std::string> user_comments(std::span<const UserTag> tags, int track_index) {
  std::vector<std::string> comments;
  for (const UserTag& tag : tags) {
    // tag.track counts from 1, with 0 for every track, while track_index counts from 0.
    if (tag.track != 0 && tag.track != track_index + 1) {
      continue;
    }
    std::string comment = tag.key + "=" + tag.value;
    const auto earlier = std::find_if(comments.begin(), comments.end(), [&](const std::string& c) {
      return same_key(key_of(c), tag.key);
    });
    // Order alone decides, so a later tag for every track also replaces an earlier one for this
    // track. The whole comment is swapped, including the key's spelling.
    if (earlier != comments.end()) {
      *earlier = std::move(comment);
    } else {
      comments.push_back(std::move(comment));
    }
  }
  return comments;
}

std::size_t comment_bytes(std::span<const std::string> comments) {
  std::size_t bytes = 0;
  for (const std::string& comment : comments) {
    bytes += 4 + comment.size();
  }
  return bytes;
}

double gain_db(std::optional<double> lufs, double reference_lufs) {
  return lufs ? reference_lufs - *lufs : 0.0;
}

// Works on a whole number and places the point in its digits: -7.894 with 2 decimals becomes -789,
// then "789", "7.89" and "-7.89". The scaled value must be finite and fit in 64 bits.
std::string fixed_decimals(double value, int decimals) {
  // Exact powers of ten, not a C library's pow.
  constexpr std::array<double, 7> k_scales = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000};
  assert(decimals >= 0 && decimals < static_cast<int>(k_scales.size()));
  const double scale = k_scales[static_cast<std::size_t>(decimals)];
  const auto scaled = static_cast<int64_t>(std::llround(value * scale));
  const uint64_t magnitude =
      scaled < 0 ? static_cast<uint64_t>(-scaled) : static_cast<uint64_t>(scaled);
  std::string digits = std::to_string(magnitude);
  // Pads so that a digit stands before the point: 0.05 with 2 decimals is "5", then "005", then
  // "0.05".
  if (digits.size() <= static_cast<std::size_t>(decimals)) {
    digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
  }
  if (decimals > 0) {
    digits.insert(digits.size() - static_cast<std::size_t>(decimals), 1, '.');
  }
  // The sign comes from the rounded number, so -0.001 with 2 decimals gives "0.00" without a
  // minus.
  return (scaled < 0 ? "-" : "") + digits;
}

std::vector<std::string> replay_gain_comments(const LoudnessGains& gains) {
  const auto gain = [](std::optional<double> lufs) {
    return fixed_decimals(gain_db(lufs, k_replay_gain_reference_lufs), 2) + " dB";
  };
  return {
      "REPLAYGAIN_TRACK_GAIN=" + gain(gains.track_lufs),
      "REPLAYGAIN_TRACK_PEAK=" + fixed_decimals(gains.track_peak, 6),
      "REPLAYGAIN_ALBUM_GAIN=" + gain(gains.album_lufs),
      "REPLAYGAIN_ALBUM_PEAK=" + fixed_decimals(gains.album_peak, 6),
      "REPLAYGAIN_REFERENCE_LOUDNESS=" + fixed_decimals(k_replay_gain_reference_lufs, 2) + " LUFS",
  };
}

std::vector<std::string> r128_comments(const LoudnessGains& gains) {
  // A signed 16-bit Q7.8 number of dB, as the header's output gain is.
  const auto q78 = [](std::optional<double> lufs) {
    // -13 LUFS needs -10 dB, written as -2560. Clamping comes before the cast, as converting a
    // double outside int32_t's range is undefined.
    const double steps = std::round(gain_db(lufs, k_r128_reference_lufs) * 256.0);
    return std::to_string(static_cast<int32_t>(std::clamp(steps, -32768.0, 32767.0)));
  };
  return {"R128_TRACK_GAIN=" + q78(gains.track_lufs), "R128_ALBUM_GAIN=" + q78(gains.album_lufs)};
}

std::size_t max_replay_gain_comment_bytes() {
  // 16-bit audio measures between -70 and about +7 LUFS, so its gains have
  // at most a sign and two digits before the point, and no sample peaks
  // above 1.0 (-32768): a gain of -118 dB is longer than any it gives.
  constexpr double k_louder_than_any = 100.0;
  // Measured on real output, so the bound follows changes to the keys or decimals.
  return comment_bytes(replay_gain_comments({k_louder_than_any, 1.0, k_louder_than_any, 1.0}));
}

std::size_t max_r128_comment_bytes() {
  // Clamped to -32768, the longest whole number the gains can be.
  constexpr double k_louder_than_any = 1000.0;
  // -1023 dB would be -261888 steps; the clamp makes it "-32768", six characters.
  return comment_bytes(r128_comments({k_louder_than_any, 1.0, k_louder_than_any, 1.0}));
}

std::string_view info_id(std::string_view key) {
  for (std::size_t i = 0; i < k_info_keys.size(); ++i) {
    if (same_key(key, k_info_keys[i])) {
      // Paired by position: reordering k_info_keys means reordering k_info_ids too.
      return k_info_ids[i];
    }
  }
  return {};
}

std::vector<std::byte> info_chunk(std::span<const std::string> comments, int track_number) {
  std::vector<std::pair<std::string_view, std::string>> fields;
  for (const std::string& comment : comments) {
    const std::string_view key = key_of(comment);
    if (const std::string_view id = info_id(key); !id.empty()) {
      // Skips the '=' as well, so each matching comment must contain one; substr throws when the
      // start lies past the end.
      fields.emplace_back(id, comment.substr(key.size() + 1));
    }
  }
  // Checked before ITRK is added, so a track number alone makes no chunk.
  if (fields.empty()) {
    return {};
  }
  fields.emplace_back("ITRK", std::to_string(track_number));
  // "LIST" + u32 size, "INFO", then per field its id + u32 size and the
  // text with its terminating zero, padded to an even size.
  std::vector<std::byte> chunk;
  append_text(chunk, "LIST");
  append_le32(chunk, 0);  // set below
  append_text(chunk, "INFO");
  for (const auto& [id, text] : fields) {
    append_text(chunk, id);
    // Counts the terminating zero but not the padding: "Ab" has size 3 and takes 4 bytes.
    append_le32(chunk, static_cast<uint32_t>(text.size() + 1));
    append_text(chunk, text);
    chunk.push_back(std::byte{0});
    // The 12 bytes before the first field are even and each field ends even, so the whole chunk's
    // parity is the field's own.
    if (chunk.size() % 2 != 0) {
      chunk.push_back(std::byte{0});
    }
  }
  // Leaves out "LIST" and the size itself: one field "Ab" and ITRK "1" make 34 bytes, so 26 is
  // stored.
  const auto size = static_cast<uint32_t>(chunk.size() - 8);
  for (int i = 0; i < 4; ++i) {
    chunk[4 + static_cast<std::size_t>(i)] = static_cast<std::byte>((size >> (8 * i)) & 0xFFU);
  }
  return chunk;
}

}  // namespace kelbo

// What the tool knows about the music archive: where each of the seven tracks
// lies, where its loop body starts, and what its output file is called.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "extract/base/audio_format.h"

namespace kelbo {

// One row of the track table. Once converted (see convert_track_table), all
// three fields are absolute byte positions in the archive: the intro is
// [offset, loop), the loop body is [loop, end), and after `end` the music
// continues at `loop`.
struct TrackEntry {
  int32_t offset;
  int32_t loop;
  int32_t end;
};

inline constexpr int k_track_count = 7;
using TrackTable = std::array<TrackEntry, k_track_count>;

// The table as stored, in track order: `offset` is absolute, `loop` and `end`
// are relative to `offset` (so `end` is the track's length in bytes).
inline constexpr TrackTable k_stored_track_table = {{
    {16, 874'752, 12'542'976},
    {48'725'008, 1'507'968, 28'176'384},
    {12'542'992, 1'921'024, 23'763'968},
    {76'901'392, 829'440, 22'967'296},
    {99'868'688, 1'910'784, 26'221'568},
    {126'090'256, 1'784'960, 29'317'824},
    {36'306'960, 752'128, 12'418'048},
}};

// Turns the stored relative `loop` and `end` into absolute positions.
constexpr TrackTable convert_track_table(TrackTable table) {
  for (TrackEntry& entry : table) {
    entry.loop += entry.offset;
    entry.end += entry.offset;
  }
  return table;
}

// The table in absolute positions, the only form the rest of the tool reads.
inline constexpr TrackTable k_track_table = convert_track_table(k_stored_track_table);

// Bytes 0 to 15 of the archive precede the first track.
inline constexpr int32_t k_archive_lead_in_bytes = 16;

// The tracks lie back to back from the end of the lead-in in this order of
// zero-based track indices (tracks 1, 3, 7, 2, 4, 5, 6).
inline constexpr std::array<int, k_track_count> k_archive_order = {0, 2, 6, 1, 3, 4, 5};

// The last track in archive order (track 6) ends at the smallest archive size
// that holds all seven.
inline constexpr int32_t k_archive_bytes = 155'408'080;

// The longest fade, in seconds. Every loop body is longer than this, which is
// what lets a fade span always fit inside one loop body.
inline constexpr int32_t k_max_fade_seconds = 30;

namespace detail {
constexpr bool table_is_sound(const TrackTable& table) {
  // The tracks lie back to back from the end of the lead-in in archive
  // order; every position is a frame boundary; every loop body is longer than
  // the longest fade.
  int32_t expected_offset = k_archive_lead_in_bytes;
  for (const int index : k_archive_order) {
    const TrackEntry& entry = table[static_cast<std::size_t>(index)];
    if (entry.offset != expected_offset || entry.offset % k_bytes_per_frame != 0 ||
        entry.loop % k_bytes_per_frame != 0 || entry.end % k_bytes_per_frame != 0 ||
        !(entry.offset < entry.loop && entry.loop < entry.end) ||
        entry.end - entry.loop <= k_max_fade_seconds * k_bytes_per_second) {
      return false;
    }
    expected_offset = entry.end;
  }
  return expected_offset == k_archive_bytes;
}
}  // namespace detail
static_assert(detail::table_is_sound(k_track_table));

// Output file names by zero-based track index: vesk_01.wav to vesk_07.wav.
inline constexpr std::array<std::string_view, k_track_count> k_output_names = {
    "vesk_01.wav", "vesk_02.wav", "vesk_03.wav", "vesk_04.wav",
    "vesk_05.wav", "vesk_06.wav", "vesk_07.wav",
};

}  // namespace kelbo

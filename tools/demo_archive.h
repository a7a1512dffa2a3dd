// Synthetic stand-ins for the music archive, for the demo and the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <system_error>

namespace kelbo::demo {

// Fills `frames` with frames whose every frame names its own archive frame
// index (archive byte position / 4): left = the low 16 bits, right = the high
// bits. `first_byte` is the archive position of frames[0].
void fill_position_frames(std::span<std::byte> frames, int64_t first_byte);

// The archive frame index a position frame encodes.
int64_t decode_position_frame(int16_t left, int16_t right);

// Fills one track's bytes [track.offset, track.end) with a tone of its own
// pitch for `track_index`, continuous across the seam from the loop end back
// to the loop start (the loop body holds a whole number of cycles).
void fill_tone_track(std::span<std::byte> track_bytes, int track_index);

enum class Content { tone, positions };

// Writes a full-size archive (every track) to `path`.
[[nodiscard]] std::error_code write_archive(const std::filesystem::path& path, Content content);

}  // namespace kelbo::demo

/*
 * Builds a synthetic archive file: zeros for the lead-in, then one track at a time, filled in a
 * memory buffer and written whole. The track table supplies each track's byte range and loop
 * start. Both fillers store 16-bit stereo frames through the same sample writer, and one of them
 * can be decoded back to its archive position. Nothing seeks, so a track lands at its table offset
 * only if the lead-in size and the archive order agree with the table.
 */
#include "demo_archive.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/plan/track_table.h"

namespace kelbo::demo {
namespace {

// Keeps the low 16 bits, low byte first on any host: -2 becomes FE FF.
void put_sample(std::byte* at, int32_t value) {
  const auto bits = static_cast<uint16_t>(value);
  at[0] = static_cast<std::byte>(bits & 0xFFU);
  at[1] = static_cast<std::byte>(bits >> 8U);
}

// A pentatonic set of pitches in Hz, one per track, so each file is easy to
// tell apart by ear.
constexpr std::array<double, k_track_count> k_track_pitch_hz = {220.0, 261.63, 293.66, 329.63,
                                                                392.0, 440.0,  523.25};
constexpr double k_amplitude = 6000.0;  // about -15 dBFS: audible, far from clipping
constexpr double k_two_pi = 6.283185307179586;

}  // namespace

void fill_position_frames(std::span<std::byte> frames, int64_t first_byte) {
  // Frame 65536 is stored as left 0, right 1; a trailing partial frame is left untouched.
  int64_t frame_index = first_byte / k_bytes_per_frame;
  for (std::size_t at = 0; at + k_bytes_per_frame <= frames.size(); at += k_bytes_per_frame) {
    put_sample(&frames[at], static_cast<int32_t>(frame_index & 0xFFFF));
    put_sample(&frames[at + k_bytes_per_sample], static_cast<int32_t>(frame_index >> 16));
    ++frame_index;
  }
}

int64_t decode_position_frame(int16_t left, int16_t right) {
  // Going through uint16_t prevents sign extension: left -1, right 1 gives 0x1FFFF, where a plain
  // widening of left would set every upper bit.
  return static_cast<int64_t>(static_cast<uint16_t>(left)) |
         (static_cast<int64_t>(static_cast<uint16_t>(right)) << 16);
}

void fill_tone_track(std::span<std::byte> track_bytes, int track_index) {
  const TrackEntry& track = k_track_table[static_cast<std::size_t>(track_index)];
  const int64_t loop_frame = (track.loop - track.offset) / k_bytes_per_frame;
  const int64_t loop_frames = (track.end - track.loop) / k_bytes_per_frame;
  // Whole cycles per loop body for the root and, on the right, its fifth, so
  // the frame after the last one of the loop body is exactly its first.
  const double root_cycles = std::round(k_track_pitch_hz[static_cast<std::size_t>(track_index)] *
                                        static_cast<double>(loop_frames) / k_frames_per_second);
  // Rounded again because an odd root count gives a half cycle: 101 becomes 152, not 151.5.
  const double fifth_cycles = std::round(root_cycles * 1.5);
  for (std::size_t at = 0; at + k_bytes_per_frame <= track_bytes.size(); at += k_bytes_per_frame) {
    const auto frame = static_cast<int64_t>(at / k_bytes_per_frame);
    // Before the loop start the remainder is negative, so the intro runs up to phase 0 exactly at
    // loop_frame.
    const double phase =
        static_cast<double>((frame - loop_frame) % loop_frames) / static_cast<double>(loop_frames);
    put_sample(&track_bytes[at],
               static_cast<int32_t>(k_amplitude * std::sin(k_two_pi * root_cycles * phase)));
    put_sample(&track_bytes[at + k_bytes_per_sample],
               static_cast<int32_t>(k_amplitude * std::sin(k_two_pi * fifth_cycles * phase)));
  }
}

std::error_code write_archive(const std::filesystem::path& path, Content content) {
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  errno = 0;
  std::unique_ptr<std::FILE, Closer> file(std::fopen(path.string().c_str(), "wb"));
  if (!file) {
    return {errno, std::generic_category()};
  }
  // The lead-in (zeros), then the tracks in archive order, back to back.
  const std::array<std::byte, k_archive_lead_in_bytes> lead_in{};
  bool ok = std::fwrite(lead_in.data(), 1, lead_in.size(), file.get()) == lead_in.size();
  std::vector<std::byte> bytes;
  for (const int index : k_archive_order) {
    const TrackEntry& track = k_track_table[static_cast<std::size_t>(index)];
    bytes.assign(static_cast<std::size_t>(track.end - track.offset), std::byte{0});
    if (content == Content::tone) {
      fill_tone_track(bytes, index);
    } else {
      fill_position_frames(bytes, track.offset);
    }
    // After a failed write the remaining writes are skipped.
    ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  }
  errno = 0;
  // fclose comes first so it runs even after a failure, and its flush can itself fail; release()
  // keeps Closer from closing twice.
  ok = std::fclose(file.release()) == 0 && ok;
  return ok ? std::error_code()
            : std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace kelbo::demo

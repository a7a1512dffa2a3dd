/*
 * A trial over evenly spread stretches of the music decides the block size, unless the settings
 * already fix one. Spans that add new music are listed first, each stretch is read across them
 * into one buffer, and the encoder's bit counts are summed per candidate size. The lowest sum
 * wins.
 */
#include "extract/formats/flac/block_size.h"

#include <array>
#include <cstdint>
#include <vector>

#include "extract/base/audio_format.h"

namespace kelbo::flac {

int choose_block_frames(const TrackPlan& plan, ArchiveSource& archive,
                        const EncoderSettings& settings, FrameEncoder& encoder) {
  if (settings.block_frames > 0) {
    return settings.block_frames;
  }
  // The music once: the stored spans of the intro and the loop passes that
  // repeat none before them, in output order.
  struct Piece {
    int64_t from_byte;
    int64_t frames;
  };
  std::vector<Piece> music;
  int64_t music_frames = 0;
  for (const Span span : plan.spans()) {
    if (span.kind == SpanKind::fade || span.repeat_of >= 0) {
      continue;
    }
    const int64_t frames = span.byte_count() / k_bytes_per_frame;
    music.push_back({span.from_byte, frames});
    music_frames += frames;
  }
  // Each stretch needs k_trial_frames of its own, so stretches never overlap. With 100,000 frames
  // at most 2 fit: each share is 50,000, and they start at 6,568 and 56,568.
  const int64_t stretches =
      std::min<int64_t>(settings.trial_stretches, music_frames / k_trial_frames);
  if (stretches <= 0) {
    return k_default_block_frames;
  }

  std::vector<std::byte> audio(std::size_t{k_trial_frames} * k_bytes_per_frame);
  std::array<uint64_t, k_block_sizes.size()> bits{};
  for (int64_t stretch = 0; stretch < stretches; ++stretch) {
    // Stretch `stretch` of `stretches` centred in its share of the music.
    const int64_t share = music_frames / stretches;
    // `first` counts frames from the start of the music. The loop below takes off the pieces it
    // skips, then sets it to 0 once a piece was read, so the next piece is read from its
    // beginning.
    int64_t first = stretch * share + (share - k_trial_frames) / 2;
    // Read it piece by piece across the spans it runs over.
    std::size_t filled = 0;
    for (const Piece& piece : music) {
      if (filled == audio.size()) {
        break;
      }
      if (first >= piece.frames) {
        first -= piece.frames;
        continue;
      }
      const std::size_t bytes =
          std::min<std::size_t>(audio.size() - filled,
                                static_cast<std::size_t>(piece.frames - first) * k_bytes_per_frame);
      const CopyResult read = read_or_silence(archive, piece.from_byte + first * k_bytes_per_frame,
                                              std::span<std::byte>(audio).subspan(filled, bytes));
      if (!read.status.ok()) {
        return k_default_block_frames;
      }
      filled += bytes;
      first = 0;
    }
    for (std::size_t size = 0; size < k_block_sizes.size(); ++size) {
      const std::size_t block_bytes =
          static_cast<std::size_t>(k_block_sizes[size]) * k_bytes_per_frame;
      // Blocks of each size fill the stretch exactly, 9 of 4096 or 8 of 4608, so subspan() never
      // runs past the end and the sums cover the same audio.
      for (std::size_t at = 0; at < audio.size(); at += block_bytes) {
        bits[size] +=
            encoder.trial_bits(std::span<const std::byte>(audio).subspan(at, block_bytes));
      }
    }
  }
  // The smallest; on a tie the default.
  std::size_t best = 0;
  for (std::size_t size = 0; size < k_block_sizes.size(); ++size) {
    if (k_block_sizes[size] == k_default_block_frames) {
      best = size;
    }
  }
  // The strict comparison keeps the default unless another size is really smaller; among equal
  // others the earlier in the table stays.
  for (std::size_t size = 0; size < k_block_sizes.size(); ++size) {
    if (bits[size] < bits[best]) {
      best = size;
    }
  }
  return k_block_sizes[best];
}

}  // namespace kelbo::flac

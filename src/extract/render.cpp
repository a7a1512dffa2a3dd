#include "extract/render.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <limits>

#include "extract/fast_fade.h"
#include "extract/wav_header.h"

namespace kelbo {
namespace {

// Archive positions go through std::fseek, whose offset is a `long`; that is
// 32 bits on some platforms, which still holds every position in the archive.
static_assert(k_archive_bytes <= LONG_MAX);

// The largest data length any accepted setting produces (track 6, ten passes,
// a 30-second extension) must fit the header's 32-bit size fields.
constexpr int64_t k_max_data_bytes = [] {
  int64_t largest = 0;
  for (const TrackEntry& t : k_track_table) {
    const int64_t bytes = int64_t{t.end - t.offset} + int64_t{t.end - t.loop} * 9 +
                          int64_t{k_max_fade_seconds} * k_bytes_per_second;
    largest = std::max(largest, bytes);
  }
  return largest;
}();
static_assert(k_max_data_bytes == 282'405'600);
static_assert(k_max_data_bytes + 36 <= std::numeric_limits<uint32_t>::max());

bool stop_requested(const RenderIo& io) { return io.stop_flag != nullptr && *io.stop_flag != 0; }

void fail(RenderResult& result, RenderError error) {
  result.error = error;
  result.error_number = errno;
}

}  // namespace

int64_t track_data_bytes(const TrackEntry& track, const RunOptions& options) {
  int64_t bytes =
      int64_t{track.end - track.offset} + int64_t{track.end - track.loop} * (options.repeat - 1);
  // A positive fade replaces the tail of the final pass and adds nothing.
  if (options.fade < 0) {
    bytes += int64_t{-options.fade} * k_bytes_per_second;
  }
  return bytes;
}

void copy_span(const RenderIo& io, int64_t from_byte, int64_t to_byte,
               std::optional<FadeShape> fade, RenderResult& result) {
  for (int64_t position = from_byte; position < to_byte && result.ok();
       position += k_bytes_per_second) {
    if (stop_requested(io)) {
      result.error = RenderError::interrupted;
      return;
    }
    const auto chunk_bytes =
        static_cast<std::size_t>(std::min<int64_t>(k_bytes_per_second, to_byte - position));
    const std::span<std::byte> chunk = io.buffer.first(chunk_bytes);

    errno = 0;
    if (std::fseek(io.archive, static_cast<long>(position), SEEK_SET) != 0) {
      fail(result, RenderError::read_failed);
      return;
    }
    const std::size_t read_bytes = std::fread(chunk.data(), 1, chunk.size(), io.archive);
    if (read_bytes < chunk.size()) {
      if (std::ferror(io.archive) != 0) {
        fail(result, RenderError::read_failed);
        return;
      }
      // The archive ended early: what it did not supply is silence, so the
      // output keeps the length its header announces.
      std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(read_bytes), chunk.end(), std::byte{0});
      result.missing_bytes += static_cast<int64_t>(chunk.size() - read_bytes);
    }

    if (fade) {
      // Fade spans are whole seconds long, so chunks of a span start at
      // whole-frame offsets from its start.
      const auto first_frame = static_cast<int32_t>((position - from_byte) / k_bytes_per_frame);
      scale_frames(chunk, fade->curve, first_frame, fade->span_frames);
    }

    errno = 0;
    if (std::fwrite(chunk.data(), 1, chunk.size(), io.output) != chunk.size()) {
      fail(result, RenderError::write_failed);
      return;
    }
  }
}

std::optional<LoopPoints> track_loop_points(const TrackEntry& track, const RunOptions& options) {
  if (options.repeat == 1 && options.fade > 0) {
    return std::nullopt;
  }
  return LoopPoints{static_cast<uint32_t>((track.loop - track.offset) / k_bytes_per_frame),
                    static_cast<uint32_t>((track.end - track.offset) / k_bytes_per_frame - 1)};
}

namespace {

void write_bytes(const RenderIo& io, std::span<const std::byte> bytes, RenderResult& result) {
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), io.output) != bytes.size()) {
    fail(result, RenderError::write_failed);
  }
}

// The intro, the passes and the fade span, after the header.
void write_audio(const RenderIo& io, const TrackEntry& track, const RunOptions& options,
                 RenderResult& result) {
  const int64_t fade_bytes = int64_t{options.fade} * k_bytes_per_second;
  for (int32_t pass = 0; pass < options.repeat && result.ok(); ++pass) {
    const bool final_pass = pass == options.repeat - 1;
    const int64_t from_byte = pass == 0 ? track.offset : track.loop;
    const int64_t to_byte = final_pass && fade_bytes > 0 ? track.end - fade_bytes : track.end;
    copy_span(io, from_byte, to_byte, std::nullopt, result);
  }
  if (!result.ok() || options.fade == 0) {
    return;
  }

  const FadeShape shape{static_cast<FadeCurve>(options.pattern),
                        (options.fade < 0 ? -options.fade : options.fade) * k_frames_per_second};
  if (fade_bytes > 0) {
    // The tail the final pass left out.
    copy_span(io, track.end - fade_bytes, track.end, shape, result);
  } else {
    // The music after the final pass, which resumes at the loop start.
    copy_span(io, track.loop, track.loop - fade_bytes, shape, result);
  }
}

}  // namespace

RenderResult render_track(const RenderIo& io, const TrackEntry& track, const RunOptions& options,
                          std::optional<LoopPoints> loop_points) {
  RenderResult result;
  std::array<std::byte, k_wav_header_bytes> header{};
  write_wav_header(header, static_cast<uint32_t>(track_data_bytes(track, options)),
                   loop_points ? static_cast<uint32_t>(k_smpl_chunk_bytes) : 0U);
  write_bytes(io, header, result);
  if (result.ok()) {
    write_audio(io, track, options, result);
  }
  if (result.ok() && loop_points) {
    std::array<std::byte, k_smpl_chunk_bytes> chunk{};
    write_smpl_chunk(chunk, *loop_points);
    write_bytes(io, chunk, result);
  }
  return result;
}

}  // namespace kelbo

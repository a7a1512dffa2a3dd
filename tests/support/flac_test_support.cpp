/*
 * Supplies the FLAC and WAV tests with made-up input, an in-memory output and independent readers
 * to check the result. A render pulls bytes from a synthetic archive, whose content depends only
 * on the position, through a sink into a memory buffer that can be told to fail like a full disk
 * or a pipe. The finished bytes then go to libFLAC or libsndfile, which turn them back into 16-bit
 * little-endian stereo for comparison with the source. The libFLAC callbacks share one state
 * object per decoder, passed as the client pointer. Separate helpers take apart single FLAC frame
 * headers and put loose frames into a stream that a decoder accepts.
 */
#include "flac_test_support.h"

#include <FLAC/stream_decoder.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "extract/base/audio_format.h"
#include "extract/formats/flac/flac_sink.h"
#include "extract/formats/wav/wav_sink.h"
#include "extract/render.h"

namespace kelbo::test {

// Takes all of the bytes or none. With a limit of 100 and 90 stored, 11 more are refused and the
// 90 stay as they are.
Status MemoryOutput::append(std::span<const std::byte> bytes) {
  // The inner min keeps the unsigned subtraction from wrapping round when more than the limit is
  // already stored; the room is then 0.
  if (bytes.size() > byte_limit_ - std::min(byte_limit_, bytes_.size())) {
    return Status::write_error(std::make_error_code(std::errc::no_space_on_device));
  }
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return {};
}

// Replaces bytes already stored and never makes the output longer: a range that reaches past the
// end fails with nothing changed.
Status MemoryOutput::overwrite(int64_t byte_offset, std::span<const std::byte> bytes) {
  const auto at = static_cast<std::size_t>(byte_offset);
  // The sign is tested before the sum, as a negative offset has become a huge unsigned number in
  // `at`.
  if (!seekable_ || byte_offset < 0 || at + bytes.size() > bytes_.size()) {
    return Status::write_error(std::make_error_code(std::errc::invalid_seek));
  }
  std::copy(bytes.begin(), bytes.end(), bytes_.begin() + byte_offset);
  return {};
}

Status MemoryOutput::read_back(int64_t byte_offset, std::span<std::byte> buffer) {
  // Counted before any check, so refused calls show in the count too.
  ++read_back_calls_;
  const auto at = static_cast<std::size_t>(byte_offset);
  // An output that can't be read is told apart by its error code from a range or seek that is
  // refused, and it is tested first, so it wins when both apply.
  if (!readable_) {
    return Status::write_error(std::make_error_code(std::errc::bad_file_descriptor));
  }
  if (!seekable_ || byte_offset < 0 || at + buffer.size() > bytes_.size()) {
    return Status::write_error(std::make_error_code(std::errc::invalid_seek));
  }
  std::copy_n(bytes_.begin() + byte_offset, buffer.size(), buffer.begin());
  return {};
}

namespace {

// Scrambles a position into noise that is the same on every run. Each step can be undone, so
// different inputs stay different until the cut to 32 bits.
uint32_t hash(uint64_t x) {
  x ^= x >> 33U;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33U;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33U;
  return static_cast<uint32_t>(x);
}

// The clamp comes before the cast because converting a double outside the range of int16_t is
// undefined. The fraction is dropped towards zero.
int16_t clamp16(double value) { return static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0)); }

// Two tone tables of coprime lengths, so their sum never repeats within a
// track; computed once.
constexpr std::size_t k_tone_a_frames = 65'536;
// 65,536 is a power of two and this is odd, so the pair of table positions recurs only after
// 65,536 * 40,009 = 2,622,029,824 frames, over 16 hours at 44.1 kHz.
constexpr std::size_t k_tone_b_frames = 40'009;
struct ToneTables {
  std::vector<std::array<float, 2>> a;
  std::vector<std::array<float, 2>> b;
};
// Built by the first caller. The language makes other threads wait for a static local to be
// initialized, so no lock is needed here.
const ToneTables& tone_tables() {
  static const ToneTables tables = [] {
    ToneTables t;
    constexpr double k_two_pi = 6.283185307179586;
    for (std::size_t i = 0; i < k_tone_a_frames; ++i) {
      // Whole cycles per table, so each table loops without a click.
      const double x = k_two_pi * static_cast<double>(i) / k_tone_a_frames;
      // The whole-number factors are cycles per table; they must stay whole for the loop to close.
      // The channels differ in pitch and phase, so swapping them changes the audio.
      t.a.push_back(
          {static_cast<float>(9000 * std::sin(330 * x) + 1500 * std::sin(1203 * x)),
           static_cast<float>(8000 * std::sin(310 * x + 1.0) + 1200 * std::sin(1801 * x))});
    }
    for (std::size_t i = 0; i < k_tone_b_frames; ++i) {
      const double x = k_two_pi * static_cast<double>(i) / k_tone_b_frames;
      t.b.push_back({static_cast<float>(4000 * std::sin(745 * x)),
                     static_cast<float>(4000 * std::sin(745 * x + 0.3))});
    }
    return t;
  }();
  return tables;
}

// Frame `frame` of the synthetic archive, left and right.
std::array<int16_t, 2> synthetic_frame(int64_t frame) {
  // `frame` must not be negative, as it is cast to unsigned to index the tables.
  const ToneTables& tables = tone_tables();
  const auto f = static_cast<uint64_t>(frame);
  const std::array<float, 2>& a = tables.a[f % k_tone_a_frames];
  const std::array<float, 2>& b = tables.b[f % k_tone_b_frames];
  // Every 7th stretch of 100,000 frames is 48 dB quieter: tiny values.
  const double level = (frame / 100'000) % 7 == 3 ? 1.0 / 256 : 1.0;
  // Doubling the frame and adding the channel gives each sample its own hash input. The remainder
  // of 601 less 300 lies in -300 to 300.
  const auto noise = [f](uint64_t channel) {
    return static_cast<double>(hash(f * 2 + channel) % 601) - 300.0;
  };
  // The left channel peaks at no more than 10,500 + 4,000 + 300 = 14,800, so the clamp does not
  // cut in at full level. In a quiet stretch, such as frames 300,000 to 399,999, that shrinks to
  // about 57.
  return {clamp16((a[0] + b[0] + noise(0)) * level), clamp16((a[1] + b[1] + noise(1)) * level)};
}

}  // namespace

SyntheticArchive::SyntheticArchive(int64_t archive_bytes) : archive_bytes_(archive_bytes) {}

namespace {

// The synthetic content is a pure function of the position; it is made once
// per 1 MiB of archive and kept, since the tests read the same track often.
constexpr int64_t k_cache_block_bytes = int64_t{1} << 20;

// The reference outlives the lock: a std::map keeps its elements in place when others are added,
// and no block is erased or altered once filled. Filling under the lock keeps other threads from
// seeing a half-made block.
const std::vector<std::byte>& cached_block(int64_t index) {
  static std::map<int64_t, std::vector<std::byte>> blocks;
  static std::mutex mutex;
  const std::lock_guard<std::mutex> lock(mutex);
  // Indexing adds an empty vector for a new block, and emptiness is what marks a block as still to
  // be made.
  std::vector<std::byte>& block = blocks[index];
  if (block.empty()) {
    block.resize(static_cast<std::size_t>(k_cache_block_bytes));
    const int64_t first_frame = index * k_cache_block_bytes / k_bytes_per_frame;
    for (std::size_t f = 0; f < block.size() / k_bytes_per_frame; ++f) {
      const std::array<int16_t, 2> frame = synthetic_frame(first_frame + static_cast<int64_t>(f));
      for (std::size_t c = 0; c < 2; ++c) {
        const auto sample = static_cast<uint16_t>(frame[c]);
        // Low byte first by shifting, whatever the byte order of the host.
        block[4 * f + 2 * c] = static_cast<std::byte>(sample & 0xFFU);
        block[4 * f + 2 * c + 1] = static_cast<std::byte>(sample >> 8U);
      }
    }
  }
  return block;
}

}  // namespace

// Reading at or past the end is no error: the call succeeds with a short count, down to 0, and
// leaves the rest of the buffer untouched. `byte_offset` must not be negative, since it selects
// the block.
Status SyntheticArchive::read_at(int64_t byte_offset, std::span<std::byte> buffer,
                                 std::size_t& bytes_read) {
  const auto available = static_cast<std::size_t>(
      std::clamp<int64_t>(archive_bytes_ - byte_offset, 0, static_cast<int64_t>(buffer.size())));
  for (std::size_t i = 0; i < available;) {
    const int64_t position = byte_offset + static_cast<int64_t>(i);
    const std::vector<std::byte>& block = cached_block(position / k_cache_block_bytes);
    const auto from = static_cast<std::size_t>(position % k_cache_block_bytes);
    // A read may cross blocks. 1,000 bytes from offset 1,048,000 take 576 from block 0 and 424
    // from block 1.
    const std::size_t count = std::min(available - i, block.size() - from);
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(from), count,
                buffer.begin() + static_cast<std::ptrdiff_t>(i));
    i += count;
  }
  bytes_read = available;
  return {};
}

// A failed render is not reported here: the caller has to look at `result`, and `bytes` then holds
// whatever was written up to that point.
Rendered render_to_memory(const TrackPlan& plan, ArchiveSource& archive, Format format,
                          WavForm wav_at_least, const flac::EncoderSettings& flac_settings) {
  // Declared before the sink that is given it, so it is destroyed after the sink.
  MemoryOutput output;
  const std::unique_ptr<AudioSink> sink =
      format == Format::wav
          ? make_wav_sink(output, {}, wav_at_least)
          : flac::make_flac_sink(output, flac_settings, {}, nullptr, nullptr, wav_at_least);
  std::vector<std::byte> scratch(k_piece_bytes);
  Rendered rendered;
  rendered.result = render_track(plan, archive, *sink, {scratch, {}});
  rendered.bytes = output.bytes();
  rendered.read_back_calls = output.read_back_calls();
  return rendered;
}

namespace {

// `position` also tells decode_flac at the end whether the whole stream was consumed, and
// `next_sample` is where the next frame must start if there is no gap.
struct DecodeState {
  std::span<const std::byte> stream;
  std::size_t position = 0;
  Decoded decoded;
  uint64_t next_sample = 0;
};

// Reads a stream held in memory for a decoder whose client state `State`
// has the stream and a position in it.
template <typename State>
FLAC__StreamDecoderReadStatus read_callback(const FLAC__StreamDecoder* /*decoder*/,
                                            FLAC__byte buffer[], std::size_t* bytes, void* client) {
  auto& state = *static_cast<State*>(client);
  // `*bytes` arrives as the room in the buffer and leaves as the count delivered; 0 is reported as
  // the end of the stream.
  const std::size_t count = std::min(*bytes, state.stream.size() - state.position);
  std::memcpy(buffer, state.stream.data() + state.position, count);
  state.position += count;
  *bytes = count;
  return count == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                    : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_callback(const FLAC__StreamDecoder* /*decoder*/,
                                              const FLAC__Frame* frame,
                                              const FLAC__int32* const buffer[], void* client) {
  auto& state = *static_cast<DecodeState*>(client);
  Decoded& d = state.decoded;
  // The first frame sets the starting sample, so a stream cut from the middle of a track is
  // accepted. Each later frame must begin exactly where the one before it ended.
  if (d.block_frames.empty()) {
    d.first_sample = frame->header.number.sample_number;
    state.next_sample = d.first_sample;
  }
  if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
      frame->header.sample_rate != 44'100 ||
      frame->header.number_type != FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER ||
      frame->header.number.sample_number != state.next_sample) {
    d.error = "unexpected frame header at sample " + std::to_string(state.next_sample);
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const unsigned n = frame->header.blocksize;
  d.block_frames.push_back(n);
  state.next_sample += n;
  for (unsigned i = 0; i < n; ++i) {
    for (int c = 0; c < 2; ++c) {
      // The header check above has made sure of 16-bit samples, so narrowing libFLAC's 32-bit
      // values loses nothing.
      const auto sample = static_cast<uint16_t>(static_cast<int16_t>(buffer[c][i]));
      d.audio.push_back(static_cast<std::byte>(sample & 0xFFU));
      d.audio.push_back(static_cast<std::byte>(sample >> 8U));
    }
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void metadata_callback(const FLAC__StreamDecoder* /*decoder*/, const FLAC__StreamMetadata* m,
                       void* client) {
  Decoded& d = static_cast<DecodeState*>(client)->decoded;
  // Noted for each block in stream order, including types the switch does not unpack, so tests can
  // check the layout.
  d.metadata_types.push_back(static_cast<int>(m->type));
  switch (m->type) {
    case FLAC__METADATA_TYPE_STREAMINFO: {
      const FLAC__StreamMetadata_StreamInfo& info = m->data.stream_info;
      d.min_block_frames = info.min_blocksize;
      d.max_block_frames = info.max_blocksize;
      d.min_frame_bytes = info.min_framesize;
      d.max_frame_bytes = info.max_framesize;
      d.total_frames = info.total_samples;
      break;
    }
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
      const FLAC__StreamMetadata_VorbisComment& vc = m->data.vorbis_comment;
      d.vorbis_comment_bytes = m->length;
      // Built from pointer and length, as strings in a Vorbis comment carry their length instead
      // of ending in a null.
      d.vendor.assign(reinterpret_cast<const char*>(vc.vendor_string.entry),
                      vc.vendor_string.length);
      for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
        d.comments.emplace_back(reinterpret_cast<const char*>(vc.comments[i].entry),
                                vc.comments[i].length);
      }
      break;
    }
    case FLAC__METADATA_TYPE_APPLICATION: {
      if (std::memcmp(m->data.application.id, "riff", 4) == 0) {
        const auto* data = reinterpret_cast<const std::byte*>(m->data.application.data);
        // The block length includes the 4-byte application id, which libFLAC keeps apart from the
        // data.
        d.riff_blocks.emplace_back(data, data + (m->length - 4));
      }
      break;
    }
    case FLAC__METADATA_TYPE_SEEKTABLE: {
      const FLAC__StreamMetadata_SeekTable& table = m->data.seek_table;
      for (FLAC__uint32 i = 0; i < table.num_points; ++i) {
        d.seek_points.push_back({table.points[i].sample_number, table.points[i].stream_offset,
                                 table.points[i].frame_samples});
      }
      break;
    }
    default:
      break;
  }
}

void error_callback(const FLAC__StreamDecoder* /*decoder*/, FLAC__StreamDecoderErrorStatus status,
                    void* client) {
  Decoded& d = static_cast<DecodeState*>(client)->decoded;
  // Keeps the first error, since libFLAC can go on after one and report others that follow from
  // it.
  if (d.error.empty()) {
    d.error = FLAC__StreamDecoderErrorStatusString[status];
  }
}

}  // namespace

// Decodes front to back and succeeds only if no callback objected, the decoder reached the end,
// the MD5 agreed and no byte was left over. `error` names the first of these that failed, in that
// order.
Decoded decode_flac(std::span<const std::byte> stream) {
  DecodeState state;
  state.stream = stream;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  // Both settings must come before init. Without the second, libFLAC would pass on just the
  // STREAMINFO block.
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  FLAC__stream_decoder_set_metadata_respond_all(decoder);
  FLAC__stream_decoder_init_stream(decoder, read_callback<DecodeState>, nullptr, nullptr, nullptr,
                                   nullptr, write_callback, metadata_callback, error_callback,
                                   &state);
  const bool processed = FLAC__stream_decoder_process_until_end_of_stream(decoder) != 0;
  // Fetched before finish(), which resets the decoder and with it the state that explains a stop.
  const FLAC__StreamDecoderState end_state = FLAC__stream_decoder_get_state(decoder);
  // finish() is where libFLAC compares the MD5 of what it decoded.
  const bool md5_matches = FLAC__stream_decoder_finish(decoder) != 0;
  FLAC__stream_decoder_delete(decoder);
  Decoded& d = state.decoded;
  if (d.error.empty() && !processed) {
    d.error = std::string("decoder stopped: ") + FLAC__StreamDecoderStateString[end_state];
  }
  // libFLAC skips the comparison when STREAMINFO has no MD5, so streams from wrap_frames pass this
  // step.
  if (d.error.empty() && !md5_matches) {
    d.error = "MD5 mismatch";
  }
  if (d.error.empty() && state.position != stream.size()) {
    d.error = "stream not read to its end";
  }
  d.ok = d.error.empty();
  // A member is not moved out by a plain return, so without std::move the decoded audio would be
  // copied.
  return std::move(state.decoded);
}

namespace {

struct SeekState {
  std::span<const std::byte> stream;
  std::size_t position = 0;
  std::vector<std::byte> audio;  // since the last seek
};

}  // namespace

// Returns one entry per target, in order: up to `frames` frames of audio from that sample on,
// fewer if the stream ends first, and empty if the seek failed. One decoder serves all targets, so
// seeks also start from where the last one left off.
std::vector<std::vector<std::byte>> seek_flac(std::span<const std::byte> stream,
                                              std::span<const uint64_t> targets,
                                              std::size_t frames) {
  SeekState state;
  state.stream = stream;
  const auto seek = [](const FLAC__StreamDecoder* /*decoder*/, FLAC__uint64 offset, void* client) {
    auto& s = *static_cast<SeekState*>(client);
    // An offset equal to the size is allowed: it is the end, where the next read returns nothing.
    if (offset > s.stream.size()) {
      return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }
    s.position = static_cast<std::size_t>(offset);
    return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
  };
  const auto tell = [](const FLAC__StreamDecoder* /*decoder*/, FLAC__uint64* offset, void* client) {
    *offset = static_cast<SeekState*>(client)->position;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
  };
  const auto length = [](const FLAC__StreamDecoder* /*decoder*/, FLAC__uint64* bytes,
                         void* client) {
    *bytes = static_cast<SeekState*>(client)->stream.size();
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
  };
  const auto eof = [](const FLAC__StreamDecoder* /*decoder*/, void* client) -> FLAC__bool {
    const auto& s = *static_cast<SeekState*>(client);
    return s.position >= s.stream.size() ? 1 : 0;
  };
  const auto write = [](const FLAC__StreamDecoder* /*decoder*/, const FLAC__Frame* frame,
                        const FLAC__int32* const buffer[], void* client) {
    auto& s = *static_cast<SeekState*>(client);
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
      for (int c = 0; c < 2; ++c) {
        const auto sample = static_cast<uint16_t>(static_cast<int16_t>(buffer[c][i]));
        s.audio.push_back(static_cast<std::byte>(sample & 0xFFU));
        s.audio.push_back(static_cast<std::byte>(sample >> 8U));
      }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
  };
  // libFLAC demands an error callback. Errors are dropped here because a failed target shows in
  // the results as missing or wrong audio.
  const auto error = [](const FLAC__StreamDecoder* /*decoder*/,
                        FLAC__StreamDecoderErrorStatus /*status*/, void* /*client*/) {};

  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  FLAC__stream_decoder_init_stream(decoder, read_callback<SeekState>, seek, tell, length, eof,
                                   write, nullptr, error, &state);
  // Reads STREAMINFO and any seek table first, so the first seek can already use them.
  FLAC__stream_decoder_process_until_end_of_metadata(decoder);
  std::vector<std::vector<std::byte>> results;
  results.reserve(targets.size());
  for (const uint64_t target : targets) {
    // Must come before the seek, which itself delivers the target's frame through the write
    // callback.
    state.audio.clear();
    if (FLAC__stream_decoder_seek_absolute(decoder, target) == 0) {
      // A failed seek leaves the decoder to be flushed before the next.
      FLAC__stream_decoder_flush(decoder);
      // The empty entry keeps the results lined up with the targets.
      results.emplace_back();
      continue;
    }
    // The seek decodes the frame holding the target, from the target on.
    while (state.audio.size() < frames * 4 &&
           FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM &&
           FLAC__stream_decoder_process_single(decoder) != 0) {
    }
    // Decoding goes by whole frames and usually overshoots: with 1,000 frames wanted and 4,096
    // delivered, the audio is cut to 4,000 bytes.
    state.audio.resize(std::min(state.audio.size(), frames * 4));
    results.push_back(state.audio);
  }
  FLAC__stream_decoder_finish(decoder);
  FLAC__stream_decoder_delete(decoder);
  return results;
}

// Reads the header at the start of a FLAC frame: sync code, size and rate codes, the coded number,
// then the optional size and rate fields that those codes call for.
std::optional<FrameHeader> parse_frame_header(std::span<const std::byte> bytes) {
  const auto byte = [&bytes](std::size_t i) { return std::to_integer<unsigned>(bytes[i]); };
  // The shortest header is 4 fixed bytes, a 1-byte number and the CRC-8, 6 in all. The mask
  // ignores the lowest bit, the blocking strategy, so 0xF8 and 0xF9 both pass.
  if (bytes.size() < 6 || byte(0) != 0xFF || (byte(1) & 0xFEU) != 0xF8) {
    return std::nullopt;
  }
  const unsigned size_code = byte(2) >> 4U;
  // The number is coded as in UTF-8, extended to 7 bytes: the leading one bits of its first byte
  // give the length, and none means a single byte.
  std::size_t ones = 0;
  while (ones < 8 && (byte(4) & (0x80U >> ones)) != 0) {
    ++ones;
  }
  // A single leading one marks a continuation byte, which can't come first, and 0xFF starts no
  // valid number.
  if (ones == 1 || ones == 8) {
    return std::nullopt;
  }
  const std::size_t length = ones == 0 ? 1 : ones;
  // The first byte gives the bits below its length marker and each further byte adds 6. For C2 80
  // that is 2, then 2 * 64 + 0 = 128.
  uint64_t number = byte(4) & (0x7FU >> ones);
  for (std::size_t i = 1; i < length; ++i) {
    number = (number << 6U) | (byte(4 + i) & 0x3FU);
  }
  std::size_t at = 4 + length;
  unsigned block = 0;
  if (size_code == 1) {
    block = 192;
  } else if (size_code >= 2 && size_code <= 5) {
    // Codes 2 to 5 give 576, 1152, 2304 and 4608.
    block = 576U << (size_code - 2);
  } else if (size_code == 6) {
    block = byte(at) + 1;
  } else if (size_code == 7) {
    // Sizes outside the table are stored less one, high byte first: 0F FF means 4,096.
    block = (byte(at) << 8U | byte(at + 1)) + 1;
  } else if (size_code >= 8) {
    // Codes 8 to 15 double from 256 to 32,768; code 12 is 4,096.
    block = 256U << (size_code - 8);
  } else {
    return std::nullopt;
  }
  // The size field comes before the rate field, so its bytes are stepped over first. The rate
  // itself is not kept, just its width.
  at += size_code == 6 ? 1 : size_code == 7 ? 2 : 0;
  const unsigned rate_code = byte(2) & 0x0FU;
  at += rate_code == 12 ? 1 : (rate_code == 13 || rate_code == 14) ? 2 : 0;
  // The added 1 is the CRC-8 byte that closes the header. The first value is true for a fixed
  // block size, where the number counts frames instead of samples.
  return FrameHeader{(byte(1) & 1U) == 0, number, block, at + 1};
}

// Puts a marker and a lone STREAMINFO block before the frames, the least a decoder needs to play
// them. Frames are copied unchanged, so their own numbers must already run on from each other.
std::vector<std::byte> wrap_frames(std::span<const std::vector<std::byte>> frames,
                                   uint64_t total_frames) {
  unsigned min_block = 65535;
  unsigned max_block = 0;
  for (const std::vector<std::byte>& frame : frames) {
    const std::optional<FrameHeader> header = parse_frame_header(frame);
    // A frame whose header can't be parsed counts as 0, which pulls the minimum down to 0.
    min_block = std::min(min_block, header ? header->block_frames : 0);
    max_block = std::max(max_block, header ? header->block_frames : 0);
  }
  std::vector<std::byte> stream;
  // Writes the lowest `bytes` bytes of the value, high byte first as FLAC wants: put(34, 3) gives
  // 00 00 22.
  const auto put = [&stream](uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
      stream.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFFU));
    }
  };
  for (const char c : std::string_view("fLaC")) {
    stream.push_back(static_cast<std::byte>(c));
  }
  put(0x80, 1);  // last block, STREAMINFO
  // The length of the body that follows: 2 + 2 for block sizes, 3 + 3 for frame sizes, 8 packed
  // and 16 for the MD5 make 34.
  put(34, 3);
  put(min_block, 2);
  put(max_block, 2);
  put(0, 3);  // frame sizes unknown
  put(0, 3);
  // 44100 Hz (20 bits), 2 channels (3 bits: 1), 16 bits (5 bits: 15), total (36 bits).
  const uint64_t packed =
      (uint64_t{44'100} << 44U) | (uint64_t{1} << 41U) | (uint64_t{15} << 36U) | total_frames;
  // `total_frames` must stay below 2^36, or it would run into the sample size above it.
  put(packed, 8);
  put(0, 8);  // no MD5
  put(0, 8);
  for (const std::vector<std::byte>& frame : frames) {
    stream.insert(stream.end(), frame.begin(), frame.end());
  }
  return stream;
}

// Returns the audio as little-endian bytes whatever the host's order. It uses EXPECT because
// gtest's ASSERT macros need a function that returns void.
std::vector<std::byte> read_with_libsndfile(const std::filesystem::path& path, int format) {
  // Zeroed because sf_open wants the format field 0 when it is to detect the format itself.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // With no file handle, sf_strerror(nullptr) gives the reason the last open failed.
    ADD_FAILURE() << sf_strerror(nullptr);
    return {};
  }
  EXPECT_EQ(info.samplerate, 44'100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, format);
  std::vector<int16_t> samples(static_cast<std::size_t>(info.frames) * 2);
  EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
  EXPECT_EQ(sf_error(file), SF_ERR_NO_ERROR);
  sf_close(file);
  std::vector<std::byte> audio;
  audio.reserve(samples.size() * 2);
  for (const int16_t sample : samples) {
    audio.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) & 0xFFU));
    audio.push_back(static_cast<std::byte>(static_cast<uint16_t>(sample) >> 8U));
  }
  return audio;
}

}  // namespace kelbo::test

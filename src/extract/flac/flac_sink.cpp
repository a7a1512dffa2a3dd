#include "extract/flac/flac_sink.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <initializer_list>
#include <string>
#include <vector>

#include "extract/flac/frame.h"
#include "extract/flac/metadata.h"
#include "extract/loop_tags.h"
#include "extract/track_table.h"
#include "extract/wav/wav_header.h"

namespace kelbo {
namespace {

using flac::k_max_block_frames;
using flac::k_min_block_frames;

// The vendor string carries no version, so the bytes stay the same from one
// release to the next.
constexpr std::string_view k_vendor = "kelbo2wav";
// One seek point every ten seconds.
constexpr int64_t k_seek_interval_frames = int64_t{10} * k_frames_per_second;
// Frames gather in memory up to about this much before going to the output;
// read-backs of reused frames come in pieces of at most this much.
constexpr std::size_t k_output_chunk_bytes = std::size_t{1} << 20;
static_assert(flac::max_frame_bytes(k_max_block_frames) < k_output_chunk_bytes);

// The WAV file's chunks around its audio, as `flac --keep-foreign-metadata`
// stores them in APPLICATION blocks with the id "riff": "RIFF", its size and
// "WAVE" (12 bytes); the format chunk (24); the data chunk's header (8);
// then the chunks after the audio, here the sampler chunk.
constexpr std::string_view k_foreign_metadata_id = "riff";
constexpr std::size_t k_riff_head_bytes = 12;
constexpr std::size_t k_format_chunk_bytes = 8 + 16;
constexpr std::size_t k_data_head_bytes = 8;
static_assert(k_riff_head_bytes + k_format_chunk_bytes + k_data_head_bytes == k_wav_header_bytes);

// The size of the next block of a span with `remaining_frames` frames left:
// full blocks, except that a remainder too short to be a block of its own
// shares the last two blocks evenly with the one before it.
int next_block_frames(int64_t remaining_frames) {
  if (remaining_frames <= k_max_block_frames) {
    return static_cast<int>(remaining_frames);
  }
  if (remaining_frames < k_max_block_frames + k_min_block_frames) {
    return static_cast<int>(remaining_frames / 2);
  }
  return k_max_block_frames;
}

// An encoded frame of the first loop pass, for the passes after it.
struct FrameRecord {
  int64_t byte_offset;  // in the output
  uint32_t frame_bytes;
  int32_t block_frames;
};

class FlacSink final : public AudioSink {
 public:
  FlacSink(SeekableOutput& output, const flac::EncoderSettings& settings)
      : output_(output), encoder_(settings) {
    out_buffer_.reserve(k_output_chunk_bytes + 2 * flac::max_frame_bytes(k_max_block_frames));
    carry_.resize(static_cast<std::size_t>(k_max_block_frames) * k_bytes_per_frame);
  }

  Status begin(const TrackPlan& plan) override;
  CopyResult plain(ArchiveSource& archive, int span_index, int64_t from_byte, int64_t to_byte,
                   std::span<std::byte> scratch) override;
  Status computed(int span_index, std::span<const std::byte> frames) override;
  Status finish() override;

 private:
  Status take(int span_index, std::span<const std::byte> audio);
  void start_span(int span_index);
  Status encode_audio(std::span<const std::byte> audio);
  Status encode_block(std::span<const std::byte> block);
  Status reuse_frames_up_to(int64_t span_frame);
  // Counts a frame that starts at logical_bytes_ into STREAMINFO and the seek
  // table, and moves the sample number on past it.
  void account_frame(std::size_t frame_bytes, int block_frames);
  Status append(std::span<const std::byte> bytes);
  Status flush();

  SeekableOutput& output_;
  flac::FrameEncoder encoder_;
  TrackPlan plan_;
  flac::Md5 md5_;

  // Output layout.
  int64_t logical_bytes_ = 0;  // appended plus buffered
  int64_t streaminfo_payload_offset_ = 0;
  int64_t seektable_payload_offset_ = 0;
  int64_t first_frame_offset_ = 0;
  std::vector<std::byte> out_buffer_;

  // What STREAMINFO and the seek table report.
  uint64_t next_sample_ = 0;
  flac::StreamInfo info_;
  int last_block_frames_ = 0;
  std::vector<flac::SeekPoint> seek_points_;
  std::size_t next_seek_point_ = 0;

  // The span being rendered: its first `reuse_frames_` frames come from the
  // first loop pass's frames, the rest is encoded in blocks.
  int span_index_ = -1;
  int64_t span_frames_ = 0;
  int64_t span_position_frames_ = 0;  // audio received so far
  int64_t reuse_frames_ = 0;
  std::size_t reuse_record_count_ = 0;
  std::size_t next_reuse_record_ = 0;
  int64_t reused_frames_done_ = 0;
  int64_t encoded_frames_ = 0;    // of the rest, counted from reuse_frames_
  std::vector<std::byte> carry_;  // the start of a block split across pieces
  std::size_t carry_bytes_ = 0;

  // The first loop pass's frames, recorded while it is encoded.
  int first_loop_span_ = -1;
  bool recording_ = false;
  std::vector<FrameRecord> loop_records_;
  std::vector<std::byte> reuse_buffer_;
};

Status FlacSink::begin(const TrackPlan& plan) {
  plan_ = plan;
  for (int index = 0; index < plan.span_count; ++index) {
    if (plan.spans()[static_cast<std::size_t>(index)].kind == SpanKind::loop_pass) {
      first_loop_span_ = index;
      break;
    }
  }

  std::vector<std::byte> head(flac::k_stream_marker.begin(), flac::k_stream_marker.end());
  const auto add_block = [&head](flac::BlockType type, bool last,
                                 std::span<const std::byte> payload) {
    const std::vector<std::byte> block = flac::metadata_block(type, last, payload);
    head.insert(head.end(), block.begin(), block.end());
  };

  // STREAMINFO, completed by finish().
  info_.total_frames = static_cast<uint64_t>(plan.total_frames);
  streaminfo_payload_offset_ = static_cast<int64_t>(head.size() + flac::k_block_header_bytes);
  add_block(flac::BlockType::streaminfo, false, flac::streaminfo_payload(info_));

  // Tags: the loop first, where readers that look only at the start of the
  // block find it.
  add_block(flac::BlockType::vorbis_comment, false,
            flac::vorbis_comment_payload(k_vendor, track_comments(plan, LoopTagUnits::frames)));

  if (plan.loop) {
    std::array<std::byte, k_wav_header_bytes> wav_header{};
    write_wav_header(wav_header, static_cast<uint32_t>(plan.data_bytes),
                     static_cast<uint32_t>(k_smpl_chunk_bytes));
    std::array<std::byte, k_smpl_chunk_bytes> smpl{};
    write_smpl_chunk(smpl, *plan.loop);
    const std::span<const std::byte> header(wav_header);
    for (const std::span<const std::byte> chunk :
         {header.first(k_riff_head_bytes), header.subspan(k_riff_head_bytes, k_format_chunk_bytes),
          header.last(k_data_head_bytes), std::span<const std::byte>(smpl)}) {
      add_block(flac::BlockType::application, false,
                flac::application_payload(k_foreign_metadata_id, chunk));
    }
  }

  // The seek table, one placeholder per point, completed by finish().
  const int64_t point_count =
      (plan.total_frames + k_seek_interval_frames - 1) / k_seek_interval_frames;
  seek_points_.assign(static_cast<std::size_t>(point_count), flac::SeekPoint{});
  seektable_payload_offset_ = static_cast<int64_t>(head.size() + flac::k_block_header_bytes);
  add_block(flac::BlockType::seektable, true, flac::seektable_payload(seek_points_));

  first_frame_offset_ = static_cast<int64_t>(head.size());
  return append(head);
}

CopyResult FlacSink::plain(ArchiveSource& archive, int span_index, int64_t from_byte,
                           int64_t to_byte, std::span<std::byte> scratch) {
  // The piece may be larger than the scratch buffer: read it in turns.
  CopyResult result;
  for (int64_t position = from_byte; position < to_byte && result.status.ok();) {
    const auto bytes = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(scratch.size()), to_byte - position));
    const std::span<std::byte> part = scratch.first(bytes - bytes % k_bytes_per_frame);
    const CopyResult read = read_or_silence(archive, position, part);
    result.missing_bytes += read.missing_bytes;
    result.status = read.status.ok() ? take(span_index, part) : read.status;
    position += static_cast<int64_t>(part.size());
  }
  return result;
}

Status FlacSink::computed(int span_index, std::span<const std::byte> frames) {
  return take(span_index, frames);
}

Status FlacSink::take(int span_index, std::span<const std::byte> audio) {
  assert(audio.size() % k_bytes_per_frame == 0);
  if (span_index != span_index_) {
    start_span(span_index);
  }
  md5_.update(audio);
  const int64_t from_frame = span_position_frames_;
  span_position_frames_ += static_cast<int64_t>(audio.size() / k_bytes_per_frame);
  assert(span_position_frames_ <= span_frames_);

  // Reused frames first: those that end within the audio received so far.
  if (next_reuse_record_ < reuse_record_count_) {
    if (Status status = reuse_frames_up_to(span_position_frames_); !status.ok()) {
      return status;
    }
  }
  // The audio past the reused frames is encoded.
  if (span_position_frames_ > reuse_frames_) {
    const int64_t skip_frames = std::max<int64_t>(0, reuse_frames_ - from_frame);
    if (Status status =
            encode_audio(audio.subspan(static_cast<std::size_t>(skip_frames) * k_bytes_per_frame));
        !status.ok()) {
      return status;
    }
  }
  if (span_position_frames_ == span_frames_) {
    assert(carry_bytes_ == 0 && next_reuse_record_ == reuse_record_count_);
    recording_ = false;
    // The output must hold the first loop pass before later passes read it.
    return flush();
  }
  return {};
}

void FlacSink::start_span(int span_index) {
  // Rendering skips only spans without audio.
  assert(span_index > span_index_);
  span_index_ = span_index;
  const Span& span = plan_.spans()[static_cast<std::size_t>(span_index)];
  span_frames_ = span.byte_count() / k_bytes_per_frame;
  span_position_frames_ = 0;
  encoded_frames_ = 0;
  carry_bytes_ = 0;
  reuse_frames_ = 0;
  reuse_record_count_ = 0;
  next_reuse_record_ = 0;
  reused_frames_done_ = 0;
  recording_ = span_index == first_loop_span_;

  const bool repeats_first_pass =
      span.kind == SpanKind::loop_pass && first_loop_span_ >= 0 && span_index > first_loop_span_ &&
      span.from_byte == plan_.spans()[static_cast<std::size_t>(first_loop_span_)].from_byte;
  if (!repeats_first_pass) {
    return;
  }
  // Reuse the first pass's frames that fit wholly, but leave the rest either
  // empty or long enough to be a block.
  int64_t covered = 0;
  std::size_t count = 0;
  for (const FrameRecord& record : loop_records_) {
    if (covered + record.block_frames > span_frames_) {
      break;
    }
    covered += record.block_frames;
    ++count;
  }
  while (count > 0 && span_frames_ - covered > 0 && span_frames_ - covered < k_min_block_frames) {
    --count;
    covered -= loop_records_[count].block_frames;
  }
  reuse_frames_ = covered;
  reuse_record_count_ = count;
}

Status FlacSink::encode_audio(std::span<const std::byte> audio) {
  while (!audio.empty()) {
    const int block_frames = next_block_frames(span_frames_ - reuse_frames_ - encoded_frames_);
    const std::size_t block_bytes = static_cast<std::size_t>(block_frames) * k_bytes_per_frame;
    if (carry_bytes_ == 0 && audio.size() >= block_bytes) {
      if (Status status = encode_block(audio.first(block_bytes)); !status.ok()) {
        return status;
      }
      audio = audio.subspan(block_bytes);
      continue;
    }
    const std::size_t taken = std::min(block_bytes - carry_bytes_, audio.size());
    std::copy_n(audio.begin(), taken, carry_.begin() + static_cast<std::ptrdiff_t>(carry_bytes_));
    carry_bytes_ += taken;
    audio = audio.subspan(taken);
    if (carry_bytes_ == block_bytes) {
      carry_bytes_ = 0;
      if (Status status = encode_block(std::span<const std::byte>(carry_).first(block_bytes));
          !status.ok()) {
        return status;
      }
    }
  }
  return {};
}

Status FlacSink::encode_block(std::span<const std::byte> block) {
  for (const flac::EncodedFrame& frame : encoder_.encode_region(block, next_sample_)) {
    encoded_frames_ += frame.block_frames;
    if (recording_) {
      loop_records_.push_back(
          {logical_bytes_, static_cast<uint32_t>(frame.bytes.size()), frame.block_frames});
    }
    account_frame(frame.bytes.size(), frame.block_frames);
    if (Status status = append(frame.bytes); !status.ok()) {
      return status;
    }
  }
  return {};
}

Status FlacSink::reuse_frames_up_to(int64_t span_frame) {
  // Which of the remaining frames to reuse end by `span_frame`.
  std::size_t last = next_reuse_record_;
  int64_t end_frame = reused_frames_done_;
  while (last < reuse_record_count_ && end_frame + loop_records_[last].block_frames <= span_frame) {
    end_frame += loop_records_[last].block_frames;
    ++last;
  }
  // They lie back to back in the output: read them in pieces of at most
  // k_output_chunk_bytes and append each with its new sample number.
  while (next_reuse_record_ < last) {
    const std::size_t first = next_reuse_record_;
    std::size_t past = first;
    std::size_t bytes = 0;
    while (past < last &&
           (past == first || bytes + loop_records_[past].frame_bytes <= k_output_chunk_bytes)) {
      bytes += loop_records_[past].frame_bytes;
      ++past;
    }
    reuse_buffer_.resize(bytes);
    if (Status status = output_.read_back(loop_records_[first].byte_offset, reuse_buffer_);
        !status.ok()) {
      return status;
    }
    std::size_t at = 0;
    for (std::size_t i = first; i < past; ++i) {
      const FrameRecord& record = loop_records_[i];
      const std::span<const std::byte> old_frame =
          std::span<const std::byte>(reuse_buffer_).subspan(at, record.frame_bytes);
      at += record.frame_bytes;
      // Renumbered in place at the end of the output buffer; the coded
      // sample number grows by at most 6 bytes.
      const std::size_t buffered = out_buffer_.size();
      out_buffer_.resize(buffered + old_frame.size() + 6);
      const std::size_t length = flac::renumber_frame(
          old_frame, next_sample_, std::span<std::byte>(out_buffer_).subspan(buffered));
      out_buffer_.resize(buffered + length);
      account_frame(length, record.block_frames);
      logical_bytes_ += static_cast<int64_t>(length);
      reused_frames_done_ += record.block_frames;
    }
    next_reuse_record_ = past;
    if (out_buffer_.size() >= k_output_chunk_bytes) {
      if (Status status = flush(); !status.ok()) {
        return status;
      }
    }
  }
  return {};
}

void FlacSink::account_frame(std::size_t frame_bytes, int block_frames) {
  if (last_block_frames_ > 0) {
    info_.min_block_frames =
        info_.min_block_frames == 0
            ? static_cast<uint16_t>(last_block_frames_)
            : std::min(info_.min_block_frames, static_cast<uint16_t>(last_block_frames_));
  }
  last_block_frames_ = block_frames;
  info_.max_block_frames = std::max(info_.max_block_frames, static_cast<uint16_t>(block_frames));
  const auto bytes = static_cast<uint32_t>(frame_bytes);
  info_.min_frame_bytes =
      info_.min_frame_bytes == 0 ? bytes : std::min(info_.min_frame_bytes, bytes);
  info_.max_frame_bytes = std::max(info_.max_frame_bytes, bytes);

  // A seek point names the frame that holds its target sample.
  const uint64_t frame_end = next_sample_ + static_cast<uint64_t>(block_frames);
  while (next_seek_point_ < seek_points_.size() &&
         next_seek_point_ * static_cast<uint64_t>(k_seek_interval_frames) < frame_end) {
    seek_points_[next_seek_point_++] = {next_sample_,
                                        static_cast<uint64_t>(logical_bytes_ - first_frame_offset_),
                                        static_cast<uint16_t>(block_frames)};
  }
  next_sample_ = frame_end;
}

Status FlacSink::append(std::span<const std::byte> bytes) {
  out_buffer_.insert(out_buffer_.end(), bytes.begin(), bytes.end());
  logical_bytes_ += static_cast<int64_t>(bytes.size());
  return out_buffer_.size() >= k_output_chunk_bytes ? flush() : Status{};
}

Status FlacSink::flush() {
  if (out_buffer_.empty()) {
    return {};
  }
  const Status status = output_.append(out_buffer_);
  out_buffer_.clear();
  return status;
}

Status FlacSink::finish() {
  assert(next_sample_ == static_cast<uint64_t>(plan_.total_frames));
  if (Status status = flush(); !status.ok()) {
    return status;
  }
  if (info_.min_block_frames == 0) {
    // A single block: it is the last one and also the only size there is.
    info_.min_block_frames = static_cast<uint16_t>(last_block_frames_);
  }
  info_.md5 = md5_.finish();
  if (Status status =
          output_.overwrite(streaminfo_payload_offset_, flac::streaminfo_payload(info_));
      !status.ok()) {
    return status;
  }
  if (Status status =
          output_.overwrite(seektable_payload_offset_, flac::seektable_payload(seek_points_));
      !status.ok()) {
    return status;
  }
  return {};
}

}  // namespace

std::unique_ptr<AudioSink> make_flac_sink(SeekableOutput& output) {
  return make_flac_sink(output, flac::EncoderSettings{});
}

std::unique_ptr<AudioSink> make_flac_sink(SeekableOutput& output,
                                          const flac::EncoderSettings& settings) {
  return std::make_unique<FlacSink>(output, settings);
}

}  // namespace kelbo

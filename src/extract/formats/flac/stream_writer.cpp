#include "extract/formats/flac/stream_writer.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <string>
#include <string_view>

#include "extract/formats/flac/frame.h"
#include "extract/formats/wav/wav_header.h"
#include "extract/plan/track_table.h"
#include "extract/tags/loop_tags.h"
#include "extract/tags/track_tags.h"

namespace kelbo::flac {
namespace {

// The vendor string carries no version, so the bytes stay the same from one
// release to the next.
constexpr std::string_view k_vendor = "kelbo2wav";
// One seek point every ten seconds.
constexpr int64_t k_seek_interval_frames = int64_t{10} * k_frames_per_second;
// Frames gather in memory up to about this much before going to the output.
constexpr std::size_t k_output_chunk_bytes = std::size_t{1} << 20;
static_assert(max_frame_bytes(k_max_block_frames) < k_output_chunk_bytes);

// The WAV file's chunks around its audio, as `flac --keep-foreign-metadata`
// stores them in APPLICATION blocks with the id "riff", one a block: those
// of its header (WavHeader::chunks), then the chunks after the audio, here
// the sampler chunk. For an RF64 file the header's are "RF64" with its size
// and "WAVE", the ds64 chunk, the format chunk and the data chunk's header,
// which flac 1.4 gives back as that RF64 file when it decodes to RF64.
constexpr std::string_view k_foreign_metadata_id = "riff";

}  // namespace

StreamWriter::StreamWriter(SeekableOutput& output, WavForm foreign_form_at_least)
    : output_(output), foreign_form_at_least_(foreign_form_at_least) {
  buffer_.reserve(k_output_chunk_bytes + max_frame_bytes(k_max_block_frames));
}

Status StreamWriter::begin(const TrackPlan& plan, std::span<const std::string> tags,
                           std::span<const std::byte> picture, std::size_t late_comment_bytes) {
  // The blocks gather in the buffer, whose bytes follow what is written.
  std::vector<std::byte>& head = buffer_;
  head.assign(k_stream_marker.begin(), k_stream_marker.end());
  const auto add_block = [&head](BlockType type, bool last, std::span<const std::byte> payload) {
    const std::array<std::byte, k_block_header_bytes> header =
        metadata_block_header(type, last, payload.size());
    head.insert(head.end(), header.begin(), header.end());
    head.insert(head.end(), payload.begin(), payload.end());
  };
  const auto offset = [&] { return written_bytes_ + static_cast<int64_t>(head.size()); };

  // STREAMINFO, completed by finish(). Every block has the one block size,
  // but the last, which may be shorter (and is left out of the minimum, even
  // where it is the only block).
  info_.min_block_frames = k_default_block_frames;
  info_.max_block_frames = k_default_block_frames;
  info_.total_frames = static_cast<uint64_t>(plan.total_frames);
  streaminfo_payload_offset_ = offset() + static_cast<int64_t>(k_block_header_bytes);
  add_block(BlockType::streaminfo, false, streaminfo_payload(info_));

  // Tags: the loop first, where readers that look only at the start of the
  // block find it.
  comments_ = kelbo::track_comments(plan, LoopTagUnits::frames, tags);
  comment_block_offset_ = offset();
  add_block(BlockType::vorbis_comment, false, vorbis_comment_payload(k_vendor, comments_));
  // The room for the late comments: zeros, so whatever of it they leave is
  // the payload of a smaller padding block.
  late_comment_bytes_ = late_comment_bytes;
  if (late_comment_bytes > 0) {
    add_block(BlockType::padding, false, std::vector<std::byte>(late_comment_bytes));
  }
  // The cover's PICTURE block, where there is one: its payload, which
  // every track shares, is written from where it is.
  if (!picture.empty()) {
    const std::array<std::byte, k_block_header_bytes> header =
        metadata_block_header(BlockType::picture, false, picture.size());
    head.insert(head.end(), header.begin(), header.end());
    if (Status status = flush(); !status.ok()) {
      return status;
    }
    if (Status status = output_.append(picture); !status.ok()) {
      return status;
    }
    written_bytes_ += static_cast<int64_t>(picture.size());
  }

  if (plan.loop) {
    // The WAV sink's file without tags: the header, the audio, the sampler chunk.
    const WavHeader wav_header(plan.data_bytes, int64_t{k_smpl_chunk_bytes},
                               foreign_form_at_least_);
    std::array<std::byte, k_smpl_chunk_bytes> smpl{};
    write_smpl_chunk(smpl, *plan.loop);
    std::vector<std::span<const std::byte>> chunks = wav_header.chunks();
    chunks.emplace_back(smpl);
    for (const std::span<const std::byte> chunk : chunks) {
      add_block(BlockType::application, false, application_payload(k_foreign_metadata_id, chunk));
    }
  }

  // The seek table, one placeholder per point, completed by finish().
  const int64_t point_count =
      (plan.total_frames + k_seek_interval_frames - 1) / k_seek_interval_frames;
  seek_points_.assign(static_cast<std::size_t>(point_count), SeekPoint{});
  seektable_payload_offset_ = offset() + static_cast<int64_t>(k_block_header_bytes);
  add_block(BlockType::seektable, true, seektable_payload(seek_points_));

  first_frame_offset_ = offset();
  logical_bytes_ = first_frame_offset_;
  return flush();
}

void StreamWriter::set_block_frames(int block_frames) {
  assert(next_sample_ == 0);
  assert(block_frames >= 1 && block_frames <= k_max_block_frames);
  info_.min_block_frames = static_cast<uint16_t>(block_frames);
  info_.max_block_frames = static_cast<uint16_t>(block_frames);
}

Status StreamWriter::append_frame(std::span<const std::byte> frame, int block_frames) {
  const auto bytes = static_cast<uint32_t>(frame.size());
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

  buffer_.insert(buffer_.end(), frame.begin(), frame.end());
  logical_bytes_ += static_cast<int64_t>(frame.size());
  return buffer_.size() >= k_output_chunk_bytes ? flush() : Status{};
}

Status StreamWriter::read_frames(int64_t byte_offset, std::span<std::byte> buffer) {
  assert(byte_offset + static_cast<int64_t>(buffer.size()) <= logical_bytes_);
  if (byte_offset + static_cast<int64_t>(buffer.size()) > written_bytes_) {
    if (Status status = flush(); !status.ok()) {
      return status;
    }
  }
  return output_.read_back(byte_offset, buffer);
}

Status StreamWriter::flush() {
  if (buffer_.empty()) {
    return {};
  }
  const Status status = output_.append(buffer_);
  written_bytes_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
  return status;
}

Status StreamWriter::finish(const Md5::Digest& md5, std::span<const std::string> late_comments) {
  assert(next_sample_ == info_.total_frames);
  if (Status status = flush(); !status.ok()) {
    return status;
  }
  if (!late_comments.empty()) {
    if (Status status = complete_comments(late_comments); !status.ok()) {
      return status;
    }
  }
  info_.md5 = md5;
  if (Status status = output_.overwrite(streaminfo_payload_offset_, streaminfo_payload(info_));
      !status.ok()) {
    return status;
  }
  return output_.overwrite(seektable_payload_offset_, seektable_payload(seek_points_));
}

// The comment block again with `late_comments` after the others, and the
// padding block after it shrunk by as much: the two still end where the
// padding ended, and the zeros past the new padding header were its zeros.
Status StreamWriter::complete_comments(std::span<const std::string> late_comments) {
  const std::size_t late_bytes = comment_bytes(late_comments);
  if (late_bytes > late_comment_bytes_) {
    // The room kept is the most they can take: a fault of the caller's.
    return Status::write_error(std::make_error_code(std::errc::value_too_large));
  }
  comments_.insert(comments_.end(), late_comments.begin(), late_comments.end());
  std::vector<std::byte> blocks =
      metadata_block(BlockType::vorbis_comment, false, vorbis_comment_payload(k_vendor, comments_));
  const std::vector<std::byte> padding_header = metadata_block(
      BlockType::padding, false, std::vector<std::byte>(late_comment_bytes_ - late_bytes));
  blocks.insert(blocks.end(), padding_header.begin(),
                padding_header.begin() + static_cast<std::ptrdiff_t>(k_block_header_bytes));
  return output_.overwrite(comment_block_offset_, blocks);
}

}  // namespace kelbo::flac

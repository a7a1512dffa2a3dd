// The FLAC stream as it goes to the output: the metadata in front of the
// frames, the frames (gathered in memory and written in large pieces), and
// at the end the STREAMINFO and seek table that only the whole stream can
// fill in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "extract/formats/flac/md5.h"
#include "extract/formats/flac/metadata.h"
#include "extract/formats/wav/wav_header.h"
#include "extract/plan/plan.h"
#include "extract/sink/sink.h"

namespace kelbo::flac {

class StreamWriter {
 public:
  // `output` must be seekable and outlive the writer. The WAV file that the
  // foreign metadata describes is RIFF WAVE or RF64 as its sizes need, or
  // RF64 where `foreign_form_at_least` says so.
  explicit StreamWriter(SeekableOutput& output, WavForm foreign_form_at_least = WavForm::riff);

  // Writes the marker and the metadata blocks for `plan`: STREAMINFO and the
  // seek table as placeholders, the tags, the picture, and the WAV file's
  // chunks as foreign metadata when a loop is described. `tags` follow the
  // tool's own comments; `picture` is a PICTURE block's payload, or empty
  // for none. With `late_comment_bytes`, a padding block after the comments
  // keeps that much room for comments that finish() adds.
  Status begin(const TrackPlan& plan, std::span<const std::string> tags = {},
               std::span<const std::byte> picture = {}, std::size_t late_comment_bytes = 0);

  // The stream's block size (k_default_block_frames until set), which
  // finish() writes into STREAMINFO; set before the first frame.
  void set_block_frames(int block_frames);

  // Appends the next frame, which holds `block_frames` frames of audio.
  Status append_frame(std::span<const std::byte> frame, int block_frames);

  // Where the next frame will start, in the output's bytes.
  [[nodiscard]] int64_t next_frame_offset() const { return logical_bytes_; }

  // Reads back bytes of earlier frames (written out first where they are
  // still in memory).
  Status read_frames(int64_t byte_offset, std::span<std::byte> buffer);

  // Writes out what is left and completes STREAMINFO, with the audio's MD5,
  // and the seek table; `late_comments` go after the comments begin() wrote,
  // into the room it kept (the padding shrinks by what they take).
  Status finish(const Md5::Digest& md5, std::span<const std::string> late_comments = {});

 private:
  Status flush();
  Status complete_comments(std::span<const std::string> late_comments);

  SeekableOutput& output_;
  WavForm foreign_form_at_least_;
  std::vector<std::byte> buffer_;
  int64_t logical_bytes_ = 0;  // written plus buffered
  int64_t written_bytes_ = 0;
  int64_t streaminfo_payload_offset_ = 0;
  int64_t seektable_payload_offset_ = 0;
  int64_t first_frame_offset_ = 0;
  std::vector<std::string> comments_;  // as begin() wrote them
  int64_t comment_block_offset_ = 0;
  std::size_t late_comment_bytes_ = 0;  // the room kept after the comments

  StreamInfo info_;
  uint64_t next_sample_ = 0;
  std::vector<SeekPoint> seek_points_;
  std::size_t next_seek_point_ = 0;
};

}  // namespace kelbo::flac

/*
 * Audio from the archive or already computed ends up as numbered FLAC frames in the output.
 * begin() must come first, then the audio in output order through plain() or computed(), then
 * finish(). The first audio settles the block size and creates the gatherer and the frame reuse,
 * which share it with the writer. From then on take() hashes and cuts the audio, and store()
 * reuses or encodes each block.
 */
#include "extract/formats/flac/flac_sink.h"

#include <algorithm>
#include <cassert>
#include <optional>
#include <utility>

#include "extract/formats/flac/block_gatherer.h"
#include "extract/formats/flac/block_size.h"
#include "extract/formats/flac/frame.h"
#include "extract/formats/flac/frame_reuse.h"
#include "extract/formats/flac/md5.h"
#include "extract/formats/flac/stream_writer.h"

namespace kelbo::flac {
namespace {

// The audio goes through the MD5 and into blocks; each block is either a
// repeat of an earlier block's frame or encoded anew. The block size is
// chosen when the first audio comes: from a trial over the track's music
// where that is read from the archive, otherwise the default.
class FlacSink final : public AudioSink {
 public:
  FlacSink(SeekableOutput& output, const EncoderSettings& settings, std::vector<std::string> tags,
           std::shared_ptr<const std::vector<std::byte>> picture, const LateComments* late_comments,
           WavForm foreign_form_at_least)
      : writer_(output, foreign_form_at_least),
        settings_(settings),
        encoder_(settings),
        tags_(std::move(tags)),
        picture_(std::move(picture)),
        late_comments_(late_comments) {}

  Status begin(const TrackPlan& plan) override;
  CopyResult plain(ArchiveSource& archive, int span_index, int64_t from_byte, int64_t to_byte,
                   std::span<std::byte> scratch) override;
  Status computed(int span_index, std::span<const std::byte> frames) override;
  Status finish() override;

 private:
  void start(int block_frames);
  Status take(std::span<const std::byte> audio);
  Status store(const BlockGatherer::Block& block);

  StreamWriter writer_;
  EncoderSettings settings_;
  FrameEncoder encoder_;
  TrackPlan plan_;
  Md5 md5_;
  std::optional<BlockGatherer> gatherer_;
  std::optional<FrameReuse> reuse_;
  std::vector<std::string> tags_;
  std::shared_ptr<const std::vector<std::byte>> picture_;  // null: none
  const LateComments* late_comments_;
};

Status FlacSink::begin(const TrackPlan& plan) {
  plan_ = plan;
  // An empty gatherer_ means that no block size is chosen yet; the first audio call checks it and
  // runs start(). The late comments have no text at this point, so the writer is given only their
  // largest size.
  gatherer_.reset();
  reuse_.reset();
  return writer_.begin(
      plan, tags_, picture_ ? std::span<const std::byte>(*picture_) : std::span<const std::byte>(),
      late_comments_ != nullptr ? late_comments_->max_bytes() : 0);
}

CopyResult FlacSink::plain(ArchiveSource& archive, int /*span_index*/, int64_t from_byte,
                           int64_t to_byte, std::span<std::byte> scratch) {
  if (!gatherer_) {
    // The trial reads music from the whole plan, not just from this piece, and stores nothing.
    start(choose_block_frames(plan_, archive, settings_, encoder_));
  }
  // The piece may be larger than the scratch buffer: read it in turns.
  CopyResult result;
  for (int64_t position = from_byte; position < to_byte && result.status.ok();) {
    const auto bytes = static_cast<std::size_t>(
        std::min<int64_t>(static_cast<int64_t>(scratch.size()), to_byte - position));
    // Each part ends on a frame boundary, which BlockGatherer::next() asserts: with 4-byte frames,
    // a scratch of 4,098 bytes is filled to 4,096. Scratch must hold at least one frame, or the
    // position would not advance.
    const std::span<std::byte> part = scratch.first(bytes - bytes % k_bytes_per_frame);
    const CopyResult read = read_or_silence(archive, position, part);
    result.missing_bytes += read.missing_bytes;
    // Missing bytes are counted but do not stop the loop; their silence is hashed and encoded like
    // other audio. A failed read or store ends it, with the count so far kept in the result.
    result.status = read.status.ok() ? take(part) : read.status;
    position += static_cast<int64_t>(part.size());
  }
  return result;
}

Status FlacSink::computed(int /*span_index*/, std::span<const std::byte> frames) {
  // There is no archive to read a trial from here, so the size comes from the settings or is the
  // default.
  if (!gatherer_) {
    start(settings_.block_frames > 0 ? settings_.block_frames : k_default_block_frames);
  }
  return take(frames);
}

// All three must get the same size, since the gatherer's block numbers are what the frame reuse
// looks up. It has to run before take(), which uses both optionals unchecked.
void FlacSink::start(int block_frames) {
  gatherer_.emplace(plan_.total_frames, block_frames);
  reuse_.emplace(plan_, block_frames);
  writer_.set_block_frames(block_frames);
}

Status FlacSink::take(std::span<const std::byte> audio) {
  // The hash comes before the loop because next() shortens `audio` as it cuts blocks. An
  // unfinished block at the end of the piece waits in the gatherer for the next call.
  md5_.update(audio);
  while (const std::optional<BlockGatherer::Block> block = gatherer_->next(audio)) {
    // The block is stored before next() runs again, as its bytes may lie in the gatherer's carry
    // buffer, which that call can overwrite.
    if (Status status = store(*block); !status.ok()) {
      return status;
    }
  }
  return {};
}

Status FlacSink::store(const BlockGatherer::Block& block) {
  // A repeat skips the model search, but still needs its own block number, because the frame
  // header carries one and both CRCs cover it.
  if (const std::optional<int64_t> source = reuse_->source_of(block.number)) {
    return reuse_->repeat(*source, block.number, writer_);
  }
  const EncodedFrame frame = encoder_.encode(block.audio, static_cast<uint64_t>(block.number));
  // The offset is taken before the append, while it is still where this frame will start. The
  // frame's bytes lie in the encoder's own buffer, so they must be written before the next
  // encode().
  reuse_->note(block.number, writer_.next_frame_offset(), frame.bytes.size());
  return writer_.append_frame(frame.bytes, frame.block_frames);
}

Status FlacSink::finish() {
  std::vector<std::string> late;
  if (late_comments_ != nullptr) {
    if (Status status = late_comments_->wait(late); !status.ok()) {
      return status;
    }
  }
  // No partial block is left to flush: the gatherer knows the total length and has already handed
  // out the shorter last block once all the audio came.
  return writer_.finish(md5_.finish(), late);
}

}  // namespace

std::unique_ptr<AudioSink> make_flac_sink(SeekableOutput& output) {
  return make_flac_sink(output, EncoderSettings{});
}

std::unique_ptr<AudioSink> make_flac_sink(SeekableOutput& output, const EncoderSettings& settings,
                                          std::vector<std::string> tags,
                                          std::shared_ptr<const std::vector<std::byte>> picture,
                                          const LateComments* late_comments,
                                          WavForm foreign_form_at_least) {
  return std::make_unique<FlacSink>(output, settings, std::move(tags), std::move(picture),
                                    late_comments, foreign_form_at_least);
}

}  // namespace kelbo::flac

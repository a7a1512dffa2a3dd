#include "extract/formats/opus/opus_sink.h"

#include <opusenc.h>

#include <algorithm>
#include <array>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "extract/base/audio_format.h"
#include "extract/base/memory_reserve.h"
#include "extract/formats/ogg/ogg_comment_header.h"
#include "extract/formats/ogg/ogg_pages.h"
#include "extract/formats/opus/opus_library.h"
#include "extract/formats/opus/resampler.h"
#include "extract/sink/pcm_sink.h"
#include "extract/tags/loop_tags.h"

namespace kelbo {
namespace {

// The Ogg stream's serial number: fixed per track, so that the same
// settings give the same bytes.
constexpr int k_serial_base = 0x6b656c00;  // "kel" and the track number

// "OpusTags", before the vendor string.
constexpr std::size_t k_comment_magic_bytes = 8;

// The rate Opus codes at, which the sink resamples to itself
// (resampler.h): libopusenc then takes the audio as it is.
constexpr int k_opus_rate = 48'000;

// libopusenc reports most failed allocations (OPE_ALLOC_FAIL: the track ran
// out of memory), but not all: it writes through some null pointers and
// asserts on others, and where making the encoder fails early it frees what
// it never allocated. Every call into it is made with the sink's memory
// reserve lent to it (memory_reserve.h).
Status encoder_error(int code) {
  return code == OPE_ALLOC_FAIL ? Status::no_memory()
                                : Status::write_error(std::make_error_code(std::errc::io_error));
}

class OpusSink final : public PcmSink {
 public:
  // `file` and `late_comments` are set together: the output as one that
  // can be overwritten, and the comments it takes at the end.
  OpusSink(ByteOutput& output, int32_t bitrate_kbps, std::vector<std::string> tags,
           std::shared_ptr<const std::string> last_comment, SeekableOutput* file = nullptr,
           const LateComments* late_comments = nullptr)
      : output_(output),
        bitrate_kbps_(bitrate_kbps),
        tags_(std::move(tags)),
        last_comment_(std::move(last_comment)),
        file_(file),
        late_comments_(late_comments) {}

  ~OpusSink() override {
    if (encoder_ != nullptr) {
      calls_.destroy(encoder_);
    }
    if (comments_ != nullptr) {
      calls_.comments_destroy(comments_);
    }
  }
  OpusSink(const OpusSink&) = delete;
  OpusSink& operator=(const OpusSink&) = delete;

  Status begin(const TrackPlan& plan) override {
    const std::vector<std::string> comments =
        track_comments(plan, LoopTagUnits::opus_samples, tags_);
    return reserve_.lend([&] { return start(plan, comments); });
  }

  Status finish() override {
    // The resampler's last frames, then draining writes the last pages,
    // whose granule position ends the decoded stream at the audio's length:
    // libopusenc ends it after the 48 kHz frames written, as many as the
    // input's length scales to. A file's comment header then takes the
    // comments that came at the end.
    if (Status status = reserve_.lend([&] {
          if (Status resampled = write_resampled(resampler_.finish(resampled_)); !resampled.ok()) {
            return resampled;
          }
          const int error = calls_.drain(encoder_);
          if (!written_.ok()) {
            return written_;
          }
          return error == OPE_OK ? Status{} : encoder_error(error);
        });
        !status.ok()) {
      return status;
    }
    return file_ != nullptr && header_ ? header_->complete(*file_) : Status{};
  }

 protected:
  Status encode(std::span<const std::byte> frames) override {
    constexpr std::size_t k_block_bytes = Resampler48k::k_max_input_frames * k_bytes_per_frame;
    for (std::size_t first = 0; first < frames.size(); first += k_block_bytes) {
      const std::span<const std::byte> block =
          frames.subspan(first, std::min(k_block_bytes, frames.size() - first));
      if (Status status = reserve_.lend(
              [&] { return write_resampled(resampler_.resample(block, resampled_)); });
          !status.ok()) {
        return status;
      }
    }
    return {};
  }

 private:
  // Hands the first `count` resampled frames to the encoder.
  Status write_resampled(std::size_t count) {
    const int error = calls_.write_float(encoder_, resampled_.data(), static_cast<int>(count));
    if (!written_.ok()) {
      return written_;
    }
    return error == OPE_OK ? Status{} : encoder_error(error);
  }

  // Sets the encoder up; it writes the headers with the first audio.
  Status start(const TrackPlan& plan, const std::vector<std::string>& comments) {
    comments_ = calls_.comments_create();
    if (comments_ == nullptr) {
      return encoder_error(OPE_ALLOC_FAIL);
    }
    // No TITLE: a reader that finds both TITLE and ENCODER_OPTIONS takes
    // the loop tags for another rate's and rescales them.
    for (const std::string& comment : comments) {
      if (const int error = calls_.comments_add_string(comments_, comment.c_str());
          error != OPE_OK) {
        return encoder_error(error);
      }
    }
    const OpusEncCallbacks callbacks = {write_page, close_stream};
    int error = OPE_OK;
    // Family 0: mono or stereo in one stream, no channel mapping table.
    encoder_ = calls_.create_callbacks(&callbacks, this, comments_, k_opus_rate, k_channel_count, 0,
                                       &error);
    if (encoder_ == nullptr) {
      return encoder_error(error);
    }
    // The frame duration, 20 ms, is libopusenc's own default; setting it
    // also sets the request its drain compares with, which
    // ope_encoder_create leaves uninitialised: whatever the heap held there
    // could otherwise shorten the last frame, and the bytes would differ
    // from run to run.
    for (const std::array<int, 2> request :
         {std::array<int, 2>{OPUS_SET_EXPERT_FRAME_DURATION_REQUEST, OPUS_FRAMESIZE_20_MS},
          std::array<int, 2>{OPUS_SET_BITRATE_REQUEST, bitrate_kbps_ * 1000},
          std::array<int, 2>{OPUS_SET_VBR_REQUEST, 1},
          // Unconstrained: each frame takes the bits it needs, as opusenc
          // and ffmpeg encode files. libopus's default constrains the rate
          // for streaming through a fixed buffer, which a file has no use
          // for, and spends fewer bits where the music needs more.
          std::array<int, 2>{OPUS_SET_VBR_CONSTRAINT_REQUEST, 0},
          std::array<int, 2>{OPE_SET_SERIALNO_REQUEST, k_serial_base + plan.track_index + 1}}) {
      if (error = calls_.ctl(encoder_, request[0], request[1]); error != OPE_OK) {
        return encoder_error(error);
      }
    }
    // The comment header is written here, padded as libopusenc would pad
    // it: libopusenc's own is left unpadded, to be read back.
    if (error = calls_.ctl(encoder_, OPE_GET_COMMENT_PADDING(&padding_)); error != OPE_OK) {
      return encoder_error(error);
    }
    if (error = calls_.ctl(encoder_, OPE_SET_COMMENT_PADDING(0)); error != OPE_OK) {
      return encoder_error(error);
    }
    return {};
  }

  // libopusenc's page writer, given one page at a time: a failure is kept
  // and stops the encoder. Nothing may be thrown through libopusenc.
  static int write_page(void* user_data, const unsigned char* bytes, opus_int32 count) {
    auto& sink = *static_cast<OpusSink*>(user_data);
    try {
      sink.written_ =
          sink.take_page(std::as_bytes(std::span(bytes, static_cast<std::size_t>(count))));
    } catch (const std::bad_alloc&) {
      sink.written_ = Status::no_memory();
    }
    return sink.written_.ok() ? 0 : 1;
  }
  static int close_stream(void* /*user_data*/) { return 0; }

  // The identification header's page goes out with the input's rate; the
  // comment header's pages are read and written anew; every later page goes
  // out with its number moved by as many pages as that changed.
  Status take_page(std::span<const std::byte> page) {
    const std::size_t header_bytes = ogg_page_header_bytes(page);
    if (header_bytes == 0) {
      return encoder_error(OPE_INTERNAL_ERROR);
    }
    switch (stage_) {
      case Stage::identification:
        stage_ = Stage::comments;
        first_page_bytes_ = static_cast<int64_t>(page.size());
        return write_identification(page, header_bytes);
      case Stage::comments:
        return take_comment_page(page.first(header_bytes), page.subspan(header_bytes));
      case Stage::audio:
        break;
    }
    if (page_shift_ == 0) {
      return output_.append(page);
    }
    std::array<std::byte, k_ogg_max_page_header_bytes> header{};
    const std::span<std::byte> renumbered = std::span(header).first(header_bytes);
    std::copy_n(page.begin(), header_bytes, renumbered.begin());
    renumber_ogg_page(renumbered, ogg_page_sequence(renumbered) + page_shift_,
                      page.subspan(header_bytes));
    if (Status status = output_.append(renumbered); !status.ok()) {
      return status;
    }
    return output_.append(page.subspan(header_bytes));
  }

  // libopusenc, handed 48 kHz audio, names 48 kHz as the input's rate in
  // the identification header; the header says 44,100 Hz, the rate the
  // audio was made at, as it did when libopusenc resampled it.
  Status write_identification(std::span<const std::byte> page, std::size_t header_bytes) {
    // "OpusHead", the version, the channel count and the pre-skip, then the
    // input's rate.
    constexpr std::size_t k_input_rate_at = 12;
    std::array<std::byte, k_ogg_max_page_header_bytes + 64> copy{};
    if (page.size() > copy.size() || page.size() < header_bytes + k_input_rate_at + 4) {
      return encoder_error(OPE_INTERNAL_ERROR);
    }
    const std::span<std::byte> bytes = std::span(copy).first(page.size());
    std::copy(page.begin(), page.end(), bytes.begin());
    const std::array<std::byte, 4> rate = little_endian_32(k_frames_per_second);
    std::copy(rate.begin(), rate.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(header_bytes + k_input_rate_at));
    const std::span<std::byte> header = bytes.first(header_bytes);
    renumber_ogg_page(header, ogg_page_sequence(header), bytes.subspan(header_bytes));
    return output_.append(bytes);
  }

  // Gathers libopusenc's comment header, which has the stream's second page
  // and any after it to itself; once it ends (on a segment shorter than
  // 255 bytes), writes it with the late and the last comments and its
  // padding instead.
  Status take_comment_page(std::span<const std::byte> header, std::span<const std::byte> body) {
    comment_header_.insert(comment_header_.end(), body.begin(), body.end());
    ++comment_pages_;
    if (header.size() > k_ogg_page_head_bytes && std::to_integer<int>(header.back()) == 255) {
      return {};
    }
    header_.emplace(std::move(comment_header_), k_comment_magic_bytes, last_comment_, padding_);
    uint32_t pages = 0;
    if (Status status = header_->write(output_, first_page_bytes_, ogg_page_serial(header), 1,
                                       late_comments_, pages);
        !status.ok()) {
      return status;
    }
    page_shift_ = pages - comment_pages_;
    stage_ = Stage::audio;
    return {};
  }

  const OpusEncoderCalls& calls_ = opus_encoder_calls();
  ByteOutput& output_;
  int32_t bitrate_kbps_;
  std::vector<std::string> tags_;
  std::shared_ptr<const std::string> last_comment_;  // null: none
  SeekableOutput* file_;                             // null: a stream
  const LateComments* late_comments_;                // null: none
  OggOpusComments* comments_ = nullptr;
  OggOpusEnc* encoder_ = nullptr;
  Status written_;
  enum class Stage { identification, comments, audio };
  Stage stage_ = Stage::identification;
  int padding_ = 0;                         // libopusenc's, of the comment header
  int64_t first_page_bytes_ = 0;            // the identification header's page
  std::vector<std::byte> comment_header_;   // as libopusenc wrote it
  uint32_t comment_pages_ = 0;              // the pages it wrote it on
  std::optional<OggCommentHeader> header_;  // as written here
  uint32_t page_shift_ = 0;                 // pages written here less theirs, modulo 2^32
  Resampler48k resampler_;
  std::array<float, 2 * Resampler48k::k_max_output_frames> resampled_{};
  MemoryReserve reserve_{k_codec_reserve_bytes};
};

}  // namespace

std::unique_ptr<AudioSink> make_opus_sink(ByteOutput& output, int32_t bitrate_kbps,
                                          std::vector<std::string> tags,
                                          std::shared_ptr<const std::string> last_comment) {
  return std::make_unique<OpusSink>(output, bitrate_kbps, std::move(tags), std::move(last_comment));
}

std::unique_ptr<AudioSink> make_opus_sink(SeekableOutput& output, int32_t bitrate_kbps,
                                          std::vector<std::string> tags,
                                          std::shared_ptr<const std::string> last_comment,
                                          const LateComments* late_comments) {
  return std::make_unique<OpusSink>(output, bitrate_kbps, std::move(tags), std::move(last_comment),
                                    &output, late_comments);
}

}  // namespace kelbo

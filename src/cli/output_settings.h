// What one output file is besides its audio: its name, the files a track is
// written as, the encoder's settings it gets (the user's tags, the loudness
// figures, the cover) and the report of how it ended. Nothing here touches a
// file, so the web edition builds it too and makes its files the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/loudness_pass.h"
#include "extract/base/status.h"
#include "extract/formats/formats.h"
#include "extract/plan/plan.h"
#include "extract/tags/late_comments.h"
#include "extract/tags/track_tags.h"

namespace kelbo::cli {

// The cover as the Vorbis comment that carries it in Ogg Vorbis and Opus
// (METADATA_BLOCK_PICTURE, its PICTURE block in base64): made from the block
// by the first output that needs it, then shared by every other, so that a
// run holds one copy of it however many tracks it writes. The block goes
// once the comment is made.
class PictureComment {
 public:
  explicit PictureComment(std::shared_ptr<const std::vector<std::byte>> block)
      : block_(std::move(block)) {}

  // Throws std::bad_alloc where the comment cannot be made; the next call
  // tries again.
  std::shared_ptr<const std::string> get() const;

 private:
  mutable std::mutex mutex_;
  mutable std::shared_ptr<const std::vector<std::byte>> block_;  // until the comment is made
  mutable std::shared_ptr<const std::string> comment_;
};

// Reads `bytes`, the file `path` names, as the cover: leaves the payload of
// its PICTURE block in `block`, or says what keeps it from being the cover.
std::string cover_from_bytes(std::string_view path, std::span<const std::byte> bytes,
                             std::shared_ptr<const std::vector<std::byte>>& block);

// The cover comment of a run, for a format that carries the cover as one:
// made from `encoder`'s block, which is then let go (FLAC keeps the block).
std::optional<PictureComment> run_picture_comment(const FormatInfo& format,
                                                  EncoderSettings& encoder);

// What every output of a run adds to its audio.
struct OutputExtras {
  EncoderSettings encoder;        // the run's, before each output's tags
  std::span<const UserTag> tags;  // --tag, in the order given
  // With --replay-gain: the loudness of every output, measured beside the
  // extraction; else null.
  const LoudnessInFlight* loudness = nullptr;
  // The cover, for a format that carries it as a comment; else null (FLAC
  // takes the block in `encoder`).
  const PictureComment* picture_comment = nullptr;
};

// The loudness figures of one output, as the comments its format carries,
// once the set is measured.
class GainComments final : public LateComments {
 public:
  GainComments(const LoudnessInFlight& loudness, GainTags tags, int track_index, PlanPart part)
      : loudness_(loudness), tags_(tags), track_index_(track_index), part_(part) {}

  [[nodiscard]] std::size_t max_bytes() const override;
  Status wait(std::vector<std::string>& comments) const override;

 private:
  const LoudnessInFlight& loudness_;
  GainTags tags_;
  int track_index_;
  PlanPart part_;
};

// The encoder's settings for the output `track` plans: the run's, with the
// output's tags and, with --replay-gain, its loudness figures: left to the
// sink to fill in at the end where the format's file sink can and writes
// the output (`file_sink`; `gains` then holds them), else waited for here.
Status output_encoder(const OutputExtras& extras, OutputFormat format, const TrackPlan& track,
                      bool file_sink, std::optional<GainComments>& gains, EncoderSettings& encoder);

// The notes a run gives for the format before it writes: --replay-gain,
// --picture and --tag keys that its files cannot carry.
std::vector<std::string> format_notes(const CommandLine& command);

// The file name of zero-based track `index` in `format`: vesk_01.wav, ...,
// or of a part of it alone: vesk_01_intro.ogg, ...
std::string output_name(int index, OutputFormat format, PlanPart part = PlanPart::whole);

// The files track `index` is written as, in order: the whole track, or with
// --split its intro (where it has one) and its loop. Nothing is allocated,
// so a worker may ask outside its guard against running out of memory.
std::span<const PlanPart> output_parts(int index, bool split);
inline constexpr std::size_t k_most_output_parts = 2;  // the most files of one track

// How one file of a track ended: the first failure, as it happened (ok when
// the file was written), the archive bytes that were missing and stored as
// silence, and whether an earlier file of that name was kept because of them.
struct TrackReport {
  Status status;
  int64_t missing_bytes = 0;
  bool kept_earlier = false;
  PlanPart part = PlanPart::whole;  // the file the report is of
  // Streamed to standard output: the bytes that reached it before a failure.
  int64_t sent_bytes = 0;
  // Where the failure was in the scratch file a stream is encoded into
  // first: its directory (empty otherwise).
  std::filesystem::path scratch_directory = {};
  // Where reserving the file's room failed: the bytes it needs.
  int64_t room_needed = 0;

  // Written completely, as asked.
  [[nodiscard]] bool written() const { return status.ok() && missing_bytes == 0; }
};

// The text of one file's report, naming it `shown`, or nothing when it was
// written. `variables`: those that name the temporary directory
// (platform::temporary_directory_variables), for a scratch file's failure.
std::string track_diagnostic(const TrackReport& report, std::string_view archive_name,
                             std::string_view shown, std::span<const std::string_view> variables);

}  // namespace kelbo::cli

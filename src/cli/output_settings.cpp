/*
 * Prepares what accompanies one output's audio and words how that output ended. The cover is read
 * once into a picture block, which for some formats becomes a single comment shared by the run's
 * outputs. For each output, output_encoder copies the run's encoder settings and adds the tags,
 * the gain figures and that comment; the figures are either waited for there or left behind a
 * pointer to be fetched later. The other functions pick an output's name and parts, and turn the
 * command line or a finished report into messages.
 */
#include "cli/output_settings.h"

#include <algorithm>

#include "cli/messages.h"
#include "extract/tags/picture.h"
#include "platform/path_text.h"

namespace kelbo::cli {

// The lock is held while the comment is built, so callers arriving meanwhile wait and then share
// the same string.
std::shared_ptr<const std::string> PictureComment::get() const {
  const std::lock_guard lock(mutex_);
  if (!comment_) {
    comment_ = std::make_shared<const std::string>(picture_comment(*block_));
    // Dropped only after the assignment above has succeeded: if building throws, the block is
    // still there for another call.
    block_.reset();
  }
  return comment_;
}

// An empty result means success; on a failure `block` keeps what it held.
std::string cover_from_bytes(std::string_view path, std::span<const std::byte> bytes,
                             std::shared_ptr<const std::vector<std::byte>>& block) {
  PictureInfo info;
  switch (read_picture(bytes, info)) {
    case PictureProblem::ok:
      break;
    case PictureProblem::not_jpeg_or_png:
      return picture_not_jpeg_or_png(path);
    case PictureProblem::damaged:
      return picture_damaged(path, info.format);
    case PictureProblem::too_large:
      // The limit depends on the format, so `info.format` must be filled in even when the picture
      // is refused.
      return picture_too_large(path, max_picture_bytes(info.format));
  }
  block = std::make_shared<const std::vector<std::byte>>(picture_block_payload(info, bytes));
  return {};
}

std::optional<PictureComment> run_picture_comment(const FormatInfo& format,
                                                  EncoderSettings& encoder) {
  if (!encoder.picture_block || format.cover_art != CoverArt::comment) {
    return std::nullopt;
  }
  // Built in place because the mutex makes PictureComment impossible to copy or move. The move
  // leaves `encoder.picture_block` null.
  return std::optional<PictureComment>(std::in_place, std::move(encoder.picture_block));
}

std::size_t GainComments::max_bytes() const {
  switch (tags_) {
    case GainTags::none:
      break;
    case GainTags::replay_gain:
      return max_replay_gain_comment_bytes();
    case GainTags::r128:
      return max_r128_comment_bytes();
  }
  return 0;
}

// Blocks until the loudness pass is done. If that failed, its status is returned and `comments` is
// left as it was.
Status GainComments::wait(std::vector<std::string>& comments) const {
  if (const Status& status = loudness_.wait(); !status.ok()) {
    return status;
  }
  const LoudnessGains gains = loudness_.loudness().gains(track_index_, part_);
  comments.clear();
  switch (tags_) {
    case GainTags::none:
      break;
    case GainTags::replay_gain:
      comments = replay_gain_comments(gains);
      break;
    case GainTags::r128:
      comments = r128_comments(gains);
      break;
  }
  return {};
}

// `gains` belongs to the caller because `encoder` may end up pointing into it: it must stay alive
// and unchanged for as long as `encoder` is used.
Status output_encoder(const OutputExtras& extras, OutputFormat format, const TrackPlan& track,
                      bool file_sink, std::optional<GainComments>& gains,
                      EncoderSettings& encoder) {
  encoder = extras.encoder;
  encoder.tags = user_comments(extras.tags, track.track_index);
  const FormatInfo& info = format_info(format);
  if (extras.loudness != nullptr && info.gain_tags != GainTags::none) {
    gains.emplace(*extras.loudness, info.gain_tags, track.track_index, track.part);
    if (info.takes_late_comments && file_sink) {
      encoder.late_comments = &*gains;
    } else {
      std::vector<std::string> figures;
      if (Status status = gains->wait(figures); !status.ok()) {
        return status;
      }
      // The figures follow the user's own tags, which were set above.
      encoder.tags.insert(encoder.tags.end(), figures.begin(), figures.end());
    }
  }
  if (extras.picture_comment != nullptr) {
    encoder.picture_comment = extras.picture_comment->get();
  }
  return {};
}

std::vector<std::string> format_notes(const CommandLine& command) {
  std::vector<std::string> notes;
  const FormatInfo& format = format_info(command.format);
  if (command.replay_gain && format.gain_tags == GainTags::none) {
    notes.push_back(no_loudness_tags(format));
  }
  if (!command.picture_path.empty() && format.cover_art == CoverArt::none) {
    notes.push_back(no_place_for_picture(format));
  }
  if (const TagFields* fields = format.tag_fields) {
    const auto has_field = [&](std::string_view key) {
      return std::any_of(fields->keys.begin(), fields->keys.end(),
                         [&](std::string_view field) { return same_key(field, key); });
    };
    std::vector<std::string_view> left_out;
    for (const UserTag& tag : command.tags) {
      // Keys are noted once each: two tags with the same unsupported key give one note.
      if (!has_field(tag.key) &&
          std::find(left_out.begin(), left_out.end(), tag.key) == left_out.end()) {
        left_out.push_back(tag.key);
        notes.push_back(tag_left_out(*fields, tag.key));
      }
    }
  }
  return notes;
}

std::string output_name(int index, OutputFormat format, PlanPart part) {
  return output_file_name(index, format_info(format), part);
}

std::span<const PlanPart> output_parts(int index, bool split) {
  // Static storage, since the returned span only refers to these arrays.
  static constexpr std::array k_whole = {PlanPart::whole};
  static constexpr std::array k_loop = {PlanPart::loop};
  static constexpr std::array k_intro_and_loop = {PlanPart::intro, PlanPart::loop};
  if (!split) {
    return k_whole;
  }
  // Without intro frames an intro file would be empty, so the loop is the only part.
  if (plan_track(index, {}).intro_frames == 0) {
    return k_loop;
  }
  return k_intro_and_loop;
}

std::string track_diagnostic(const TrackReport& report, std::string_view archive_name,
                             std::string_view shown, std::span<const std::string_view> variables) {
  switch (report.status.failure) {
    case Failure::none:
      if (report.missing_bytes == 0) {
        return {};
      }
      return report.kept_earlier ? archive_too_short_kept(archive_name, shown, report.missing_bytes)
                                 : archive_too_short(archive_name, shown, report.missing_bytes);
    case Failure::create:
      // Standard output has no file to create, so a create failure there concerns the scratch
      // file.
      if (shown == k_standard_output_path) {
        return cannot_create_scratch(shown, platform::path_text(report.scratch_directory),
                                     report.status.code, variables);
      }
      return cannot_create(shown, report.status.code);
    case Failure::read:
      return cannot_read(archive_name, shown, report.status.code);
    case Failure::write:
      // The first matching cause wins: a scratch file failure is reported as such even if
      // `sent_bytes` is set, and `room_needed` counts only when nothing was sent.
      if (!report.scratch_directory.empty()) {
        return cannot_write_scratch(shown, platform::path_text(report.scratch_directory),
                                    report.status.code, variables);
      }
      if (report.sent_bytes > 0) {
        return stream_incomplete(shown, report.status.code, report.sent_bytes);
      }
      if (report.room_needed > 0) {
        return no_room_for(shown, report.status.code, report.room_needed);
      }
      return cannot_write(shown, report.status.code);
    case Failure::replace:
      return cannot_replace(shown, report.status.code);
    case Failure::interrupted:
      return interrupted(shown);
    case Failure::unsafe_link:
      return link_not_followed(shown, report.status.code);
    case Failure::no_memory:
      return out_of_memory(shown);
  }
  return {};
}

}  // namespace kelbo::cli

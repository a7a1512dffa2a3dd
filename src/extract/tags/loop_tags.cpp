/*
 * Builds the "KEY=value" comments of one track: loop_tag_values gives the loop's figures in the
 * units asked for, then track_comments picks the pair of keys for them and adds the track's
 * number, the total and the caller's tags unchanged.
 */
#include "extract/tags/loop_tags.h"

#include "extract/plan/track_table.h"

namespace kelbo {

LoopTagValues loop_tag_values(const LoopPoints& loop, LoopTagUnits units) {
  const int64_t start = loop.start_frame;
  const int64_t length = loop.length_frames();
  switch (units) {
    case LoopTagUnits::frames:
      return {start, length, start + length};
    case LoopTagUnits::opus_samples:
      // The end is rounded from the frame sum, not added up from the two rounded values, so it can
      // differ from start + length by one: 5 and 5 frames give 5 and 5 samples, but an end of 11.
      return {opus_samples_of(start), opus_samples_of(length), opus_samples_of(start + length)};
  }
  return {start, length, start + length};
}

std::vector<std::string> track_comments(const TrackPlan& plan, LoopTagUnits units,
                                        std::span<const std::string> tags) {
  std::vector<std::string> comments;
  if (plan.loop) {
    const LoopTagValues values = loop_tag_values(*plan.loop, units);
    const std::string start = std::to_string(values.start);
    switch (plan.loop_tags) {
      case LoopTagStyle::length:
        comments.push_back("LOOPSTART=" + start);
        comments.push_back("LOOPLENGTH=" + std::to_string(values.length));
        break;
      case LoopTagStyle::end:
        comments.push_back("LOOPSTART=" + start);
        comments.push_back("LOOPEND=" + std::to_string(values.end));
        break;
      case LoopTagStyle::underscore:
        comments.push_back("LOOP_START=" + start);
        comments.push_back("LOOP_END=" + std::to_string(values.end));
        break;
    }
  }
  comments.push_back("TRACKNUMBER=" + std::to_string(plan.track_index + 1));
  comments.push_back("TRACKTOTAL=" + std::to_string(k_track_count));
  comments.insert(comments.end(), tags.begin(), tags.end());
  return comments;
}

}  // namespace kelbo

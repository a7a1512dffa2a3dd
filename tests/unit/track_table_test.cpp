#include "extract/plan/track_table.h"

#include <gtest/gtest.h>

namespace kelbo {
namespace {

TEST(TrackTable, ConvertsRelativePositionsToAbsoluteOnes) {
  // Absolute loop and end positions as the archive layout gives them.
  const TrackEntry expected[k_track_count] = {
      {16, 874'768, 12'542'992},
      {48'725'008, 50'232'976, 76'901'392},
      {12'542'992, 14'464'016, 36'306'960},
      {76'901'392, 77'730'832, 99'868'688},
      {99'868'688, 101'779'472, 126'090'256},
      {126'090'256, 127'875'216, 155'408'080},
      {36'306'960, 37'059'088, 48'725'008},
  };
  const TrackTable converted = convert_track_table(k_stored_track_table);
  for (int i = 0; i < k_track_count; ++i) {
    SCOPED_TRACE(i + 1);
    const auto at = static_cast<std::size_t>(i);
    EXPECT_EQ(converted[at].offset, expected[i].offset);
    EXPECT_EQ(converted[at].loop, expected[i].loop);
    EXPECT_EQ(converted[at].end, expected[i].end);
    EXPECT_EQ(k_track_table[at].end, expected[i].end);
  }
}

// The table is checked when the tool is compiled; each row here breaks one
// thing that check stands for, and the check must notice.
TEST(TrackTable, SoundnessCheckRejectsEveryFlaw) {
  struct Case {
    const char* name;
    void (*damage)(TrackTable&);
  } const cases[] = {
      // Track 3 follows track 1 in the archive.
      {"a gap between two tracks", [](TrackTable& t) { t[2].offset += k_bytes_per_frame; }},
      // Track 1 ends and track 3 starts half a frame later, still back to back.
      {"a boundary inside a frame",
       [](TrackTable& t) {
         t[0].end += k_bytes_per_sample;
         t[2].offset += k_bytes_per_sample;
       }},
      {"a loop at its track's start", [](TrackTable& t) { t[3].loop = t[3].offset; }},
      {"a loop body as short as the longest fade",
       [](TrackTable& t) { t[6].loop = t[6].end - k_max_fade_seconds * k_bytes_per_second; }},
      // Track 6 is the last in the archive.
      {"an archive of another size", [](TrackTable& t) { t[5].end += k_bytes_per_frame; }},
  };
  EXPECT_TRUE(detail::table_is_sound(k_track_table));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackTable damaged = k_track_table;
    c.damage(damaged);
    EXPECT_FALSE(detail::table_is_sound(damaged));
  }
}

}  // namespace
}  // namespace kelbo

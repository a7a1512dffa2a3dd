#include "extract/track_table.h"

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

TEST(TrackTable, NamesOutputsByTrackNumber) {
  EXPECT_EQ(k_output_names[0], "vesk_01.wav");
  EXPECT_EQ(k_output_names[6], "vesk_07.wav");
}

}  // namespace
}  // namespace kelbo

// The five settings of one run, shared by the command line that reads them
// and the rendering that follows them.
#pragma once

#include <cstdint>

namespace kelbo {

struct RunOptions {
  // Passes through the loop body, 1 to 10; the first pass also plays the intro.
  int32_t repeat = 2;
  // Signed fade length in whole seconds, -30 to 30. Positive: the last `fade`
  // seconds of the final pass fade out. Negative: -`fade` further seconds,
  // continuing from the loop start, are appended and fade out. Zero: no fade.
  int32_t fade = 0;
  // Fade curve number, 0 to 3 (see FadeCurve).
  int32_t pattern = 0;
  // Track number to start with, 1-based; 0 means from the first track.
  int32_t first_track = 0;
  // Exclusive upper bound of the zero-based track indices to extract.
  int32_t last_track = 7;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

}  // namespace kelbo

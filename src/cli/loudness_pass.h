// The loudness of a run's outputs, measured before they are written, so
// that the tags the headers carry can hold it: every output of all seven
// tracks under the run's settings (the album is the whole set, whichever
// tracks are selected, so the files of separate runs agree).
#pragma once

#include <optional>
#include <vector>

#include "extract/plan.h"
#include "extract/sink.h"
#include "extract/stop_token.h"
#include "extract/track_tags.h"

namespace kelbo::cli {

struct OutputLoudness {
  int track_index = 0;
  PlanPart part = PlanPart::whole;
  std::optional<double> lufs;  // nullopt: nothing above the absolute gate
  double peak = 0;
};

struct SetLoudness {
  std::vector<OutputLoudness> outputs;  // in track order, each track's parts in order
  std::optional<double> album_lufs;
  double album_peak = 0;

  // The figures of one output and of the album.
  [[nodiscard]] LoudnessGains gains(int track_index, PlanPart part) const;
};

// Renders every output of the seven tracks into meters, on up to `jobs`
// threads. Missing archive bytes are measured as the silence the files get;
// the first failure (a read, a stop) comes back as the status.
Status measure_set(ArchiveSource& archive, const RenderSettings& render, bool split, int jobs,
                   StopToken stop, SetLoudness& loudness);

}  // namespace kelbo::cli

// The loudness of a run's outputs, measured before they are written, so
// that the tags the headers carry can hold it: every output of all seven
// tracks under the run's settings (the album is the whole set, whichever
// tracks are selected, so the files of separate runs agree).
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/options.h"
#include "extract/base/stop_token.h"
#include "extract/loudness/loudness.h"
#include "extract/plan/plan.h"
#include "extract/sink/sink.h"
#include "extract/tags/track_tags.h"

namespace kelbo::cli {

struct OutputLoudness {
  int track_index = 0;
  PlanPart part = PlanPart::whole;
  std::optional<double> lufs;  // nullopt: nothing above the absolute gate
  double peak = 0;
  std::vector<double> block_energies;  // in order
};

// How the outputs are cut for the threads: into chunks of `chunk_frames`
// (whole steps), each measured after the `warm_up_frames` before it have
// run through a silent filter. Where a chunk's filter does not then hold,
// bit for bit, what the chunk before it left, the chunk is measured again
// from that, step by step, until the two agree to the bit after a step (from
// there on their figures are the same); so the figures are those of one
// meter over the whole output, however it is cut.
struct MeasureChunking {
  int64_t chunk_frames = 200 * int64_t{k_loudness_step_frames};   // 20 s
  int64_t warm_up_frames = 10 * int64_t{k_loudness_step_frames};  // 1 s
};

struct SetLoudness {
  std::vector<OutputLoudness> outputs;  // in track order, each track's parts in order
  std::optional<double> album_lufs;
  double album_peak = 0;
  int remeasured_chunks = 0;  // whose warm-up did not reach the bits of the chunk before

  // The figures of one output and of the album.
  [[nodiscard]] LoudnessGains gains(int track_index, PlanPart part) const;
};

// Renders every output of the seven tracks into meters, chunk by chunk on
// up to `jobs` threads (fewer where the system gives no more). Missing
// archive bytes are measured as the silence the files get; the first
// failure (a read, a stop, memory) comes back as the status.
Status measure_set(ArchiveSource& archive, const RenderSettings& render, bool split, int jobs,
                   StopToken stop, SetLoudness& loudness, const MeasureChunking& chunking = {});

// The outputs of `tracks` alone, measured as measure_set measures them,
// without the album's figures or the outputs' own loudness: for a caller
// that spreads the tracks over workers of its own and puts the set together
// with complete_set. Their figures are then those of measure_set.
Status measure_tracks(ArchiveSource& archive, const RenderSettings& render, bool split,
                      TrackRange tracks, int jobs, StopToken stop, SetLoudness& loudness,
                      const MeasureChunking& chunking = {});

// Gives each output of the set its loudness from its blocks, and the album
// its loudness and peak from all of them (in the order of `outputs`).
void complete_set(SetLoudness& loudness);

// measure_set on a thread of its own, so that the outputs can be encoded
// meanwhile; whoever needs the figures waits for them. Where the system
// gives no thread, the measuring is done in the constructor.
class LoudnessInFlight {
 public:
  // `archive` must outlive this; so must what `stop` reads.
  LoudnessInFlight(ArchiveSource& archive, const RenderSettings& render, bool split, int jobs,
                   StopToken stop);
  // The set already measured (complete_set done): nothing is waited for.
  explicit LoudnessInFlight(SetLoudness measured);
  LoudnessInFlight(const LoudnessInFlight&) = delete;
  LoudnessInFlight& operator=(const LoudnessInFlight&) = delete;
  ~LoudnessInFlight();  // waits for the measuring to end

  // Blocks until the set is measured: how that went. Any thread may call it.
  [[nodiscard]] const Status& wait() const;
  // The figures, once wait() has returned ok.
  [[nodiscard]] const SetLoudness& loudness() const { return loudness_; }

 private:
  void measure(ArchiveSource& archive, const RenderSettings& render, bool split, int jobs,
               StopToken stop);

  mutable std::mutex mutex_;
  mutable std::condition_variable measured_;
  bool done_ = false;  // under mutex_; status_ and loudness_ are final once it is set
  Status status_;
  SetLoudness loudness_;
  std::thread thread_;
};

}  // namespace kelbo::cli

#include "cli/loudness_pass.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "cli/extract_track.h"
#include "cli/output_settings.h"
#include "extract/loudness/loudness.h"
#include "extract/render.h"

namespace kelbo::cli {
namespace {

// Output frames [from_frame, to_frame) of one output.
struct Chunk {
  std::size_t output = 0;
  int64_t from_frame = 0;
  int64_t to_frame = 0;
};

// A chunk measured again from `from`: its step sums and end state.
struct Remeasurement {
  KWeightingState from;
  std::vector<double> steps;
  KWeightingState end;
};

// What a chunk's measurement left: the filter's state where the chunk
// starts (after the warm-up) and the meter over the chunk; and where that
// state is not the end state of the first measurement of the chunk before,
// the chunk measured again from that one (which is the true one whenever
// the chunk before needed no measuring again, or came to the same bits).
struct ChunkResult {
  KWeightingState entry;
  LoudnessMeter meter;
  Status status;
  std::optional<Remeasurement> again;
};

Status measure_chunk(const TrackPlan& plan, const Chunk& chunk, int64_t warm_up_frames,
                     ArchiveSource& archive, const RenderContext& context, ChunkResult& result) {
  LoudnessSink sink(result.meter);
  const int64_t warm_from = std::max<int64_t>(0, chunk.from_frame - warm_up_frames);
  if (Status status =
          render_frames(plan, warm_from, chunk.from_frame, archive, sink, context).status;
      !status.ok()) {
    return status;
  }
  result.entry = result.meter.state();
  result.meter.restart_steps();
  return render_frames(plan, chunk.from_frame, chunk.to_frame, archive, sink, context).status;
}

// Measures `chunk` again from `entry`, the state the chunk before left,
// step by step until the filter holds the bits the first measurement held
// after the same step; from there on that one's steps are the chunk's.
// Leaves the chunk's step sums in `steps` and its end state in `end`.
Status remeasure_chunk(const TrackPlan& plan, const Chunk& chunk, const KWeightingState& entry,
                       const ChunkResult& first, ArchiveSource& archive,
                       const RenderContext& context, std::vector<double>& steps,
                       KWeightingState& end) {
  LoudnessMeter again(entry);
  LoudnessSink sink(again);
  const std::span<const KWeightingState> marks = first.meter.step_states();
  const std::span<const double> first_steps = first.meter.step_sums();
  for (std::size_t step = 0;; ++step) {
    const int64_t from = chunk.from_frame + static_cast<int64_t>(step) * k_loudness_step_frames;
    if (from >= chunk.to_frame) {
      break;
    }
    const int64_t to = std::min(chunk.to_frame, from + k_loudness_step_frames);
    if (Status status = render_frames(plan, from, to, archive, sink, context).status;
        !status.ok()) {
      return status;
    }
    if (step < marks.size() && again.state().same_bits(marks[step])) {
      steps.assign(again.step_sums().begin(), again.step_sums().end());
      steps.insert(steps.end(), first_steps.begin() + static_cast<std::ptrdiff_t>(step + 1),
                   first_steps.end());
      end = first.meter.state();
      return {};
    }
  }
  steps.assign(again.step_sums().begin(), again.step_sums().end());
  end = again.state();
  return {};
}

Status out_of_memory() {
  return Status::read_error(std::make_error_code(std::errc::not_enough_memory));
}

// Takes an output's chunks in order, measuring again each one whose warm-up
// did not reach the bits the chunk before left, and gives the output its
// figures. The peak does not depend on the filter: the first measurement's
// stands.
Status finish_output(const TrackPlan& plan, std::span<const Chunk> chunks,
                     std::span<const ChunkResult> results, ArchiveSource& archive,
                     const RenderContext& context, OutputLoudness& output, int& remeasured_chunks) {
  std::vector<double> steps;
  std::vector<double> remeasured;
  KWeightingState carried;  // what the chunk before left
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    const ChunkResult& result = results[c];
    if (!result.status.ok()) {
      return result.status;
    }
    std::span<const double> chunk_steps = result.meter.step_sums();
    KWeightingState end = result.meter.state();
    if (c > 0 && !result.entry.same_bits(carried)) {
      if (Status status =
              remeasure_chunk(plan, chunks[c], carried, result, archive, context, remeasured, end);
          !status.ok()) {
        return status;
      }
      chunk_steps = remeasured;
      ++remeasured_chunks;
    }
    carried = end;
    steps.insert(steps.end(), chunk_steps.begin(), chunk_steps.end());
    output.peak = std::max(output.peak, result.meter.peak());
  }
  output.block_energies = block_energies(steps);
  return {};
}

// Calls `task(i, context)` for every i below `count`, on a thread per
// scratch buffer where the system gives one (this one among them), each
// with a context lending it its buffer. `task` returns a Status; a failed
// allocation in it becomes one. Returns the first failure in order of i.
template <typename Task>
Status on_threads(std::size_t count, std::span<const std::unique_ptr<std::byte[]>> scratches,
                  StopToken stop, Task&& task) {
  std::vector<Status> statuses(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&](std::byte* scratch) noexcept {
    const RenderContext context{std::span(scratch, k_scratch_bytes), stop};
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        statuses[i] = task(i, context);
      } catch (const std::bad_alloc&) {
        statuses[i] = out_of_memory();
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 1; t < scratches.size(); ++t) {
    try {
      threads.emplace_back(work, scratches[t].get());
    } catch (const std::system_error&) {
      break;  // the system has no more threads for us: work with those we have
    }
  }
  work(scratches[0].get());
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const Status& status : statuses) {
    if (!status.ok()) {
      return status;
    }
  }
  return {};
}

}  // namespace

LoudnessGains SetLoudness::gains(int track_index, PlanPart part) const {
  LoudnessGains gains{std::nullopt, 0, album_lufs, album_peak};
  for (const OutputLoudness& output : outputs) {
    if (output.track_index == track_index && output.part == part) {
      gains.track_lufs = output.lufs;
      gains.track_peak = output.peak;
    }
  }
  return gains;
}

void complete_set(SetLoudness& loudness) {
  std::vector<std::span<const double>> all_blocks;
  loudness.album_peak = 0;
  for (OutputLoudness& output : loudness.outputs) {
    const std::span<const double> blocks = output.block_energies;
    output.lufs = gated_loudness(std::span(&blocks, 1));
    loudness.album_peak = std::max(loudness.album_peak, output.peak);
    all_blocks.push_back(blocks);
  }
  loudness.album_lufs = gated_loudness(all_blocks);
}

Status measure_set(ArchiveSource& archive, const RenderSettings& render, bool split, int jobs,
                   StopToken stop, SetLoudness& loudness, const MeasureChunking& chunking) {
  if (Status status = measure_tracks(archive, render, split, {0, k_track_count}, jobs, stop,
                                     loudness, chunking);
      !status.ok()) {
    return status;
  }
  try {
    complete_set(loudness);
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  return {};
}

Status measure_tracks(ArchiveSource& archive, const RenderSettings& render, bool split,
                      TrackRange tracks, int jobs, StopToken stop, SetLoudness& loudness,
                      const MeasureChunking& chunking) {
  assert(chunking.chunk_frames > 0 && chunking.chunk_frames % k_loudness_step_frames == 0);
  loudness = {};
  // Every allocation here can fail; none of it may throw out of a thread or
  // out of the run.
  try {
    std::vector<TrackPlan> plans;
    std::vector<Chunk> chunks;
    std::vector<std::size_t> first_chunks;  // per output, then the end
    for (int index = tracks.first_index; index < tracks.end_index; ++index) {
      for (const PlanPart part : output_parts(index, split)) {
        RenderSettings settings = render;
        settings.part = part;
        plans.push_back(plan_track(index, settings));
        loudness.outputs.push_back({index, part, std::nullopt, 0, {}});
        first_chunks.push_back(chunks.size());
        const int64_t total_frames = plans.back().total_frames;
        for (int64_t from = 0; from < total_frames; from += chunking.chunk_frames) {
          chunks.push_back(
              {plans.size() - 1, from, std::min(total_frames, from + chunking.chunk_frames)});
        }
      }
    }

    first_chunks.push_back(chunks.size());

    // A scratch buffer per thread, as many as memory gives (at least one).
    const auto most_threads = std::min(static_cast<std::size_t>(std::max(jobs, 1)),
                                       std::max<std::size_t>(chunks.size(), 1));
    std::vector<std::unique_ptr<std::byte[]>> scratches;
    for (std::size_t t = 0; t < most_threads; ++t) {
      std::unique_ptr<std::byte[]> scratch(new (std::nothrow) std::byte[k_scratch_bytes]);
      if (!scratch) {
        break;
      }
      scratches.push_back(std::move(scratch));
    }
    if (scratches.empty()) {
      return out_of_memory();
    }

    // Every chunk on its own, then each output's chunks in order.
    std::vector<ChunkResult> results(chunks.size());
    if (Status status = on_threads(chunks.size(), scratches, stop,
                                   [&](std::size_t i, const RenderContext& context) {
                                     return measure_chunk(plans[chunks[i].output], chunks[i],
                                                          chunking.warm_up_frames, archive, context,
                                                          results[i]);
                                   });
        !status.ok()) {
      return status;
    }
    // Where a chunk's warm-up did not reach the end state of the chunk
    // before, measured again from that, all at once: the chunk before
    // almost always keeps the state it first ended in.
    if (Status status = on_threads(chunks.size(), scratches, stop,
                                   [&](std::size_t i, const RenderContext& context) -> Status {
                                     if (chunks[i].from_frame == 0 ||
                                         results[i].entry.same_bits(results[i - 1].meter.state())) {
                                       return {};
                                     }
                                     Remeasurement& again = results[i].again.emplace();
                                     again.from = results[i - 1].meter.state();
                                     return remeasure_chunk(plans[chunks[i].output], chunks[i],
                                                            again.from, results[i], archive,
                                                            context, again.steps, again.end);
                                   });
        !status.ok()) {
      return status;
    }
    std::vector<int> remeasured(plans.size());
    if (Status status = on_threads(
            plans.size(), scratches, stop,
            [&](std::size_t o, const RenderContext& context) {
              const std::size_t first = first_chunks[o];
              const std::size_t count = first_chunks[o + 1] - first;
              return finish_output(plans[o], std::span<const Chunk>(chunks).subspan(first, count),
                                   std::span<const ChunkResult>(results).subspan(first, count),
                                   archive, context, loudness.outputs[o], remeasured[o]);
            });
        !status.ok()) {
      return status;
    }

    for (const int count : remeasured) {
      loudness.remeasured_chunks += count;
    }
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  }
  return {};
}

LoudnessInFlight::LoudnessInFlight(ArchiveSource& archive, const RenderSettings& render, bool split,
                                   int jobs, StopToken stop) {
  try {
    thread_ = std::thread([this, &archive, render, split, jobs, stop] {
      measure(archive, render, split, jobs, stop);
    });
  } catch (const std::system_error&) {
    measure(archive, render, split, jobs, stop);
  }
}

LoudnessInFlight::LoudnessInFlight(SetLoudness measured)
    : done_(true), loudness_(std::move(measured)) {}

LoudnessInFlight::~LoudnessInFlight() {
  if (thread_.joinable()) {
    thread_.join();
  }
}

void LoudnessInFlight::measure(ArchiveSource& archive, const RenderSettings& render, bool split,
                               int jobs, StopToken stop) {
  const Status status = measure_set(archive, render, split, jobs, stop, loudness_);
  {
    const std::lock_guard lock(mutex_);
    status_ = status;
    done_ = true;
  }
  measured_.notify_all();
}

const Status& LoudnessInFlight::wait() const {
  std::unique_lock lock(mutex_);
  measured_.wait(lock, [this] { return done_; });
  return status_;
}

}  // namespace kelbo::cli

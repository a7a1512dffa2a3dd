#include "cli/loudness_pass.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <thread>

#include "cli/extract_track.h"
#include "extract/loudness.h"
#include "extract/render.h"

namespace kelbo::cli {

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

Status measure_set(ArchiveSource& archive, const RenderSettings& render, bool split, int jobs,
                   StopToken stop, SetLoudness& loudness) {
  loudness = {};
  for (int index = 0; index < k_track_count; ++index) {
    for (const PlanPart part : output_parts(index, split)) {
      loudness.outputs.push_back({index, part, std::nullopt, 0});
    }
  }
  const std::size_t count = loudness.outputs.size();
  std::vector<LoudnessMeter> meters(count);
  std::vector<Status> statuses(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    const std::unique_ptr<std::byte[]> scratch(new std::byte[k_scratch_bytes]);
    for (std::size_t i = next++; i < count; i = next++) {
      RenderSettings settings = render;
      settings.part = loudness.outputs[i].part;
      LoudnessSink sink(meters[i]);
      statuses[i] = render_track(plan_track(loudness.outputs[i].track_index, settings), archive,
                                 sink, {std::span(scratch.get(), k_scratch_bytes), stop})
                        .status;
    }
  };
  std::vector<std::jthread> threads;
  const auto thread_count = static_cast<std::size_t>(std::max(jobs, 1));
  for (std::size_t t = 1; t < std::min(thread_count, count); ++t) {
    threads.emplace_back(work);
  }
  work();
  threads.clear();  // joins them

  std::vector<std::span<const double>> all_blocks;
  for (std::size_t i = 0; i < count; ++i) {
    if (!statuses[i].ok()) {
      return statuses[i];
    }
    const std::span<const double> blocks = meters[i].block_energies();
    loudness.outputs[i].lufs = gated_loudness(std::span(&blocks, 1));
    loudness.outputs[i].peak = meters[i].peak();
    loudness.album_peak = std::max(loudness.album_peak, meters[i].peak());
    all_blocks.push_back(blocks);
  }
  loudness.album_lufs = gated_loudness(all_blocks);
  return {};
}

}  // namespace kelbo::cli

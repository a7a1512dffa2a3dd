/*
 * Runs audio frames through the loudness meter and its gate for the tests. A single programme is
 * measured as an album of one, so both cases pass through the same gating call.
 */
#include "loudness_support.h"

#include "extract/loudness/loudness.h"

namespace kelbo::test {

std::vector<double> meter_blocks(std::span<const std::byte> frames) {
  LoudnessMeter meter;
  meter.add(frames);
  return block_energies(meter.step_sums());
}

std::optional<double> meter_album_loudness(std::span<const std::vector<double>> block_sets) {
  const std::vector<std::span<const double>> spans(block_sets.begin(), block_sets.end());
  return gated_loudness(spans);
}

std::optional<double> meter_loudness(std::span<const std::byte> frames) {
  const std::vector<double> blocks[] = {meter_blocks(frames)};
  return meter_album_loudness(blocks);
}

}  // namespace kelbo::test

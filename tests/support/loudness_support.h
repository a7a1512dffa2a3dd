// The meter's integrated loudness of one piece of audio, as the tests
// measure it: the meter, its blocks and their gates in one call.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kelbo::test {

// The mean square of each 400 ms block of 16-bit little-endian stereo
// `frames`, measured from silence.
std::vector<double> meter_blocks(std::span<const std::byte> frames);

// The integrated loudness in LUFS of the blocks of one or more programmes
// gated together (an album), or nullopt when no block is above the
// absolute gate.
std::optional<double> meter_album_loudness(std::span<const std::vector<double>> block_sets);

// The integrated loudness in LUFS of `frames` as one programme.
std::optional<double> meter_loudness(std::span<const std::byte> frames);

}  // namespace kelbo::test

// Partitioned Rice coding of a subframe's residual: the block is split into
// 2^order equal partitions (the first one short by the predictor's warm-up
// samples), each coded with its own Rice parameter.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "extract/formats/flac/bit_writer.h"

namespace kelbo::flac {

// The residual section: a 2-bit coding method (0: 4-bit Rice parameters), a
// 4-bit partition order, then per partition a 4-bit parameter and its codes.
inline constexpr int k_coding_method_bits = 2;
inline constexpr int k_partition_order_bits = 4;
inline constexpr int k_rice_parameter_bits = 4;
// With 4-bit parameters, 15 is the escape code; 0 to 14 are Rice parameters.
inline constexpr int k_max_rice_parameter = 14;
// The streamable subset's largest partition order.
inline constexpr int k_max_partition_order = 8;

// A Rice code covers a signed value folded onto the non-negative numbers:
// 0, -1, 1, -2, 2, ... become 0, 1, 2, 3, 4, ...
constexpr uint32_t fold(int32_t value) {
  return (static_cast<uint32_t>(value) << 1U) ^ static_cast<uint32_t>(value >> 31);
}
static_assert(fold(0) == 0 && fold(-1) == 1 && fold(1) == 2 && fold(-2) == 3);

struct RicePlan {
  int partition_order = 0;
  std::array<uint8_t, std::size_t{1} << k_max_partition_order> parameters{};
  // The residual section's size: fields, parameters and codes.
  uint64_t bits = 0;
};

// The functions below take a residual stored by sample: one value per frame
// of the block, the first `predictor_order` of them (the warm-up) zero.

// Chooses a partition order (at most `max_partition_order`) and parameters
// for `residual` from an estimate of each code's length (each partition's
// sum and count). plan.bits is that estimate. `magnitude_bits` is the OR of
// every |residual| (it bounds the sums, which then fit 32 bits or not).
// With `every_order` false, a quick look for comparing candidates: the
// orders from 0 up, stopping after two that are no smaller than the best so
// far; otherwise every order.
void plan_rice(std::span<const int32_t> residual, int predictor_order, uint32_t magnitude_bits,
               int max_partition_order, RicePlan& plan, bool every_order = true);

// Keeps the partition order and re-picks each parameter (among its
// neighbours) by exact code length; plan.bits becomes the exact size.
void refine_rice(std::span<const int32_t> residual, int predictor_order, RicePlan& plan);

// Writes the residual section as `plan` lays it out.
void write_rice(BitWriter& writer, std::span<const int32_t> residual, int predictor_order,
                const RicePlan& plan);

}  // namespace kelbo::flac

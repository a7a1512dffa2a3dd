#include "extract/formats/flac/rice.h"

#include <algorithm>
#include <bit>
#include <cassert>

namespace kelbo::flac {
namespace {

constexpr std::size_t k_max_partitions = std::size_t{1} << k_max_partition_order;

// The highest partition order at most `wanted` that divides the block evenly
// and leaves the first partition at least one residual.
int usable_partition_order(std::size_t block_frames, int predictor_order, int wanted) {
  int order = std::min(wanted, k_max_partition_order);
  while (order > 0 && ((block_frames & ((std::size_t{1} << order) - 1)) != 0 ||
                       (block_frames >> order) <= static_cast<std::size_t>(predictor_order))) {
    --order;
  }
  return order;
}

// Residual indices [begin, end) of partition `index` at partition order
// `order`: partitions split the block evenly, and the first one skips the
// warm-up.
struct Range {
  std::size_t begin;
  std::size_t end;
};
Range partition_range(std::size_t block_frames, int predictor_order, int order, std::size_t index) {
  const std::size_t size = block_frames >> order;
  return {index == 0 ? static_cast<std::size_t>(predictor_order) : index * size,
          (index + 1) * size};
}

// The sums of the folded values of `count` partitions of `size` values each.
// `Sum` is uint32_t where the caller has shown a partition's sum fits.
template <typename Sum>
[[gnu::always_inline]] inline void sum_partitions(const int32_t* residual, std::size_t size,
                                                  std::size_t count, uint64_t* sums) {
  for (std::size_t index = 0; index < count; ++index) {
    const int32_t* values = residual + index * size;
    Sum sum = 0;
    for (std::size_t i = 0; i < size; ++i) {
      sum += static_cast<Sum>(fold(values[i]));
    }
    sums[index] = sum;
  }
}

// On x86-64 Linux processors with AVX2 (x86-64-v3) the same sums run eight
// lanes wide; integer sums, so the same results.
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
template <typename Sum>
[[gnu::target("arch=x86-64-v3")]] void sum_partitions_wide(const int32_t* residual,
                                                           std::size_t size, std::size_t count,
                                                           uint64_t* sums) {
  sum_partitions<Sum>(residual, size, count, sums);
}
const bool k_wide = __builtin_cpu_supports("avx2") != 0;
// With AVX-512 (x86-64-v4), sixteen lanes.
template <typename Sum>
[[gnu::target("arch=x86-64-v4")]] void sum_partitions_wider(const int32_t* residual,
                                                            std::size_t size, std::size_t count,
                                                            uint64_t* sums) {
  sum_partitions<Sum>(residual, size, count, sums);
}
const bool k_wider =
    __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
    __builtin_cpu_supports("avx512dq") != 0 && __builtin_cpu_supports("avx512vl") != 0;
#endif

template <typename Sum>
void partition_sums(const int32_t* residual, std::size_t size, std::size_t count, uint64_t* sums) {
#if defined(__x86_64__) && defined(__linux__) && (defined(__GNUC__) || defined(__clang__))
  if (k_wider) {
    return sum_partitions_wider<Sum>(residual, size, count, sums);
  }
  if (k_wide) {
    return sum_partitions_wide<Sum>(residual, size, count, sums);
  }
#endif
  sum_partitions<Sum>(residual, size, count, sums);
}

// The estimated length of `count` codes with parameter k whose folded values
// sum to `sum`: each code is k + 1 bits plus its quotient, and a quotient
// floor(u / 2^k) averages about u / 2^k - (1 - 2^-k) / 2 for a geometric-like
// spread of u. Exact for k = 0.
uint64_t estimated_bits(uint64_t sum, uint64_t count, int k) {
  const uint64_t rounding = count * ((uint64_t{1} << k) - 1);
  const uint64_t quotients = 2 * sum > rounding ? (2 * sum - rounding) >> (k + 1) : 0;
  return count * static_cast<uint64_t>(k + 1) + quotients;
}

struct Choice {
  int parameter;
  uint64_t bits;
};

// The parameter with the smallest estimated length, among those near log2
// of the mean. bit_width(sum) - bit_width(count) is floor(log2(mean)) or one
// more, without a division; one comparison tells which.
Choice choose_parameter(uint64_t sum, uint64_t count) {
  if (count == 0) {
    return {0, 0};
  }
  // floor(log2(mean)) is `near` where sum >= count * 2^near, else near - 1;
  // the best parameter lies within one of it.
  int near = static_cast<int>(std::bit_width(sum)) - static_cast<int>(std::bit_width(count));
  if (near > 0 && sum < (count << near)) {
    --near;
  }
  const int low = std::clamp(near - 1, 0, k_max_rice_parameter);
  const int high = std::clamp(near + 1, 0, k_max_rice_parameter);
  Choice best{low, estimated_bits(sum, count, low)};
  for (int k = low + 1; k <= high; ++k) {
    const uint64_t bits = estimated_bits(sum, count, k);
    if (bits < best.bits) {
      best = {k, bits};
    }
  }
  return best;
}

}  // namespace

void plan_rice(std::span<const int32_t> residual, int predictor_order, uint32_t magnitude_bits,
               int max_partition_order, RicePlan& plan, bool every_order) {
  const std::size_t n = residual.size();
  const int finest = usable_partition_order(n, predictor_order, max_partition_order);
  const std::size_t partitions = std::size_t{1} << finest;
  const std::size_t size = n >> finest;

  // A folded value is at most 2 |value| < 2 * 2^bit_width(magnitude_bits).
  const uint64_t fold_bound = uint64_t{2} << std::bit_width(magnitude_bits);
  std::array<uint64_t, k_max_partitions> sums;  // the first `partitions` are written
  if (fold_bound * size < (uint64_t{1} << 32)) {
    partition_sums<uint32_t>(residual.data(), size, partitions, sums.data());
  } else {
    partition_sums<uint64_t>(residual.data(), size, partitions, sums.data());
  }

  // Every coarser order's sums from the finest, by merging neighbours:
  // order o's sums start at level[o].
  std::array<uint64_t, 2 * k_max_partitions> merged;  // written before read
  std::array<std::size_t, k_max_partition_order + 1> level{};
  std::copy_n(sums.begin(), partitions, merged.begin());
  level[static_cast<std::size_t>(finest)] = 0;
  std::size_t next = partitions;
  for (int order = finest; order > 0; --order) {
    const std::size_t from = level[static_cast<std::size_t>(order)];
    const std::size_t count = std::size_t{1} << order;
    level[static_cast<std::size_t>(order - 1)] = next;
    for (std::size_t index = 0; index < count / 2; ++index) {
      merged[next + index] = merged[from + 2 * index] + merged[from + 2 * index + 1];
    }
    next += count / 2;
  }

  // From the coarsest order up. The size mostly falls with the order while
  // the partitions still differ and rises once their parameters cost more
  // than they save, but not always (a residual of spikes between zeros
  // pays only at fine orders): the quick look stops at the first rise that
  // lasts two orders.
  plan.bits = UINT64_MAX;
  std::array<uint8_t, k_max_partitions> parameters{};
  int worse = 0;
  for (int order = 0; order <= finest; ++order) {
    const std::size_t count = std::size_t{1} << order;
    const uint64_t partition_frames = n >> order;
    const uint64_t* order_sums = merged.data() + level[static_cast<std::size_t>(order)];
    uint64_t bits = k_coding_method_bits + k_partition_order_bits;
    for (std::size_t index = 0; index < count; ++index) {
      const uint64_t frames =
          index == 0 ? partition_frames - static_cast<uint64_t>(predictor_order) : partition_frames;
      const Choice choice = choose_parameter(order_sums[index], frames);
      parameters[index] = static_cast<uint8_t>(choice.parameter);
      bits += k_rice_parameter_bits + choice.bits;
    }
    if (bits >= plan.bits) {
      if (++worse == 2 && !every_order) {
        break;
      }
      continue;
    }
    worse = 0;
    plan.bits = bits;
    plan.partition_order = order;
    std::copy_n(parameters.begin(), count, plan.parameters.begin());
  }
}

void refine_rice(std::span<const int32_t> residual, int predictor_order, RicePlan& plan) {
  const std::size_t count = std::size_t{1} << plan.partition_order;
  uint64_t bits = k_coding_method_bits + k_partition_order_bits;
  for (std::size_t index = 0; index < count; ++index) {
    const Range range =
        partition_range(residual.size(), predictor_order, plan.partition_order, index);
    const int planned = plan.parameters[index];
    const int low = std::max(0, planned - 1);
    const int high = std::min(k_max_rice_parameter, planned + 1);
    // Quotient sums for the parameters low, low + 1 and low + 2 in one pass.
    uint64_t quotients0 = 0;
    uint64_t quotients1 = 0;
    uint64_t quotients2 = 0;
    for (std::size_t i = range.begin; i < range.end; ++i) {
      const uint32_t u = fold(residual[i]);
      quotients0 += u >> low;
      quotients1 += u >> (low + 1);
      quotients2 += u >> (low + 2);
    }
    const std::array<uint64_t, 3> quotients = {quotients0, quotients1, quotients2};
    const uint64_t frames = range.end - range.begin;
    int best_parameter = low;
    uint64_t best_bits = UINT64_MAX;
    for (int k = low; k <= high; ++k) {
      const uint64_t length =
          frames * static_cast<uint64_t>(k + 1) + quotients[static_cast<std::size_t>(k - low)];
      if (length < best_bits) {
        best_bits = length;
        best_parameter = k;
      }
    }
    plan.parameters[index] = static_cast<uint8_t>(best_parameter);
    bits += k_rice_parameter_bits + best_bits;
  }
  plan.bits = bits;
}

void write_rice(BitWriter& writer, std::span<const int32_t> residual, int predictor_order,
                const RicePlan& plan) {
  writer.bits(0, k_coding_method_bits);
  writer.bits(static_cast<uint32_t>(plan.partition_order), k_partition_order_bits);
  const std::size_t count = std::size_t{1} << plan.partition_order;
  for (std::size_t index = 0; index < count; ++index) {
    const Range range =
        partition_range(residual.size(), predictor_order, plan.partition_order, index);
    const int parameter = plan.parameters[index];
    writer.bits(static_cast<uint32_t>(parameter), k_rice_parameter_bits);
    writer.rice_run(residual.subspan(range.begin, range.end - range.begin), parameter);
  }
}

}  // namespace kelbo::flac

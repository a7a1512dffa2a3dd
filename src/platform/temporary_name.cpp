#include "platform/temporary_name.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os_file.h"

namespace kelbo::platform {
namespace {

// A temporary name ends in this many letters from [0-9a-z]: 36^10 (about
// 3.7e15) names, drawn from a 64-bit value.
constexpr std::size_t k_suffix_letters = 10;
constexpr std::string_view k_letters = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view k_prefix = ".kelbo2wav.";

// splitmix64's finaliser: spreads every bit of `value` over the result.
uint64_t mix_bits(uint64_t value) {
  value += 0x9E37'79B9'7F4A'7C15u;
  value = (value ^ (value >> 30)) * 0xBF58'476D'1CE4'E5B9u;
  value = (value ^ (value >> 27)) * 0x94D0'49BB'1331'11EBu;
  return value ^ (value >> 31);
}

}  // namespace

std::filesystem::path temporary_name() {
  static std::atomic<uint64_t> counter{0};
  const auto clock_ticks =
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  uint64_t bits = mix_bits(mix_bits(os::process_id() ^ clock_ticks) ^ counter.fetch_add(1));
  std::string suffix(k_suffix_letters, '0');
  for (char& letter : suffix) {
    letter = k_letters[bits % k_letters.size()];
    bits /= 36;
  }
  return std::string(k_prefix) + suffix;
}

bool is_temporary_name(const std::filesystem::path& name) {
  const std::string text = name.string();
  return text.size() == k_prefix.size() + k_suffix_letters && text.starts_with(k_prefix) &&
         text.find_first_not_of(k_letters, k_prefix.size()) == std::string::npos;
}

}  // namespace kelbo::platform

// Reading the command line into RunOptions, and the range checks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "extract/run_options.h"

namespace kelbo::cli {

// The leading decimal integer of `text`: white space (space, \t, \n, \v, \f,
// \r) is skipped, one optional sign is taken, then digits up to the first
// non-digit. No digits gives 0; trailing characters are ignored. A value
// beyond 32 bits saturates at INT32_MIN or INT32_MAX, so it fails the range
// checks instead of wrapping into range.
int32_t leading_integer(std::string_view text);

// Applies the arguments (without the program name), left to right, to the
// defaults. Each argument is classified by its raw first character: F (fade,
// negated), f (fade), P/p (pattern), T/t (first and last track), anything
// else sets the repeat count from the whole argument. Later arguments win.
RunOptions parse_arguments(std::span<const std::string_view> arguments);

// The first setting out of range, checked in this fixed order.
enum class SettingError { none, repeat, fade, pattern, track };
SettingError check_options(const RunOptions& options);

}  // namespace kelbo::cli

// The one number that tunes a lossy format's encoder, as the command line
// takes it (--quality=Q, --bitrate=KBPS) and --help, the messages and the
// web page describe it. Each format's folder defines its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelbo {

struct EncoderSetting {
  std::string_view option;      // "--quality"
  std::string_view value_name;  // what --help calls the value: "Q"
  std::string_view what;        // what the number is: "Ogg Vorbis quality"
  std::string_view mode;        // said after the range ("variable"), or empty
  int32_t min = 0;
  int32_t max = 0;
  int32_t default_value = 0;

  [[nodiscard]] constexpr bool holds(int32_t value) const { return value >= min && value <= max; }
  // The value a run uses: `given`, or the default.
  [[nodiscard]] constexpr int32_t value_or_default(std::optional<int32_t> given) const {
    return given.value_or(default_value);
  }
};

}  // namespace kelbo

// The tool's --json output read back with a strict JSON parser (nlohmann's,
// Debian's nlohmann-json3-dev), for the tests to check it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace kelbo::test {

using JsonValue = nlohmann::json;

// The document in `text`, or nullopt when it is not exactly one JSON value
// (white space around it allowed) in valid UTF-8.
inline std::optional<JsonValue> parse_json(std::string_view text) {
  JsonValue value = JsonValue::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace kelbo::test

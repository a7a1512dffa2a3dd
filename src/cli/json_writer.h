// Writing JSON text: strings made safe from any bytes, and objects whose
// members are written in the order they are added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelbo::cli {

// `text` as a JSON string, quotes included. Paths may hold any bytes:
// well-formed UTF-8 passes through, and each byte that is not part of it is
// written as the code point of the same value (\u0080 to \u00ff), so the
// document stays valid. Quotes and backslashes are escaped, control
// characters written as \u00XX.
std::string json_string(std::string_view text);

std::string json_bool(bool value);

// Members of one JSON object, written in order: {"key": value, ...}.
class JsonObject {
 public:
  // A member whose value is already JSON text (a number, an object, null).
  JsonObject& add(std::string_view key, std::string_view value);
  JsonObject& add(std::string_view key, int64_t value);
  // A member whose value is `value` as a JSON string.
  JsonObject& add_string(std::string_view key, std::string_view value);
  [[nodiscard]] std::string done() const;

 private:
  std::string text_;
};

}  // namespace kelbo::cli

// A small strict JSON reader for tests: enough to parse the tool's --json
// output back and check it, and to refuse anything that is not JSON.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelbo::test {

struct JsonValue;
using JsonObject = std::map<std::string, JsonValue>;
using JsonArray = std::vector<JsonValue>;

struct JsonValue {
  // null, boolean, number, string (UTF-8), array, object
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<JsonArray>,
               std::shared_ptr<JsonObject>>
      value;

  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(value); }
  [[nodiscard]] double number() const { return std::get<double>(value); }
  [[nodiscard]] bool boolean() const { return std::get<bool>(value); }
  [[nodiscard]] const std::string& string() const { return std::get<std::string>(value); }
  [[nodiscard]] const JsonArray& array() const {
    return *std::get<std::shared_ptr<JsonArray>>(value);
  }
  [[nodiscard]] const JsonValue& operator[](const std::string& key) const {
    return std::get<std::shared_ptr<JsonObject>>(value)->at(key);
  }
};

// The document in `text`, or nullopt when it is not exactly one JSON value
// (white space around it allowed).
std::optional<JsonValue> parse_json(std::string_view text);

}  // namespace kelbo::test

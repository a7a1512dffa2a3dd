#include "json_reader.h"

#include <cstdlib>

namespace kelbo::test {
namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<JsonValue> document() {
    std::optional<JsonValue> value = parse_value();
    skip_space();
    if (!value || at_ != text_.size()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\t' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  std::optional<JsonValue> parse_value() {
    skip_space();
    if (at_ >= text_.size()) {
      return std::nullopt;
    }
    const char c = text_[at_];
    if (take("null")) {
      return JsonValue{nullptr};
    }
    if (take("true")) {
      return JsonValue{true};
    }
    if (take("false")) {
      return JsonValue{false};
    }
    if (c == '"') {
      std::optional<std::string> s = parse_string();
      return s ? std::optional<JsonValue>(JsonValue{*s}) : std::nullopt;
    }
    if (c == '[') {
      return parse_array();
    }
    if (c == '{') {
      return parse_object();
    }
    return parse_number();
  }

  std::optional<JsonValue> parse_number() {
    const std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') {
      ++at_;
    }
    const std::size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
      ++at_;
    }
    if (at_ == digits || (text_[digits] == '0' && at_ - digits > 1)) {
      return std::nullopt;  // no digits, or a leading zero
    }
    if (at_ < text_.size() && text_[at_] == '.') {
      const std::size_t fraction = ++at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
        ++at_;
      }
      if (at_ == fraction) {
        return std::nullopt;  // a point with no digits after it
      }
    }
    return JsonValue{std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr)};
  }

  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  std::optional<std::string> parse_string() {
    ++at_;  // the opening quote
    std::string out;
    while (at_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') {
        return out;
      }
      if (c < 0x20) {
        return std::nullopt;  // control characters must be escaped
      }
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) {
        return std::nullopt;
      }
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case 'r':
          out += '\r';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) {
            return std::nullopt;
          }
          char* end = nullptr;
          const std::string hex(text_.substr(at_, 4));
          const unsigned long code = std::strtoul(hex.c_str(), &end, 16);
          if (end != hex.c_str() + 4) {
            return std::nullopt;
          }
          at_ += 4;
          append_utf8(out, static_cast<unsigned>(code));
          break;
        }
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<JsonValue> parse_array() {
    ++at_;
    auto array = std::make_shared<JsonArray>();
    skip_space();
    if (take("]")) {
      return JsonValue{array};
    }
    for (;;) {
      std::optional<JsonValue> item = parse_value();
      if (!item) {
        return std::nullopt;
      }
      array->push_back(*item);
      skip_space();
      if (take("]")) {
        return JsonValue{array};
      }
      if (!take(",")) {
        return std::nullopt;
      }
    }
  }

  std::optional<JsonValue> parse_object() {
    ++at_;
    auto object = std::make_shared<JsonObject>();
    skip_space();
    if (take("}")) {
      return JsonValue{object};
    }
    for (;;) {
      skip_space();
      if (at_ >= text_.size() || text_[at_] != '"') {
        return std::nullopt;
      }
      std::optional<std::string> key = parse_string();
      skip_space();
      if (!key || !take(":")) {
        return std::nullopt;
      }
      std::optional<JsonValue> item = parse_value();
      if (!item || !object->emplace(*key, *item).second) {
        return std::nullopt;  // a bad value, or a key given twice
      }
      skip_space();
      if (take("}")) {
        return JsonValue{object};
      }
      if (!take(",")) {
        return std::nullopt;
      }
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<JsonValue> parse_json(std::string_view text) { return Parser(text).document(); }

}  // namespace kelbo::test

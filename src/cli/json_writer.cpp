/*
 * Builds JSON as plain text. Strings are copied one UTF-8 sequence at a time with escapes where
 * needed, and an object is a growing string that done() closes on a copy. Nested values are passed
 * to add() as finished JSON text.
 */
#include "cli/json_writer.h"

#include <cstdio>

namespace kelbo::cli {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_bytes(std::string_view text) {
  // Byte 0 is read unchecked, so `text` must not be empty; json_string calls this only inside its
  // loop.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;   // the range of the second byte, which rules out
  unsigned char high = 0xBF;  // overlong forms, surrogates and values past U+10FFFF
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  // The size test comes first, so byte(1) exists. E0 80 80 fails here because 0x80 is below 0xA0.
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = utf8_sequence_bytes(text.substr(i));
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && length > 0) {
      out += text.substr(i, length);
      i += length;
      continue;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    }
    ++i;
  }
  return out + "\"";
}

std::string json_bool(bool value) { return value ? "true" : "false"; }

// An empty text_ means no member yet, which picks the opening brace over a comma. Repeated keys
// are not merged.
JsonObject& JsonObject::add(std::string_view key, std::string_view value) {
  text_ += text_.empty() ? "{" : ", ";
  text_ += json_string(key);
  text_ += ": ";
  text_ += value;
  return *this;
}

JsonObject& JsonObject::add(std::string_view key, int64_t value) {
  return add(key, std::to_string(value));
}

JsonObject& JsonObject::add_string(std::string_view key, std::string_view value) {
  return add(key, json_string(value));
}

std::string JsonObject::done() const { return text_.empty() ? "{}" : text_ + "}"; }

}  // namespace kelbo::cli

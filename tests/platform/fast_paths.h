// What both platform test files use: text as bytes, and the two ways an
// operation on files may go, with and without the system's fast paths, each
// with the name a test's trace gives it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/file.h"

namespace kelbo::platform {

inline std::vector<std::byte> bytes_of(std::string_view text) {
  std::vector<std::byte> bytes(text.size());
  std::memcpy(bytes.data(), text.data(), text.size());
  return bytes;
}

inline const char* name_of(FastPath fast_path) {
  return fast_path == FastPath::allowed ? "fast path allowed" : "fast path avoided";
}

inline constexpr FastPath k_fast_paths[] = {FastPath::allowed, FastPath::avoided};

}  // namespace kelbo::platform

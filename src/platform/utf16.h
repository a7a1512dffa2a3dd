// UTF-8 and UTF-16 text on Windows (defined in path_text_windows.cpp): the
// system's wide calls and the entry point's arguments are UTF-16, the tool
// holds UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kelbo::platform {

// A byte sequence that is not UTF-8 becomes U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);

// An unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::wstring_view text);

}  // namespace kelbo::platform

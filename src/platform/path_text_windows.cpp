// Windows paths are UTF-16; the tool's text is UTF-8.
#include "platform/os_headers.h"
#include "platform/path_text.h"
#include "platform/utf16.h"

namespace kelbo::platform {

std::wstring utf16_from_utf8(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int input_bytes = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), input_bytes, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), input_bytes, wide.data(), units);
  return wide;
}

std::string utf8_from_utf16(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int input_units = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), input_units, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), input_units, narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(utf16_from_utf8(text));
}

std::string path_text(const std::filesystem::path& path) { return utf8_from_utf16(path.native()); }

std::string part_the_system_renames(const std::filesystem::path& path) {
  for (const std::filesystem::path& part : path.relative_path()) {
    const std::wstring& name = part.native();
    if (name != L"." && name != L".." && !name.empty() &&
        (name.back() == L'.' || name.back() == L' ')) {
      return path_text(part);
    }
  }
  return {};
}

}  // namespace kelbo::platform

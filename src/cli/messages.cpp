#include "cli/messages.h"

#include <cstdio>

namespace kelbo::cli {
namespace {

std::string because(std::error_code reason) {
  return reason ? ": " + reason.message() : std::string();
}

}  // namespace

std::string_view setting_error_message(SettingError error) {
  switch (error) {
    case SettingError::none:
      return "";
    case SettingError::repeat:
      return "repeat must be 1-10\n";
    case SettingError::fade:
      return "fade must be 0-30\n";
    case SettingError::pattern:
      return "fade pattern must be 0-3\n";
    case SettingError::track:
      return "track number must be 1-7\n";
  }
  return "";
}

std::string summary_line(const RunOptions& options) {
  char line[128];
  std::snprintf(line, sizeof line, "track=%d-%d , repeat=%d , fade=%d , fade pattern=%d\n",
                options.first_track, options.last_track, options.repeat, options.fade,
                options.pattern);
  return line;
}

std::string create_line(std::string_view output_name) {
  return "Create " + std::string(output_name) + " ...\n";
}

// No line break: the run ends right after it.
std::string archive_not_found_message(std::string_view archive_name) {
  return std::string(archive_name) + " not found.";
}

std::string cannot_open_archive(std::string_view archive_name, std::error_code reason) {
  return "cannot open " + std::string(archive_name) + because(reason);
}

std::string cannot_create(std::string_view output_name, std::error_code reason) {
  return "cannot create " + std::string(output_name) + because(reason);
}

std::string cannot_read(std::string_view archive_name, std::string_view output_name,
                        std::error_code reason) {
  return "cannot read " + std::string(archive_name) + " for " + std::string(output_name) +
         because(reason) + "; " + std::string(output_name) + " was not written";
}

std::string cannot_write(std::string_view output_name, std::error_code reason) {
  return "cannot write " + std::string(output_name) + because(reason) + "; " +
         std::string(output_name) + " was not written";
}

std::string cannot_replace(std::string_view output_name, std::error_code reason) {
  return "cannot replace " + std::string(output_name) + because(reason) + "; " +
         std::string(output_name) + " was not written";
}

std::string archive_too_short(std::string_view archive_name, std::string_view output_name,
                              int64_t missing_bytes) {
  return std::string(output_name) + ": " + std::string(archive_name) + " ended early; " +
         std::to_string(missing_bytes) + " bytes of audio were missing and written as silence";
}

std::string interrupted(std::string_view output_name) {
  return "interrupted; " + std::string(output_name) + " was not written";
}

std::string cannot_write_console(std::error_code reason) {
  return "cannot write to standard output" + because(reason);
}

}  // namespace kelbo::cli

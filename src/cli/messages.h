// Every text the tool prints. Standard output carries the run's own fixed
// messages; diagnostics go to standard error, prefixed "kelbo2wav: ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "cli/options.h"
#include "extract/run_options.h"

namespace kelbo::cli {

// Standard output.
std::string_view setting_error_message(SettingError error);
std::string summary_line(const RunOptions& options);
std::string create_line(std::string_view output_name);
std::string archive_not_found_message(std::string_view archive_name);

// Standard error, one line each, without the prefix.
std::string cannot_open_archive(std::string_view archive_name, std::error_code reason);
std::string cannot_create(std::string_view output_name, std::error_code reason);
std::string cannot_read(std::string_view archive_name, std::string_view output_name,
                        std::error_code reason);
std::string cannot_write(std::string_view output_name, std::error_code reason);
std::string cannot_replace(std::string_view output_name, std::error_code reason);
std::string archive_too_short(std::string_view archive_name, std::string_view output_name,
                              int64_t missing_bytes);
std::string interrupted(std::string_view output_name);
std::string cannot_write_console(std::error_code reason);

}  // namespace kelbo::cli

#include "cli/command_line.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "cli/options.h"

namespace kelbo::cli {
namespace {

// The value of an option given as --name=VALUE or --name VALUE, or nullopt
// when `arguments[i]` is not that option. A missing or empty value is
// recorded as a usage error and comes back empty.
std::optional<std::string> take_value(std::string_view name,
                                      std::span<const std::string_view> arguments, std::size_t& i,
                                      UsageError& error) {
  const std::string_view argument = arguments[i];
  std::optional<std::string> value;
  if (argument == name) {
    value = i + 1 < arguments.size() ? std::string(arguments[++i]) : std::string();
  } else if (argument.size() > name.size() && argument.starts_with(name) &&
             argument[name.size()] == '=') {
    value = std::string(argument.substr(name.size() + 1));
  } else {
    return std::nullopt;
  }
  if (value->empty() && error.kind == UsageError::Kind::none) {
    error = {UsageError::Kind::missing_value, std::string(name), {}};
  }
  return value;
}

void note_error(UsageError& error, UsageError::Kind kind, std::string_view option,
                std::string_view value) {
  if (error.kind == UsageError::Kind::none) {
    error = {kind, std::string(option), std::string(value)};
  }
}

// A whole number of workers from 1 up; 0 when `text` is not one.
int parse_jobs(std::string_view text) {
  constexpr int k_most_jobs = 1024;  // far above any core count; keeps the value small
  int jobs = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    jobs = std::min(jobs * 10 + (c - '0'), k_most_jobs);
  }
  return jobs;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
  CommandLine command;
  std::vector<std::string_view> settings;
  bool help = false;
  bool version = false;
  bool list = false;
  UsageError& error = command.usage_error;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--list") {
      list = true;
    } else if (argument == "--json") {
      command.json = true;
    } else if (argument == "--loop-points") {
      command.loop_points = true;
    } else if (auto archive = take_value("--archive", arguments, i, error)) {
      command.archive_path = std::move(*archive);
    } else if (auto output_dir = take_value("--output-dir", arguments, i, error)) {
      command.output_dir = std::move(*output_dir);
    } else if (auto output = take_value("--output", arguments, i, error)) {
      command.output_path = std::move(*output);
    } else if (auto format = take_value("--format", arguments, i, error)) {
      if (const FormatInfo* known = find_format(*format)) {
        command.format = known->id;
      } else if (!format->empty()) {
        note_error(error, UsageError::Kind::bad_format, "--format", *format);
      }
    } else if (auto jobs = take_value("--jobs", arguments, i, error)) {
      command.jobs = parse_jobs(*jobs);
      if (command.jobs == 0 && !jobs->empty()) {
        note_error(error, UsageError::Kind::bad_jobs, "--jobs", *jobs);
      }
    } else {
      settings.push_back(argument);
    }
  }
  if (command.json && !list) {
    note_error(error, UsageError::Kind::json_without_list, "--json", {});
  }
  command.options = parse_arguments(settings);
  command.action = help      ? Action::help
                   : version ? Action::version
                   : list    ? Action::list
                             : Action::extract;
  return command;
}

}  // namespace kelbo::cli

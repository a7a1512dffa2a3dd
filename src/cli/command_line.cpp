#include "cli/command_line.h"

#include <vector>

#include "cli/options.h"

namespace kelbo::cli {
namespace {

// Reads the value of a path option given as --name=VALUE or --name VALUE.
// Returns false when `argument` is not that option.
bool take_path_option(std::string_view name, std::span<const std::string_view> arguments,
                      std::size_t& i, std::string& value, std::string& usage_error) {
  const std::string_view argument = arguments[i];
  if (argument == name) {
    if (i + 1 == arguments.size()) {
      usage_error = std::string(name) + " needs a value";
      return true;
    }
    value = std::string(arguments[++i]);
    return true;
  }
  if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=') {
    value = std::string(argument.substr(name.size() + 1));
    if (value.empty()) {
      usage_error = std::string(name) + " needs a value";
    }
    return true;
  }
  return false;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
  CommandLine command;
  std::vector<std::string_view> settings;
  bool help = false;
  bool version = false;
  bool list = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument == "--list") {
      list = true;
    } else if (argument == "--loop-points") {
      command.loop_points = true;
    } else if (take_path_option("--archive", arguments, i, command.archive_path,
                                command.usage_error) ||
               take_path_option("--output-dir", arguments, i, command.output_dir,
                                command.usage_error)) {
      // taken
    } else {
      settings.push_back(argument);
    }
  }
  command.options = parse_arguments(settings);
  command.action = help      ? Action::help
                   : version ? Action::version
                   : list    ? Action::list
                             : Action::extract;
  return command;
}

}  // namespace kelbo::cli

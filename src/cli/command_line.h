// The whole command line: the long options, then the letter options and
// bare numbers (see options.h) that make up the run settings.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "extract/run_options.h"

namespace kelbo::cli {

enum class Action {
  extract,  // write the output files
  list,     // print the plan, write nothing
  help,     // print the usage text
  version,  // print the name and version
};

struct CommandLine {
  RunOptions options;
  Action action = Action::extract;
  std::string archive_path = "kelbo.dat";
  std::string output_dir;  // empty: the current directory
  bool loop_points = false;
  // Set when a long option is malformed (a path option without its path).
  std::string usage_error;
};

// Long options are recognised only in full: --help (or -h), --version,
// --list, --loop-points, --archive=PATH or --archive PATH, --output-dir=DIR
// or --output-dir DIR. Every other argument, an unknown --word included,
// goes to parse_arguments in its original order.
CommandLine parse_command_line(std::span<const std::string_view> arguments);

}  // namespace kelbo::cli

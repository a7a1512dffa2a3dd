// The Windows entry point: the arguments as the system holds them (UTF-16,
// whatever the ANSI code page), handed to the run as UTF-8, the text every
// other part of the tool reads. Linked with -municode.
#include <string>
#include <vector>

#include "cli/run.h"
#include "platform/utf16.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(kelbo::platform::utf8_from_utf16(argv[i]));
  }
  std::vector<const char*> pointers;
  pointers.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    pointers.push_back(argument.c_str());
  }
  return kelbo::cli::run(argc, pointers.data());
}

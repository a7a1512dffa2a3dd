// Writes a synthetic, full-size music archive: one tone per track, looping
// seamlessly, so the extractor can be tried without the real archive.
//
//   make_demo_archive [--positions] [PATH]    (PATH defaults to kelbo.dat)
//
// --positions writes frames that encode their own archive position instead.
#include <cstdio>
#include <string_view>

#include "demo_archive.h"

int main(int argc, char** argv) {
  const char* path = "kelbo.dat";
  auto content = kelbo::demo::Content::tone;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--positions") {
      content = kelbo::demo::Content::positions;
    } else if (argument.starts_with("-")) {
      std::fprintf(stderr, "usage: make_demo_archive [--positions] [PATH]\n");
      return 2;
    } else {
      path = argv[i];
    }
  }
  if (const std::error_code error = kelbo::demo::write_archive(path, content)) {
    std::fprintf(stderr, "make_demo_archive: cannot write %s: %s\n", path, error.message().c_str());
    return 1;
  }
  std::printf("wrote %s\n", path);
  return 0;
}

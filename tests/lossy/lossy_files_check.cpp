// Checks Ogg Vorbis and Opus files that a build of the tool wrote (the
// Windows build under Wine, for one) as real clients read them, against that
// build's own plan of them:
//
//   kelbo_lossy_files_check PLAN_JSON DIR
//
// PLAN_JSON is what the same command line printed with --list --json; every
// file it lists must be in DIR, decode with libvorbisfile or libopusfile to
// the plan's length (Vorbis to the frame, Opus to a sample of that length at
// 48 kHz), both as the decoder reports it ahead and as it decodes, and carry
// in SDL_mixer's reading the plan's loop to a millisecond, or no loop where
// the plan has none. Prints a line per file; exit status 1 on any mismatch.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "extract/tags/loop_tags.h"
#include "json_reader.h"
#include "lossy_readers.h"

namespace kelbo::test {
namespace {

// Says what is wrong with `file` against its entry of the plan, or nothing.
std::string check_file(const std::filesystem::path& file, bool opus, const JsonValue& entry) {
  const Decoded decoded = opus ? decode_opus(file) : decode_vorbis(file);
  if (!decoded.error.empty()) {
    return " " + decoded.error;
  }
  const auto frames = static_cast<int64_t>(entry.at("total_frames").get<double>());
  const int64_t expected = opus ? opus_samples_of(frames) : frames;
  const int64_t tolerance = opus ? 1 : 0;
  std::ostringstream problems;
  if (std::abs(decoded.reported_frames - expected) > tolerance ||
      decoded.frames() != decoded.reported_frames) {
    problems << " decodes to " << decoded.frames() << " samples and reports "
             << decoded.reported_frames << ", expected " << expected << ";";
  }
  const SdlLoop loop = sdl_mixer_loop(file);
  if (!loop.error.empty()) {
    return " " + loop.error;
  }
  const JsonValue& planned = entry.at("loop");
  const double start = planned.is_null() ? -1 : planned.at("start_seconds").get<double>();
  const double length = planned.is_null() ? -1 : planned.at("length_seconds").get<double>();
  if (std::abs(loop.start_seconds - start) > 0.001 ||
      std::abs(loop.length_seconds - length) > 0.001) {
    problems << " SDL_mixer reads the loop " << loop.start_seconds << " s + " << loop.length_seconds
             << " s, expected " << start << " s + " << length << " s;";
  }
  return problems.str();
}

int check(const char* plan_path, const std::filesystem::path& dir) {
  std::ifstream plan_file(plan_path, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(plan_file),
                         std::istreambuf_iterator<char>()};
  const std::optional<JsonValue> plan = parse_json(text);
  if (!plan) {
    std::cerr << plan_path << " is not a JSON document\n";
    return 1;
  }
  const std::string format = plan->at("settings").at("format").get<std::string>();
  if (format != "ogg" && format != "opus") {
    std::cerr << plan_path << " plans " << format << " files, not Ogg Vorbis or Opus\n";
    return 1;
  }
  const SdlMixer mixer;
  if (!mixer.open()) {
    std::cerr << "SDL_mixer cannot be opened\n";
    return 1;
  }
  int failures = 0;
  for (const JsonValue& entry : plan->at("tracks")) {
    const std::string name = entry.at("file").get<std::string>();
    const std::string problems = check_file(dir / name, format == "opus", entry);
    if (problems.empty()) {
      std::cout << name << ": the length and loop of the plan\n";
    } else {
      std::cerr << name << ":" << problems << "\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace kelbo::test

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kelbo_lossy_files_check PLAN_JSON DIR\n";
    return 2;
  }
  try {
    return kelbo::test::check(argv[1], argv[2]);
  } catch (const std::exception& error) {
    // A field missing from the plan, or of another type.
    std::cerr << argv[1] << " is not the tool's plan of Ogg files: " << error.what() << "\n";
    return 1;
  }
}

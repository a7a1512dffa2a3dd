// The codec module as the built tool uses it: only a run that writes Ogg
// Vorbis or Opus loads it and the codec libraries, it is found beside the
// tool or in the installed layout's lib/kelbo2wav, and where it cannot be
// loaded the format is refused in one line (exit 2), as one the build lacks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/formats.h"
#include "test_support.h"
#include "tool_runner.h"

namespace kelbo::test {
namespace {

namespace fs = std::filesystem;

// KELBO_CODEC_MODULE_PATH: the built module, or empty where the build links
// the codec libraries into the tool (or has neither format).
const fs::path k_module = KELBO_CODEC_MODULE_PATH;

bool module_has_both_formats() {
  return !k_module.empty() && format_info(OutputFormat::ogg).available() &&
         format_info(OutputFormat::opus).available();
}

// The loader's own account (glibc's LD_DEBUG=files, on standard error) of
// every object it maps: the program's libraries at start and each dlopen.
TEST(CodecModule, OnlyTheOggFormatsLoadTheCodecLibraries) {
  if (!module_has_both_formats()) {
    GTEST_SKIP() << "this build has no codec module with both formats";
  }
  const TempDir dir;
  write_position_archive(dir / "kelbo.dat", {0});
  const struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool loads_codecs;
  } cases[] = {
      {"WAV", {"T1", "1"}, false},
      {"FLAC", {"T1", "1", "--format=flac"}, false},
      {"WAV to standard output", {"T1", "1", "--output=-"}, false},
      {"--list", {"--list"}, false},
      {"--help", {"--help"}, false},
      {"Ogg Vorbis", {"T1", "1", "--format=ogg"}, true},
      {"Opus to standard output", {"T1", "1", "--format=opus", "--output=-"}, true},
  };
  // The module links all four libraries, so either format loads them all.
  const char* const objects[] = {"kelbo2wav-ogg", "libvorbis", "libopus", "libogg"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = run_tool(dir.path(), c.arguments, {.environment = {"LD_DEBUG=files"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Proof that the account is there at all: the C library is in every one.
    ASSERT_NE(run.err.find("file=libc.so"), std::string::npos) << run.err;
    for (const char* object : objects) {
      EXPECT_EQ(run.err.find(object) != std::string::npos, c.loads_codecs) << object;
    }
  }
}

// Copies of the tool in a folder of their own (ROOT/bin), with the module
// beside it, in ROOT/lib/kelbo2wav as installed, missing, or a file that is
// no module. An Ogg file written through a copy that finds the module is
// the build tree's file, byte for byte; WAV never needs the module.
TEST(CodecModule, IsFoundBesideTheToolOrInItsInstalledFolderElseOggIsRefusedInOneLine) {
  if (k_module.empty() || !format_info(OutputFormat::ogg).available()) {
    GTEST_SKIP() << "this build has no codec module with Ogg Vorbis";
  }
  const TempDir archive_dir;
  const fs::path archive = archive_dir / "kelbo.dat";
  write_position_archive(archive, {0});
  const std::vector<std::string> ogg = {"T1", "1", "--format=ogg", "-q",
                                        "--archive=" + archive.string()};
  const TempDir reference;
  ASSERT_EQ(run_tool(reference.path(), ogg).exit_code, 0);
  const std::vector<std::byte> expected = read_bytes(reference / "vesk_01.ogg");

  const std::string module_name = k_module.filename().string();
  enum class Module { beside, installed, missing, not_a_module };
  const struct Case {
    const char* name;
    Module module;
  } cases[] = {
      {"beside the tool", Module::beside},
      {"in lib/kelbo2wav beside bin", Module::installed},
      {"missing", Module::missing},
      {"not a module", Module::not_a_module},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempDir root;
    fs::create_directories(root / "bin");
    fs::create_directories(root / "lib/kelbo2wav");
    const fs::path tool = root / "bin/kelbo2wav";
    fs::copy_file(KELBO2WAV_EXECUTABLE, tool);
    switch (c.module) {
      case Module::beside:
        fs::copy_file(k_module, root / "bin" / module_name);
        break;
      case Module::installed:
        fs::copy_file(k_module, root / "lib/kelbo2wav" / module_name);
        break;
      case Module::missing:
        break;
      case Module::not_a_module:
        write_bytes(root / "bin" / module_name, std::vector<std::byte>(64, std::byte{'x'}));
        break;
    }
    const TempDir out;
    const ToolRun wav = run_tool(out.path(), {"T1", "1", "-q", "--archive=" + archive.string()},
                                 {.executable = tool});
    EXPECT_EQ(wav.exit_code, 0) << wav.err;

    const ToolRun run = run_tool(out.path(), ogg, {.executable = tool});
    const std::string needs = "kelbo2wav: --format=ogg needs " + module_name + ", which ";
    switch (c.module) {
      case Module::beside:
      case Module::installed:
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_TRUE(read_bytes(out / "vesk_01.ogg") == expected) << "not the build tree's file";
        break;
      case Module::missing:
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, needs + "is neither in " + (root / "bin").string() + " nor in " +
                               (root / "lib/kelbo2wav").string() + "\n");
        break;
      case Module::not_a_module:
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(
            run.err.rfind(
                needs + "cannot be loaded: " + (root / "bin" / module_name).string() + ": ", 0),
            0U)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        break;
    }
    if (run.exit_code == 2) {
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(fs::exists(out / "vesk_01.ogg"));
    }
  }
}

}  // namespace
}  // namespace kelbo::test

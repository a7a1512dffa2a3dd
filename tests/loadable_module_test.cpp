// The platform's module loader over a real module (test_module.cpp) and
// files that are none. Built twice: into the platform tests with the
// system's loader, and into kelbo2wav_module_fallback_tests with the one of
// builds that load no modules, where every load fails the same way.
// KELBO_LOADS_MODULES says which of the two this binary holds.
#include "platform/loadable_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace kelbo::platform {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(LoadableModule, LoadsAModulesFunctionOrSaysWhyNotInOneLine) {
  ASSERT_EQ(loads_modules(), KELBO_LOADS_MODULES != 0);
  const TempDir dir;
  test::write_bytes(dir / "not_a_module", std::vector<std::byte>(64, std::byte{'x'}));
  const fs::path module = KELBO_TEST_MODULE;
  const struct Case {
    const char* name;
    fs::path path;
    const char* function;
    bool loads;  // where the build loads modules
  } cases[] = {
      {"a module's function", module, "kelbo_test_module_answer", true},
      {"a function the module lacks", module, "kelbo_no_such_function", false},
      {"no file", dir / "missing", "kelbo_test_module_answer", false},
      {"a file that is no module", dir / "not_a_module", "kelbo_test_module_answer", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadedFunction loaded = load_module_function(c.path, c.function);
    if (c.loads && loads_modules()) {
      ASSERT_NE(loaded.function, nullptr) << loaded.error;
      EXPECT_EQ(reinterpret_cast<int (*)()>(loaded.function)(), 42);
      EXPECT_EQ(loaded.error, "");
      continue;
    }
    EXPECT_EQ(loaded.function, nullptr);
    // The reason names the file, on one line.
    EXPECT_NE(loaded.error.find(c.path.filename().string()), std::string::npos) << loaded.error;
    EXPECT_EQ(loaded.error.find('\n'), std::string::npos) << loaded.error;
  }
}

TEST(LoadableModule, TheExecutablesDirectoryHoldsThisTest) {
  const fs::path directory = executable_directory();
  if (!loads_modules()) {
    EXPECT_TRUE(directory.empty()) << directory;
    return;
  }
  EXPECT_TRUE(fs::is_regular_file(directory / KELBO_TEST_EXECUTABLE_NAME)) << directory;
}

}  // namespace
}  // namespace kelbo::platform

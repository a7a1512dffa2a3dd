// End-to-end runs of the built tool.
#include <gtest/gtest.h>

#include "test_support.h"

namespace kelbo::test {
namespace {

TEST(Run, Placeholder) { EXPECT_EQ(run_tool(".", {"0"}).exit_code, 2); }

}  // namespace
}  // namespace kelbo::test

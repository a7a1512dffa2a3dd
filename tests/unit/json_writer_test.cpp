#include "cli/json_writer.h"

#include <gtest/gtest.h>

#include <string_view>

namespace kelbo::cli {
namespace {

// Well-formed UTF-8 passes through; every byte outside it, and every control
// character, comes out as the code point of its value.
TEST(JsonString, KeepsWellFormedUtf8AndEscapesEveryOtherByte) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view json;
  } const cases[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"control characters", std::string_view("\n\x01\x1f\0", 4), R"("\u000a\u0001\u001f\u0000")"},
      {"delete is not a control character here", "\x7f", "\"\x7f\""},
      {"two, three and four bytes", "\xc3\xbf\xe2\x82\xac\xf0\x9f\x8e\xb5",
       "\"\xc3\xbf\xe2\x82\xac\xf0\x9f\x8e\xb5\""},
      {"the highest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
      {"a lone continuation byte", "\x80", R"("\u0080")"},
      {"a lead byte that never starts a sequence", "\xff", R"("\u00ff")"},
      {"an overlong two-byte form", "\xc0\xaf", R"("\u00c0\u00af")"},
      {"an overlong three-byte form", "\xe0\x9f\xbf", R"("\u00e0\u009f\u00bf")"},
      {"a surrogate", "\xed\xa0\x80", R"("\u00ed\u00a0\u0080")"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", R"("\u00f4\u0090\u0080\u0080")"},
      {"cut short at the end", "a\xe2\x82", R"("a\u00e2\u0082")"},
      {"cut short by a plain character", "\xe2\x82z", R"("\u00e2\u0082z")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

}  // namespace
}  // namespace kelbo::cli

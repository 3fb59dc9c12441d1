#include "support/text.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace std::string_literals;

namespace talvek {
namespace {

TEST(TextTest, DebugQuoted) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/a.ts", R"("src/a.ts")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r\0x"s, R"("tab\there\nnl\r\0x")"},
      {"bell\x07", R"("bell\u{7}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"bad\xFF\xFEz", R"("bad\xff\xfez")"},
      {"cut\xE2\x82", R"("cut\xe2\x82")"},
      {"", R"("")"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(debug_quoted(input), expected) << input;
}

TEST(TextTest, DebugList) {
  const std::vector<std::string> none;
  const std::vector<std::string> some = {"a", "b\"c"};
  EXPECT_EQ(debug_list(none), "[]");
  EXPECT_EQ(debug_list(some), R"(["a", "b\"c"])");
}

TEST(TextTest, Utf8ValidityAndLossyConversion) {
  EXPECT_TRUE(is_valid_utf8("plain \xE2\x82\xAC \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated sequence is one replacement character, the following byte is kept.
  EXPECT_EQ(to_utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
}

}  // namespace
}  // namespace talvek

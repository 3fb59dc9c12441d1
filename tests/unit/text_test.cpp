/*
 * Tests of the text helpers: quoting strings for messages, checking and repairing UTF-8, and
 * trimming Unicode white space. Each test passes literal byte strings to free functions and
 * compares the results, with no state shared between tests.
 */
#include "support/text.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace std::string_literals;

namespace talvek {
namespace {

// Valid UTF-8 such as the é passes through unescaped, while a byte outside any valid sequence
// becomes \xNN. The `s` suffix keeps the text after the embedded NUL, which a plain literal would
// lose.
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
  // The literal is split because `b` is a hex digit and would otherwise be read as part of the
  // \xFF escape.
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated sequence is one replacement character, the following byte is kept.
  EXPECT_EQ(to_utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
}

TEST(TrimWhiteSpaceTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\n\v\f\r x y \r\n"), "x y");
  EXPECT_EQ(trim_white_space("\u00a0\u3000\u2000x\u2028\u0085\u202f"), "x");
  // U+200B ZERO WIDTH SPACE is not white space; a lone continuation byte is no character at all.
  EXPECT_EQ(trim_white_space("\u200bx\xa0"), "\u200bx\xa0");
  EXPECT_EQ(trim_white_space("  "), "");
}


// Sixteen ASCII bytes and a two-byte é put \xFF at offset 18. A truncated sequence is reported at
// its first byte, here 8.
TEST(Text, FirstInvalidUtf8FindsTheOffsetPastLongAsciiRuns) {
  EXPECT_EQ(first_invalid_utf8("plain ascii text longer than a word"), std::string_view::npos);
  EXPECT_EQ(first_invalid_utf8("0123456789abcdef\xC3\xA9\xFF"), 18u);
  EXPECT_EQ(first_invalid_utf8("01234567\xE2\x82"), 8u);
  EXPECT_FALSE(is_valid_utf8("abcdefgh\xED\xA0\x80"));  // a surrogate
}

}  // namespace
}  // namespace talvek

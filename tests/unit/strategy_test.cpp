/*
 * Checks that the option words of both strategies parse in any ASCII case but otherwise exactly,
 * and that lower-casing for keywords follows Unicode.
 */
#include "core/strategy.hpp"

#include <gtest/gtest.h>

namespace talvek {
namespace {

TEST(Strategy, WordsAreCaseInsensitiveAndExact) {
  EXPECT_EQ(parse_lockfile_strategy("none"), LockfileStrategy::None);
  EXPECT_EQ(parse_lockfile_strategy("Direct"), LockfileStrategy::Direct);
  EXPECT_EQ(parse_lockfile_strategy("fULL"), LockfileStrategy::Full);
  EXPECT_EQ(parse_root_tsconfig_strategy("ALL"), RootTsconfigStrategy::All);
  EXPECT_EQ(parse_root_tsconfig_strategy("aliases"), RootTsconfigStrategy::Aliases);
  EXPECT_EQ(parse_root_tsconfig_strategy("None"), RootTsconfigStrategy::None);

  // The text with U+0130 lower-cases to `di`, a combining dot and `rect`, not to `direct`, so it
  // is refused. The message quotes the input as given.
  for (const char* text : {"", " full", "full ", "partial", "fulls", "d\xC4\xB0rect", "full\n"}) {
    EXPECT_EQ(parse_lockfile_strategy(text).error(),
              std::string("Invalid lockfile strategy '") + text + "'. Expected: none, direct, full");
  }
  EXPECT_EQ(parse_root_tsconfig_strategy("alias").error(),
            "Invalid root tsconfig strategy 'alias'. Expected: all, aliases, none");
}

TEST(Strategy, LowerCasingMatchesUnicodeForAsciiKeywords) {
  // KELVIN SIGN lower-cases to an ASCII k; DOTTED CAPITAL I to "i" and a combining dot.
  EXPECT_EQ(lower_case_for_keywords("\xE2\x84\xAA" "EY"), "key");
  EXPECT_EQ(lower_case_for_keywords("\xC4\xB0"), "i\xCC\x87");
  EXPECT_EQ(lower_case_for_keywords("\xC3\x89t\xC3\xA9 Z"), "\xC3\x89t\xC3\xA9 z");
  // An invalid UTF-8 byte passes through unchanged. The literal is split because `\xFFA` would be
  // read as one hex escape.
  EXPECT_EQ(lower_case_for_keywords("\xFF" "A"), "\xFF" "a");
}

}  // namespace
}  // namespace talvek

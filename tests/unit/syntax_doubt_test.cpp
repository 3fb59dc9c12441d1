#include "semantic/syntax_doubt.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace talvek::semantic {
namespace {

// The lines of `text` (and the one after its end) that the doubt covers, as "2-4 7".
std::string doubted_lines(std::string_view text) {
  const std::unique_ptr<FileAnalysis> file = FileAnalysis::create("src/a.ts", std::string(text));
  const SyntaxDoubt doubt(*file);
  std::string out;
  const std::uint32_t last = file->lines.line_count() + 1;
  for (std::uint32_t line = 1; line <= last; ++line) {
    if (!doubt.covers(line)) continue;
    std::uint32_t end = line;
    while (end + 1 <= last && doubt.covers(end + 1)) ++end;
    out += out.empty() ? "" : " ";
    out += end == line ? fmt::format("{}", line) : fmt::format("{}-{}", line, end);
    line = end;
  }
  return fmt::format("{} errors: {}", doubt.error_count(), out);
}

TEST(SyntaxDoubtTest, CoversTheStatementsThatHoldAnErrorAndTheLinesNextToIt) {
  struct Case {
    std::string_view why;
    std::string_view text;
    std::string_view doubted;
  };
  const Case cases[] = {
      {"no errors", "export function f() {\n  return 1;\n}\n", "0 errors: "},
      // The function holding the error, not the declarations around it.
      {"an unreadable expression inside a function",
       "export const a = 1;\n\nexport function f() {\n  return #x();\n}\n\nexport const b = 2;\n", "1 errors: 3-5"},
      // The missing brace makes f hold the rest of the file, g included.
      {"a missing closing brace",
       "export const a = 1;\nexport function f() {\n  if (a) {\n  return 1;\n}\nexport function g() {\n  return 2;\n}\n",
       "1 errors: 2-9"},
      {"an unreadable stretch between declarations, with the lines next to it",
       "export const a = 1;\n\n)))\n\nexport const b = 2;\n", "1 errors: 2-4"},
  };
  for (const Case& c : cases) EXPECT_EQ(doubted_lines(c.text), c.doubted) << c.why;
}

}  // namespace
}  // namespace talvek::semantic

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "semantic/surface.hpp"
#include "semantic/syntax/dump.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek {
namespace {

using syntax::Language;

struct Case {
  const char* name;
  Language language;
  std::string text;
  std::size_t parts;  // the parts expected with the closest spacing
};

// Every split is at a statement start of the whole parse, so both trees are the same; texts
// where a line that looks like a declaration sits inside a string, a template, a comment, a block
// or goes on with the statement before are not split there.
TEST(ParseInPartsTest, GivesTheTreeOfTheWholeParseAndSplitsOnlyBetweenStatements) {
  const std::vector<Case> cases = {
      {"statements", Language::TypeScript,
       "import { a } from './a';\nexport const b = a;\nfunction f() { return 1; }\nclass C {}\ninterface I { x: number; }\n"
       "type T = I;\nenum E { A }\ndeclare const d: number;\nexport default f;\nlet z = 1;\n",
       10},
      {"inside literals and comments", Language::TypeScript,
       "const s = `x;\nexport const no = 1;\n${`\nconst y = 2;`}`;\n/* a;\nexport const c = 3; */\nconst r = /;\\nvar/;\n"
       "const q = 'a;\\\nconst w';\nexport const yes = 1;\n",
       4},
      {"statements that go on", Language::JavaScript,
       "if (a) b();\nelse c();\ndo x();\nwhile (y);\ntry {}\ncatch {}\nfinally {}\nconst k = {}\nconst m = 1;\n", 3},
      {"blocks", Language::TypeScript,
       "namespace N {\n  export const a = 1;\n  const b = 2;\n}\nclass K {\n  m() {}\n  static n;\n}\nfunction g() {\n  const h = 1;\n}\n",
       3},
      {"overloads and decorators", Language::TypeScript,
       "function f(a: string): void;\nfunction f(a: number): void;\nfunction f(a) {}\n@dec\nclass D {}\nexport abstract class A {}\n", 4},
      {"jsx", Language::Tsx, "const e = <div>\n;\nexport const x = 1;\n{a}</div>;\nexport const y = <b>{1}</b>;\n", 2},
      // The scan is unsure of unbalanced brackets: no parts.
      {"unbalanced brackets", Language::TypeScript, "const a = 1;\nconst b = (;\nconst c = 3;\n", 1},
      {"a syntax error in one part", Language::TypeScript, "const a = 1;\nconst b = 1 +;\nconst c = 3;\n", 3},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint32_t> starts = semantic::statement_starts(c.text, c.language, 1);
    EXPECT_EQ(starts.size() + 1, c.parts) << c.name;
    const syntax::SyntaxTree whole = syntax::parse(c.text, c.language);
    const syntax::SyntaxTree parts = syntax::parse_in_parts(c.text, c.language, starts);
    EXPECT_EQ(syntax::dump_compact(parts), syntax::dump_compact(whole)) << c.name;
    EXPECT_EQ(parts.error_count() > 0, whole.error_count() > 0) << c.name;
  }
}

TEST(ParseInPartsTest, SpacingIsKeptAndStartsThatDoNotFitTheTextMeanAWholeParse) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "export function f" + std::to_string(i) + "(a: number) { return a + " + std::to_string(i) + "; }\n";
  const std::vector<std::uint32_t> starts = semantic::statement_starts(text, Language::TypeScript, 4096);
  ASSERT_GT(starts.size(), 10u);
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 4096u);
  const std::string whole = syntax::dump_compact(syntax::parse(text, Language::TypeScript));
  EXPECT_EQ(syntax::dump_compact(syntax::parse_in_parts(text, Language::TypeScript, starts)), whole);
  const auto size = static_cast<std::uint32_t>(text.size());
  for (const std::vector<std::uint32_t>& bad : std::vector<std::vector<std::uint32_t>>{{}, {0}, {size}, {500, 100}}) {
    EXPECT_EQ(syntax::dump_compact(syntax::parse_in_parts(text, Language::TypeScript, bad)), whole);
  }
}

}  // namespace
}  // namespace talvek

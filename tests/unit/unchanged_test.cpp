/*
 * Checks whether a named declaration or export means the same in two versions of a source file. A
 * table gives the base text, the head text, a name and the expected answer; a helper analyses both
 * texts under one path, builds a comparison for that name and asks it for the verdict. Layout,
 * plain comments and trailing commas may differ, while changes to behaviour, types or the module a
 * name comes from give false. A Vue component is tested apart from the table, since it gives false
 * even for identical text.
 */
#include "semantic/unchanged.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

namespace talvek::semantic {
namespace {

// One row of the table. The name is the exported one where it differs from the local one: for
// `export { x as foo }` the row asks about foo, and a default export is asked for as "default".
struct Case {
  std::string_view why;
  std::string_view base;
  std::string_view head;
  std::string_view name;
  bool unchanged;
  // Rows with JSX override this with src/a.tsx, because in a .ts file `<a>` would start a type
  // assertion.
  std::string_view path = "src/a.ts";
};

// Whether `name` is declared alike; a source written differently names the same module only
// when it is "./moved" at head for "./old" at base.
bool unchanged(const Case& c) {
  // Both analyses are owned here and live until the answer is returned, as the comparison is built
  // from the objects themselves, not from the pointers.
  const std::unique_ptr<FileAnalysis> base = FileAnalysis::create(c.path, std::string(c.base));
  const std::unique_ptr<FileAnalysis> head = FileAnalysis::create(c.path, std::string(c.head));
  // The base specifier comes first and the head specifier second, and the order matters: './old'
  // to './moved' is the same module, './moved' to './old' is not.
  const DeclarationComparison comparison(*base, *head, {std::string(c.name)}, [](std::string_view from, std::string_view to) {
    return from == "./old" && to == "./moved";
  });
  return comparison.unchanged(c.name);
}

// A name has to exist on both sides to be unchanged: only at head, only at base and nowhere all
// give false. A change outside the declaration can count too, such as `foo = 2` further down or a
// syntax error elsewhere in the file.
TEST(DeclarationComparisonTest, Cases) {
  // Several rows turn on JavaScript rules. `[1,,]` has length 2 and `[1,]` length 1, so that comma
  // is part of the value. A line break after `return` ends the statement, so x is no longer
  // returned. `a`, line break, `++b` increments b, while `a++` increments a. A carriage return
  // ends a `//` comment, so g() and h() are live code. JSX joins the lines hello and there with a
  // space, which hellothere lacks.
  const Case cases[] = {
      // Layout only.
      {"a comment inside", "function f() {\n  return 1;\n}\n", "function f() {\n  // one\n  return 1; /* x */\n}\n", "f", true},
      {"re-indented, blank lines", "function f() {\n  return 1;\n}\n", "function f()\n{\n\n      return 1;\n}\n", "f", true},
      {"blank lines and a comment above", "const x = 1;\nfunction f() {}\n", "const x = 1;\n\n// f\n\nfunction f() {}\n", "f",
       true},
      {"trailing commas", "f(a, [1, 2], { b });\nfunction f(a, b) {}\n",
       "f(a, [1, 2,], { b, },);\nfunction f(a, b,) {}\n", "f", true},
      {"a plain doc comment", "export function f() {}\n", "export function f(/** the doc */) {}\n", "f", true},
      {"a default export reformatted", "export default function () { return 1; }\n",
       "export default function () {\n  return 1;\n}\n", "default", true},
      {"JSX re-indented", "export const j = (\n  <a>\n    hello\n    there\n  </a>\n);\n",
       "export const j = (\n      <a>\n\t\thello\n          there\n      </a>\n);\n", "j", true, "src/a.tsx"},
      {"a CommonJS export reformatted", "module.exports = { foo: 1 };\n", "module.exports = {\n  foo: 1,\n};\n", "foo", true},
      // Real changes.
      {"the body", "function f() { return 1; }\n", "function f() { return 2; }\n", "f", false},
      {"the parameters", "function f(a) {}\n", "function f(a, b) {}\n", "f", false},
      {"an array hole is not a trailing comma", "export const a = [1,,];\n", "export const a = [1,];\n", "a", false},
      {"a lone hole", "export const a = [,];\n", "export const a = [];\n", "a", false},
      {"after // in a string", "export const s = 'a//b';\n", "export const s = 'a//c';\n", "s", false},
      {"after // in a template", "export const s = `${x}//b`;\n", "export const s = `${x}//c`;\n", "s", false},
      {"after /* in a regular expression", "export const r = /a\\/*b/;\n", "export const r = /a\\/*c/;\n", "r", false},
      {"JSX text that looks like a comment", "export const j = <a>x // y</a>;\n", "export const j = <a>x // z</a>;\n", "j",
       false, "src/a.tsx"},
      {"JSX text joined on one line", "export const j = <a>\n  hello\n  there\n</a>;\n",
       "export const j = <a>hellothere</a>;\n", "j", false, "src/a.tsx"},
      {"JSX text of blanks", "export const j = <a> </a>;\n", "export const j = <a></a>;\n", "j", false, "src/a.tsx"},
      {"a line comment ends at a carriage return", "function f() {\n  // x\rg();\n}\n", "function f() {\n  // x\rh();\n}\n",
       "f", false},
      {"a directive for the type checker", "function f() {\n  g();\n}\n", "function f() {\n  // @ts-ignore\n  g();\n}\n", "f",
       false},
      {"a JSDoc tag", "export function f(a) {}\n", "export function f(/** @type {string} */ a) {}\n", "f", false},
      {"a line break that ends a return", "function f() { return x; }\n", "function f() { return\n x; }\n", "f", false},
      {"a line break that moves ++", "function f() { a\n++b; }\n", "function f() { a++\nb; }\n", "f", false},
      {"an assignment to the binding elsewhere", "export let foo = 1;\n", "export let foo = 1;\nfoo = 2;\n", "foo", false},
      {"statements reordered", "let a = 1;\nexport const b = a;\n", "export const b = a;\nlet a = 1;\n", "a", false},
      {"a syntax error", "function f() {}\n", "function f() {}\n)\n", "f", false},
      {"only at head", "const x = 1;\n", "const x = 1;\nfunction f() {}\n", "f", false},
      {"only at base", "const x = 1;\nfunction f() {}\n", "const x = 1;\n", "f", false},
      {"nowhere", "const x = 1;\n", "const x = 1;\n", "f", false},
      // Export lists and sources.
      {"an export list over lines with a new entry", "function foo() {}\nexport { foo };\n",
       "function foo() {}\nconst bb = 2;\nexport {\n  foo,\n  bb };\n", "foo", true},
      {"the new entry itself", "function foo() {}\nexport { foo };\n",
       "function foo() {}\nconst bb = 2;\nexport {\n  foo,\n  bb };\n", "bb", false},
      {"an export list made type-only", "type T = 1;\nexport { T };\n", "type T = 1;\nexport type { T };\n", "T", false},
      {"another local under the exported name", "const x = 1, y = 2;\nexport { x as foo };\n",
       "const x = 1, y = 2;\nexport { y as foo };\n", "foo", false},
      {"a re-export pointed at a moved file", "export { foo } from './old';\n", "export { foo } from './moved';\n", "foo",
       true},
      {"a re-export pointed elsewhere", "export { foo } from './old';\n", "export { foo } from './other';\n", "foo", false},
      {"a namespace re-export pointed elsewhere", "export * as ns from './a';\n", "export * as ns from './b';\n", "ns",
       false},
      {"an import of the name pointed elsewhere", "import { h } from './a';\nexport { h };\n",
       "import { h } from './b';\nexport { h };\n", "h", false},
      {"an import gained attributes", "import h from './a.json';\nexport { h };\n",
       "import h from './a.json' with { type: 'json' };\nexport { h };\n", "h", false},
  };
  for (const Case& c : cases) EXPECT_EQ(unchanged(c), c.unchanged) << c.why;
}

TEST(DeclarationComparisonTest, ComponentFilesAreNeverCompared) {
  // The same text goes to both sides, so the false results below cannot come from a difference
  // between them.
  const std::string text = "<script>\nexport const a = 1;\n</script>\n";
  const std::unique_ptr<FileAnalysis> base = FileAnalysis::create("src/A.vue", text);
  const std::unique_ptr<FileAnalysis> head = FileAnalysis::create("src/A.vue", text);
  const DeclarationComparison comparison(*base, *head, {"a"}, nullptr);
  // comparable() rules out the pair as a whole; unchanged() must then answer false as well, so a
  // caller that skips the first question still gets no true.
  EXPECT_FALSE(comparison.comparable());
  EXPECT_FALSE(comparison.unchanged("a"));
}

}  // namespace
}  // namespace talvek::semantic

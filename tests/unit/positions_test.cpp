#include "semantic/positions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "semantic/queries.hpp"

namespace talvek::semantic {
namespace {

using syntax::Kind;
using syntax::Language;

TEST(PositionsTest, NodeAtFindsTheSmallestNodeContainingTheOffset) {
  const std::string_view source = "const a = f(b);\nlet c;";
  const syntax::SyntaxTree tree = syntax::parse(source, Language::TypeScript);
  struct Case {
    std::uint32_t offset;
    Kind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {6, Kind::Identifier, "a"},       // the start of a name
      {7, Kind::Identifier, "a"},       // its end belongs to it too
      {10, Kind::Identifier, "f"},
      {11, Kind::Identifier, "f"},
      {13, Kind::Identifier, "b"},
      {14, Kind::CallExpression, "f(b)"},
      {15, Kind::VariableDeclaration, "const a = f(b);"},
      {20, Kind::VariableDeclarator, "c"},  // as long as its name `c`, and met first
  };
  for (const Case& c : cases) {
    const std::uint32_t node = node_at(tree, c.offset);
    EXPECT_EQ(syntax::kind_name(tree.node(node).kind), syntax::kind_name(c.kind)) << c.offset;
    EXPECT_EQ(tree.text_of(node), c.text) << c.offset;
  }
}

TEST(PositionsTest, NodeAtPrefersAnyNodeToAProgramOfTheSameLength) {
  // The statement spans the whole text, as the Program does.
  const syntax::SyntaxTree tree = syntax::parse("let x;", Language::TypeScript);
  EXPECT_EQ(tree.node(node_at(tree, 0)).kind, Kind::VariableDeclaration);
  EXPECT_EQ(tree.node(node_at(tree, 6)).kind, Kind::VariableDeclaration);
  // Of the statement and its expression, both as long as the Program, the first is kept.
  const syntax::SyntaxTree bare = syntax::parse("x", Language::TypeScript);
  EXPECT_EQ(bare.node(node_at(bare, 1)).kind, Kind::ExpressionStatement);
  // Past the end of every node, and in an empty file, the Program is what is left.
  const syntax::SyntaxTree spaced = syntax::parse("let x;   ", Language::TypeScript);
  EXPECT_EQ(node_at(spaced, 8), syntax::SyntaxTree::root());
  const syntax::SyntaxTree empty = syntax::parse("", Language::TypeScript);
  EXPECT_EQ(node_at(empty, 0), syntax::SyntaxTree::root());
}

// The top-level shortcut answers as the full scan does, at every offset of files whose
// statements touch, nest, fail to parse or leave gaps.
TEST(PositionsTest, NodeAtWithTopLevelNodesAgreesWithTheFullScan) {
  const std::string_view sources[] = {
      "let x;",
      "a;b;c\n\nfunction f() { return g(1); }\nclass C { m() {} }\n",
      "@d export class A {}\nexport default { a: [1, 2, (3)] };\n// tail\n",
      "const = ;; if (x) { y( } else z\n",
      "  \n\n",
      "",
  };
  for (const std::string_view source : sources) {
    const syntax::SyntaxTree tree = syntax::parse(source, Language::TypeScript);
    const std::vector<std::uint32_t> top = top_level_nodes(tree);
    for (std::uint32_t offset = 0; offset <= source.size() + 1; ++offset) {
      EXPECT_EQ(node_at(tree, offset, top), node_at(tree, offset)) << source << " @" << offset;
    }
  }
}

TEST(PositionsTest, AncestorOfKindWalksParents) {
  const std::string_view source = "function f() { return () => x; }";
  const syntax::SyntaxTree tree = syntax::parse(source, Language::TypeScript);
  const std::uint32_t x = node_at(tree, static_cast<std::uint32_t>(source.find('x')));
  ASSERT_EQ(tree.text_of(x), "x");
  EXPECT_EQ(tree.node(ancestor_of_kind(tree, x, Kind::ArrowFunctionExpression)).kind, Kind::ArrowFunctionExpression);
  EXPECT_EQ(tree.text_of(ancestor_of_kind(tree, x, Kind::FunctionDeclaration)).substr(0, 10), "function f");
  EXPECT_EQ(ancestor_of_kind(tree, x, Kind::ClassBody), syntax::kNoNode);
  EXPECT_EQ(ancestor_of_kind(tree, syntax::SyntaxTree::root(), Kind::Program), syntax::kNoNode);
}

TEST(PositionsTest, LinesSplitAtNewlinesAndColumnsCountCodePoints) {
  // "é" is two bytes, "😀" four; "\r\n" ends line 2, the "\r" being its last character.
  const std::string_view text = "aé😀b\nx\r\n\ny";
  const LineIndex lines(text);
  struct Case {
    std::uint32_t offset;
    std::uint32_t line;
    std::uint32_t column;
  };
  const Case cases[] = {
      {0, 1, 1},  {1, 1, 2},   // "é" starts at byte 1
      {3, 1, 3},                // "😀" at byte 3
      {7, 1, 4},  {8, 1, 5},   // "b", then the "\n" of line 1
      {9, 2, 1},  {10, 2, 2},  // "x", then the "\r"
      {11, 2, 3},               // the "\n" after it
      {12, 3, 1},  {13, 4, 1},  // the empty line, then "y"
      {14, 4, 2},  {99, 4, 2},  // the end, and offsets past it
  };
  for (const Case& c : cases) {
    const LineColumn at = lines.position_of(c.offset);
    EXPECT_EQ(at.line, c.line) << c.offset;
    EXPECT_EQ(at.column, c.column) << c.offset;
  }
  EXPECT_EQ(lines.line_count(), 4u);
  EXPECT_EQ(lines.line_start(1), 0u);
  EXPECT_EQ(lines.line_start(2), 9u);
  EXPECT_EQ(lines.line_start(3), 12u);
  EXPECT_EQ(lines.line_start(4), 13u);
  EXPECT_EQ(lines.line_start(5), text.size());
  EXPECT_EQ(LineIndex("").position_of(0).line, 1u);
  EXPECT_EQ(LineIndex("a\n").line_count(), 2u);  // the empty line after a final newline
}

// ASCII-only lines take a shortcut; mixed texts must give the answers of a plain count, both
// ways: offsets to columns, and (line, characters) to offsets.
TEST(PositionsTest, ColumnsAndOffsetsAgreeWithAPlainCountOnMixedLines) {
  const std::string_view texts[] = {
      "plain ascii line\nline with é in it and after\n\n😀😀\nlong ascii " "0123456789abcdef" "0123456789abcdef\r\nz",
      "é",
      "abcdefgh\nabcdefgé\nabcdefghi",  // the non-ASCII byte at the end of an eight-byte word
      "",
  };
  for (const std::string_view text : texts) {
    const LineIndex lines(text);
    std::uint32_t line = 1;
    std::uint32_t column = 1;
    for (std::uint32_t offset = 0; offset <= text.size(); ++offset) {
      const bool continuation = offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80;
      if (!continuation) {
        const LineColumn at = lines.position_of(offset);
        EXPECT_EQ(at.line, line) << text << " @" << offset;
        EXPECT_EQ(at.column, column) << text << " @" << offset;
        EXPECT_EQ(lines.offset_of(line, column - 1), offset) << text << " line " << line << " column " << column;
      }
      if (offset < text.size() && text[offset] == '\n') {
        ++line;
        column = 1;
      } else if (offset < text.size() && !continuation) {
        ++column;
      }
    }
    // Past the end of a line the count goes on into the next ones, and stops at the end of the text.
    EXPECT_EQ(lines.offset_of(1, 1000), text.size()) << text;
  }
}

TEST(QueriesTest, FindsMemberAccessesAndQualifiedNamesOfANamespace) {
  const std::string_view source =
      "import * as ns from './m';\n"
      "ns.a(); ns.b; ns['a']; (ns).a; other.a; ns.a.c; ns?.a;\n"
      "let t: ns.a; let u: ns.b; let v: ns.a.c; let w: typeof ns.a;\n";
  const syntax::SyntaxTree tree = syntax::parse(source, Language::TypeScript);
  const auto texts = [&](const std::vector<std::uint32_t>& nodes) {
    std::vector<std::string_view> out;
    for (const std::uint32_t n : nodes) out.push_back(tree.text_of(n));
    return out;
  };
  const auto accesses = member_accesses(tree, "ns", "a");
  EXPECT_EQ(texts(accesses), (std::vector<std::string_view>{"ns.a", "ns.a", "ns?.a"}));
  for (const std::uint32_t n : accesses) EXPECT_EQ(tree.node(n).kind, Kind::StaticMemberExpression);
  // `typeof ns.a` is a qualified name in a type query.
  EXPECT_EQ(texts(qualified_names(tree, "ns", "a")), (std::vector<std::string_view>{"ns.a", "ns.a", "ns.a"}));
  EXPECT_EQ(texts(qualified_names(tree, "ns", "b")), (std::vector<std::string_view>{"ns.b"}));
  EXPECT_TRUE(member_accesses(tree, "ns", "c").empty());
  EXPECT_TRUE(qualified_names(tree, "other", "a").empty());
}

}  // namespace
}  // namespace talvek::semantic

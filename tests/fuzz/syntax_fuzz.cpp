// Fuzz target for the syntax tree and the semantic model: the first byte picks the language, the
// rest is the file. Builds the tree and the model, checks the invariants every consumer relies on
// and runs the position and reference queries. Built and run by scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "semantic/model.hpp"
#include "semantic/positions.hpp"
#include "semantic/queries.hpp"
#include "semantic/syntax/tree.hpp"

namespace {

using talvek::syntax::Kind;
using talvek::syntax::kNoNode;

[[noreturn]] void fail(const char* what, std::uint32_t index) {
  std::fprintf(stderr, "invariant broken: %s (at %u)\n", what, index);
  std::abort();
}

void check_tree(const talvek::syntax::SyntaxTree& tree) {
  const std::uint32_t size = tree.size();
  if (size == 0 || tree.node(0).kind != Kind::Program || tree.parent(0) != kNoNode) fail("node 0 is the Program", 0);
  if (tree.node(0).subtree_end != size) fail("the Program spans every node", 0);
  for (std::uint32_t i = 0; i < size; ++i) {
    const auto& n = tree.node(i);
    if (n.start > n.end || n.end > tree.text().size()) fail("span inside the text", i);
    if (n.subtree_end <= i || n.subtree_end > size) fail("subtree_end after the node", i);
    if (i == 0) continue;
    if (tree.parent(i) >= i) fail("parent before the node", i);
    if (n.subtree_end > tree.node(tree.parent(i)).subtree_end) fail("subtree inside the parent's", i);
  }
  // first_child / next_sibling visit each node once.
  std::uint32_t visited = 1;
  for (std::uint32_t i = 0; i < size; ++i) {
    for (std::uint32_t c = tree.first_child(i); c != kNoNode; c = tree.next_sibling(c)) {
      if (tree.parent(c) != i) fail("child's parent", c);
      ++visited;
    }
  }
  if (visited != size) fail("children reach every node once", visited);
  // Without the parent links, walking down finds the same parents.
  talvek::syntax::SyntaxTree released = tree;
  released.release_parents();
  for (std::uint32_t i = 0; i < size; ++i) {
    if (released.parent(i) != tree.parent(i)) fail("parent found by walking down", i);
  }
}

void check_model(const talvek::syntax::SyntaxTree& tree, const talvek::semantic::SemanticModel& model) {
  using namespace talvek::semantic;
  const auto& symbols = model.symbols();
  const auto& references = model.references();
  const auto& scopes = model.scopes();
  for (std::uint32_t s = 0; s < scopes.size(); ++s) {
    if (scopes[s].node >= tree.size()) fail("scope node", s);
    if (scopes[s].parent != kNoScope && scopes[s].parent >= scopes.size()) fail("scope parent", s);
  }
  for (std::uint32_t s = 0; s < symbols.size(); ++s) {
    const auto& symbol = symbols[s];
    if (symbol.declaration >= tree.size() || symbol.scope >= scopes.size()) fail("symbol declaration or scope", s);
    if (tree.text_of(symbol.declaration) != symbol.name && tree.node(symbol.declaration).kind == Kind::Identifier) {
      fail("symbol name is its declaration's text", s);
    }
    const auto declarations = model.declarations_of(s);
    if (declarations.empty() || declarations.front() != symbol.declaration) fail("first declaration", s);
    std::uint32_t previous = 0;
    for (const std::uint32_t r : model.references_of(s)) {
      if (r >= references.size() || references[r].symbol != s) fail("reference of its symbol", s);
      const std::uint32_t start = tree.node(references[r].node).start;
      if (start < previous) fail("references in source order", s);
      previous = start;
    }
  }
  for (std::uint32_t r = 0; r < references.size(); ++r) {
    const auto& ref = references[r];
    if (ref.node >= tree.size()) fail("reference node", r);
    const Kind kind = tree.node(ref.node).kind;
    if (kind != Kind::Identifier && kind != Kind::JSXIdentifier) fail("reference is an identifier", r);
    if (ref.symbol != kNoSymbol && ref.symbol >= symbols.size()) fail("reference symbol", r);
  }
  if (!symbols.empty()) {
    (void)model.symbols_named(symbols.front().name);
    (void)member_accesses(tree, symbols.front().name, symbols.back().name);
    (void)qualified_names(tree, symbols.back().name, symbols.front().name);
  }
}

void check_positions(const talvek::syntax::SyntaxTree& tree) {
  using namespace talvek::semantic;
  const auto size = static_cast<std::uint32_t>(tree.text().size());
  const LineIndex lines(tree.text());
  for (const std::uint32_t offset : {0u, size / 3, size / 2, size - size / 4, size, size + 1}) {
    const std::uint32_t node = node_at(tree, offset);
    if (node >= tree.size()) fail("node_at gives a node", offset);
    if (node != 0 && (tree.node(node).start > offset || offset > tree.node(node).end)) fail("node_at contains", offset);
    (void)ancestor_of_kind(tree, node, Kind::FunctionDeclaration);
    const auto at = lines.position_of(offset);
    if (at.line == 0 || at.column == 0 || at.line > lines.line_count()) fail("line and column", offset);
    if (offset <= size && lines.line_start(at.line) > offset) fail("line start before the offset", offset);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto language = static_cast<talvek::syntax::Language>(data[0] % 3);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto tree = talvek::syntax::parse(text, language);
  check_tree(tree);
  const auto model = talvek::semantic::SemanticModel::build(tree);
  check_model(tree, model);
  check_positions(tree);
  return 0;
}

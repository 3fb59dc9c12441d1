// Text forms of the syntax tree.
#include "semantic/syntax/dump.hpp"

#include <string_view>
#include <vector>

namespace talvek::syntax {

namespace {

// Writes a syntax tree as text, either one indented line per node or a single nested line, by
// walking the nodes in index order without recursion. Both forms rebuild the nesting with a stack
// of node indices, popping until the top is the current node's parent; this relies on parents
// coming before their children. They share the flag words, role letters, escaping and choice of
// kinds that show text, so a change to one of these affects both.
bool shows_text(Kind kind) {
  switch (kind) {
    case Kind::Identifier:
    case Kind::PrivateIdentifier:
    case Kind::JSXIdentifier:
    case Kind::StringLiteral:
    case Kind::NumericLiteral:
    case Kind::BigIntLiteral:
    case Kind::BooleanLiteral:
    case Kind::NullLiteral:
    case Kind::RegExpLiteral:
    case Kind::TemplateElement:
    case Kind::JSXText:
    case Kind::TSKeyword:
    case Kind::MetaProperty:
      return true;
    default:
      return false;
  }
}

// Both callers test for Role::None first, so '-' does not reach their output.
char role_letter(Role role) {
  switch (role) {
    case Role::Binding: return 'b';
    case Role::Reference: return 'r';
    case Role::Name: return 'n';
    case Role::Label: return 'l';
    case Role::None: break;
  }
  return '-';
}

void add(std::string& out, std::string_view word) {
  if (!out.empty()) out += ' ';
  out += word;
}

// Control characters and newlines of node text shown escaped, so a dump stays one line per node.
void append_text(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
}

}  // namespace

// The same byte is read differently by kind, so kind and flags must come from the same node. A
// kind without a case gives an empty string whatever its bits.
std::string flag_names(Kind kind, std::uint8_t f) {
  std::string out;
  switch (kind) {
    case Kind::VariableDeclaration: {
      static constexpr std::string_view kKeywords[] = {"var", "let", "const", "using", "await using"};
      // The low three bits hold an index, not separate flags: 2 gives `const`, while 5 to 7 have
      // no keyword and print `?`. The array order must match the stored values.
      const unsigned keyword = f & 7u;
      add(out, keyword < 5 ? kKeywords[keyword] : "?");
      break;
    }
    case Kind::ImportDeclaration:
    case Kind::ImportSpecifier:
    case Kind::ExportNamedDeclaration:
    case Kind::ExportSpecifier:
    case Kind::ExportAllDeclaration:
    case Kind::TSImportEqualsDeclaration:
      if (f & flags::kTypeOnly) add(out, "type");
      break;
    case Kind::FunctionDeclaration:
    case Kind::FunctionExpression:
    case Kind::ArrowFunctionExpression:
    case Kind::TSDeclareFunction:
      if (f & flags::kAsync) add(out, "async");
      if (f & flags::kGenerator) add(out, "generator");
      break;
    case Kind::MethodDefinition:
    case Kind::TSAbstractMethodDefinition:
    case Kind::Property:
    case Kind::TSMethodSignature:
    case Kind::PropertyDefinition:
    case Kind::AccessorProperty:
    case Kind::TSAbstractPropertyDefinition:
    case Kind::TSAbstractAccessorProperty:
    case Kind::TSPropertySignature:
    case Kind::TSIndexSignature: {
      const bool method_like = kind == Kind::MethodDefinition || kind == Kind::TSAbstractMethodDefinition ||
                               kind == Kind::Property || kind == Kind::TSMethodSignature;
      if (method_like) {
        // The low two bits are one value compared by equality, so at most one of these three words
        // appears.
        const unsigned which = f & 3u;
        if (which == flags::kGet) add(out, "get");
        if (which == flags::kSet) add(out, "set");
        if (which == flags::kConstructor) add(out, "constructor");
      }
      if (kind != Kind::Property && (f & flags::kStatic)) add(out, "static");
      if (f & flags::kComputed) add(out, "computed");
      if (kind == Kind::Property && (f & flags::kShorthand)) add(out, "shorthand");
      break;
    }
    case Kind::StaticMemberExpression:
    case Kind::ComputedMemberExpression:
    case Kind::PrivateFieldExpression:
    case Kind::CallExpression:
      if (f & flags::kOptional) add(out, "optional");
      break;
    case Kind::YieldExpression:
      if (f & flags::kDelegate) add(out, "delegate");
      break;
    case Kind::ForOfStatement:
      if (f & flags::kAwait) add(out, "await");
      break;
    case Kind::JSXOpeningElement:
      if (f & flags::kSelfClosing) add(out, "selfclosing");
      break;
    case Kind::TSModuleDeclaration:
      if (f & flags::kGlobal) add(out, "global");
      if (f & flags::kModuleKeyword) add(out, "module");
      break;
    default:
      break;
  }
  return out;
}

std::string dump(const SyntaxTree& tree) {
  std::string out;
  // Holds the path from the root to the current node's parent, so its size is the depth. With node
  // 1 under 0, node 2 under 1 and node 3 under 0, reaching 3 pops 2 and 1, leaving one entry and
  // an indent of two spaces.
  std::vector<std::uint32_t> ancestors;
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    const Node& n = tree.node(i);
    while (!ancestors.empty() && ancestors.back() != tree.parent(i)) ancestors.pop_back();
    out.append(ancestors.size() * 2, ' ');
    if (n.field != Field::None) {
      out += field_name(n.field);
      out += ": ";
    }
    out += kind_name(n.kind);
    const std::string words = flag_names(n.kind, n.flags);
    if (!words.empty()) {
      out += " [";
      out += words;
      out += ']';
    }
    if (n.role != Role::None) {
      out += ' ';
      out += role_letter(n.role);
    }
    out += ' ';
    out += std::to_string(n.start);
    out += "..";
    out += std::to_string(n.end);
    if (shows_text(n.kind)) {
      out += ' ';
      append_text(out, tree.text_of(i));
    }
    out += '\n';
    ancestors.push_back(i);
  }
  return out;
}

std::string dump_compact(const SyntaxTree& tree, std::uint32_t node) {
  std::string out;
  // Also covers an empty tree, where even the default root index is out of range.
  if (node >= tree.size()) return out;
  // Iterative: trees nest deeply.
  std::vector<std::uint32_t> open;
  const std::uint32_t stop = tree.node(node).subtree_end;
  for (std::uint32_t i = node; i < stop; ++i) {
    const Node& n = tree.node(i);
    while (!open.empty() && open.back() != tree.parent(i)) {
      out += ')';
      open.pop_back();
    }
    if (!open.empty()) {
      if (out.back() != '(') out += ", ";
    }
    // The start node's field names its place in a parent outside this text, so it is left out.
    if (n.field != Field::None && i != node) {
      out += field_name(n.field);
      out += ':';
    }
    out += kind_name(n.kind);
    const std::string words = flag_names(n.kind, n.flags);
    if (!words.empty()) {
      out += '[';
      out += words;
      out += ']';
    }
    if (shows_text(n.kind)) {
      out += ' ';
      append_text(out, tree.text_of(i));
    }
    if (n.role != Role::None) {
      out += '@';
      out += role_letter(n.role);
    }
    // Only a node with descendants opens a parenthesis and is pushed; a leaf at 7 has subtree_end
    // 8 and fails the test.
    if (n.subtree_end > i + 1) {
      out += '(';
      open.push_back(i);
    }
  }
  // Subtrees that end at `stop` have no later node to close them: A holding B holding C leaves
  // `A(B(C` and gets its `))` here.
  while (!open.empty()) {
    out += ')';
    open.pop_back();
  }
  return out;
}

}  // namespace talvek::syntax

// What one file imports and exports, read from its syntax tree.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/commonjs.hpp"
#include "semantic/declarations.hpp"
#include "semantic/index.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek::semantic {

namespace {

using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;
using syntax::SyntaxTree;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `count` hex digits at `i`, or -1 when they are not all there.
long fixed_hex(std::string_view text, std::size_t i, std::size_t count) {
  if (i + count > text.size()) return -1;
  long value = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const int digit = hex_value(text[i + k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// After `\u` at `i`: a code unit (XXXX) or a code point ({X...}); `i` moves past it. -1 when malformed.
long unicode_escape(std::string_view text, std::size_t& i) {
  if (i < text.size() && text[i] == '{') {
    std::size_t k = i + 1;
    long value = 0;
    while (k < text.size() && text[k] != '}') {
      const int digit = hex_value(text[k]);
      if (digit < 0 || value > 0x10FFFF) return -1;
      value = value * 16 + digit;
      ++k;
    }
    if (k >= text.size() || k == i + 1) return -1;
    i = k + 1;
    return value;
  }
  const long value = fixed_hex(text, i, 4);
  if (value >= 0) i += 4;
  return value;
}

// The name a specifier part stands for: an identifier's text or a string literal's value.
std::string name_text(const SyntaxTree& tree, std::uint32_t node) {
  if (tree.node(node).kind == Kind::StringLiteral) return string_literal_value(tree.text_of(node));
  return std::string(tree.text_of(node));
}

// The module specifier of a declaration's Source child, when it is a string literal.
std::optional<std::string> source_text(const SyntaxTree& tree, std::uint32_t declaration) {
  const std::uint32_t source = tree.child(declaration, Field::Source);
  if (source == kNoNode || tree.node(source).kind != Kind::StringLiteral) return std::nullopt;
  return string_literal_value(tree.text_of(source));
}

// Kinds whose children are all types.
bool is_type_node(Kind kind) {
  switch (kind) {
    case Kind::TSTypeAnnotation: case Kind::TSTypeParameterInstantiation: case Kind::TSTypeParameterDeclaration:
    case Kind::TSTypeParameter: case Kind::TSTypeAliasDeclaration: case Kind::TSTypeReference:
    case Kind::TSQualifiedName: case Kind::TSTypeQuery: case Kind::TSImportType: case Kind::TSTypeOperator:
    case Kind::TSIndexedAccessType: case Kind::TSArrayType: case Kind::TSTupleType: case Kind::TSNamedTupleMember:
    case Kind::TSOptionalType: case Kind::TSRestType: case Kind::TSUnionType: case Kind::TSIntersectionType:
    case Kind::TSFunctionType: case Kind::TSConstructorType: case Kind::TSConditionalType: case Kind::TSInferType:
    case Kind::TSParenthesizedType: case Kind::TSMappedType: case Kind::TSTypeLiteral: case Kind::TSLiteralType:
    case Kind::TSTemplateLiteralType: case Kind::TSTypePredicate:
      return true;
    default:
      return false;
  }
}

// The name a namespace declaration binds in its scope: `N` of `namespace N` and of `namespace N.M`;
// none for `declare global` and `declare module "m"`.
std::optional<std::string> namespace_name(const SyntaxTree& tree, std::uint32_t declaration) {
  if ((tree.node(declaration).flags & syntax::flags::kGlobal) != 0) return std::nullopt;
  std::uint32_t id = tree.child(declaration, Field::Id);
  while (id != kNoNode && tree.node(id).kind == Kind::TSQualifiedName) id = tree.child(id, Field::Left);
  if (id == kNoNode || tree.node(id).kind != Kind::Identifier) return std::nullopt;
  return std::string(tree.text_of(id));
}

void add_declared_names(const SyntaxTree& tree, std::uint32_t declaration, std::vector<ExportRecord>& out) {
  switch (tree.node(declaration).kind) {
    case Kind::VariableDeclaration:
      for (std::uint32_t d = tree.first_child(declaration); d != kNoNode; d = tree.next_sibling(d)) {
        if (tree.node(d).kind != Kind::VariableDeclarator) continue;
        const std::uint32_t id = tree.child(d, Field::Id);
        if (id == kNoNode) continue;
        // `export const { a, b: [c] } = o` exports every name the pattern binds.
        for (const std::uint32_t binding : pattern_bindings(tree, id)) {
          out.push_back({.exported = name_text(tree, binding)});
        }
      }
      break;
    case Kind::FunctionDeclaration:
    case Kind::TSDeclareFunction:
    case Kind::ClassDeclaration:
    case Kind::TSEnumDeclaration: {
      const std::uint32_t id = tree.child(declaration, Field::Id);
      if (id != kNoNode && tree.node(id).kind == Kind::Identifier) out.push_back({.exported = name_text(tree, id)});
      break;
    }
    case Kind::TSModuleDeclaration: {
      // A namespace merged with a function, class or enum of its name is one export.
      std::optional<std::string> name = namespace_name(tree, declaration);
      if (!name) break;
      ExportRecord record{.exported = std::move(*name)};
      if (std::ranges::find(out, record) == out.end()) out.push_back(std::move(record));
      break;
    }
    default:
      break;  // types, interfaces, import-equals: no value export of their own here
  }
}

}  // namespace

std::string string_literal_value(std::string_view literal) {
  if (literal.size() >= 2 && (literal.front() == '"' || literal.front() == '\'') && literal.back() == literal.front()) {
    literal = literal.substr(1, literal.size() - 2);
  }
  if (literal.find('\\') == std::string_view::npos) return std::string(literal);
  std::string out;
  out.reserve(literal.size());
  std::size_t i = 0;
  while (i < literal.size()) {
    const char c = literal[i];
    if (c != '\\' || i + 1 >= literal.size()) {
      out += c;
      ++i;
      continue;
    }
    const char e = literal[i + 1];
    i += 2;
    switch (e) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'v': out += '\v'; break;
      case '\r':
        if (i < literal.size() && literal[i] == '\n') ++i;  // CRLF continues the line too
        break;
      case '\n': break;
      case 'x': {
        const long value = fixed_hex(literal, i, 2);
        if (value < 0) {
          out += 'x';  // malformed: keep what is there
        } else {
          append_utf8(out, static_cast<std::uint32_t>(value));
          i += 2;
        }
        break;
      }
      case 'u': {
        long value = unicode_escape(literal, i);
        if (value < 0) {
          out += 'u';
          break;
        }
        // A high surrogate followed by an escaped low one is one code point.
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < literal.size() && literal[i] == '\\' &&
            literal[i + 1] == 'u') {
          std::size_t k = i + 2;
          const long low = unicode_escape(literal, k);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (low - 0xDC00);
            i = k;
          }
        }
        append_utf8(out, static_cast<std::uint32_t>(value));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // \0 alone, or a legacy octal escape of up to three digits (at most \377).
          std::uint32_t value = static_cast<std::uint32_t>(e - '0');
          const std::size_t max_digits = e <= '3' ? 3 : 2;
          std::size_t digits = 1;
          while (digits < max_digits && i < literal.size() && literal[i] >= '0' && literal[i] <= '7') {
            value = value * 8 + static_cast<std::uint32_t>(literal[i] - '0');
            ++i;
            ++digits;
          }
          append_utf8(out, value);
        } else if (e == '\xE2' && i + 1 < literal.size() && literal[i] == '\x80' &&
                   (literal[i + 1] == '\xA8' || literal[i + 1] == '\xA9')) {
          i += 2;  // U+2028 and U+2029 continue the line as well
        } else {
          out += e;  // `\\`, `\'`, `\"` and any other escaped character stand for themselves
        }
        break;
    }
  }
  return out;
}

bool is_dynamic_import(const SyntaxTree& tree, std::uint32_t node) {
  if (tree.node(node).kind != Kind::ImportExpression) return false;
  // `import("m").A.B` of a type is a member chain (or qualified name) over the import.
  std::uint32_t top = node;
  for (;;) {
    const std::uint32_t parent = tree.parent(top);
    if (parent == kNoNode) break;
    const Kind kind = tree.node(parent).kind;
    const Field field = tree.node(top).field;
    // An Error node from the parser's recovery (`import("m").T[]` in a type argument) stands
    // where the type would have been.
    if ((kind == Kind::StaticMemberExpression && field == Field::Object) ||
        (kind == Kind::TSQualifiedName && field == Field::Left) || kind == Kind::Error) {
      top = parent;
      continue;
    }
    break;
  }
  const std::uint32_t parent = tree.parent(top);
  if (parent == kNoNode) return true;
  switch (tree.node(top).field) {
    case Field::TypeAnnotation:
    case Field::TypeArguments:
    case Field::ReturnType:
      return false;
    default:
      return !is_type_node(tree.node(parent).kind);
  }
}

std::vector<std::string> import_bindings_on_lines(const FileAnalysis& file, const std::vector<std::uint32_t>& lines) {
  std::vector<std::string> names;
  const SyntaxTree& tree = file.tree;
  if (tree.size() == 0 || lines.empty()) return names;
  std::vector<std::uint32_t> sorted = lines;
  std::ranges::sort(sorted);
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    if (tree.node(statement).kind != Kind::ImportDeclaration) continue;
    const std::uint32_t first = file.lines.position_of(tree.node(statement).start).line;
    const std::uint32_t last = file.lines.position_of(tree.node(statement).end).line;
    const auto hit = std::ranges::lower_bound(sorted, first);
    if (hit == sorted.end() || *hit > last) continue;
    for (std::uint32_t specifier = tree.first_child(statement); specifier != kNoNode;
         specifier = tree.next_sibling(specifier)) {
      const Kind kind = tree.node(specifier).kind;
      if (kind != Kind::ImportSpecifier && kind != Kind::ImportDefaultSpecifier &&
          kind != Kind::ImportNamespaceSpecifier) {
        continue;
      }
      const std::uint32_t local = tree.child(specifier, Field::Local);
      if (local != kNoNode) names.push_back(name_text(tree, local));
    }
  }
  return names;
}

std::vector<std::string> extract_side_effect_sources(const SyntaxTree& tree) {
  std::vector<std::string> sources;
  if (tree.size() == 0) return sources;
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    if (tree.node(statement).kind != Kind::ImportDeclaration) continue;
    bool binds = false;
    for (std::uint32_t child = tree.first_child(statement); child != kNoNode && !binds; child = tree.next_sibling(child)) {
      const Kind kind = tree.node(child).kind;
      binds = (kind == Kind::ImportSpecifier || kind == Kind::ImportDefaultSpecifier ||
               kind == Kind::ImportNamespaceSpecifier) &&
              tree.child(child, Field::Local) != kNoNode;
    }
    if (binds) continue;
    if (std::optional<std::string> source = source_text(tree, statement)) sources.push_back(std::move(*source));
  }
  return sources;
}

std::vector<ImportRecord> extract_imports(const SyntaxTree& tree, std::string_view relative_path) {
  std::vector<ImportRecord> records;
  std::size_t static_count = 0;
  if (tree.size() == 0) return records;

  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    if (tree.node(statement).kind != Kind::ImportDeclaration) continue;
    const std::optional<std::string> source = source_text(tree, statement);
    if (!source) continue;
    for (std::uint32_t specifier_node = tree.first_child(statement); specifier_node != kNoNode; specifier_node = tree.next_sibling(specifier_node)) {
      const Kind kind = tree.node(specifier_node).kind;
      if (kind != Kind::ImportSpecifier && kind != Kind::ImportDefaultSpecifier &&
          kind != Kind::ImportNamespaceSpecifier) {
        continue;
      }
      const std::uint32_t local = tree.child(specifier_node, Field::Local);
      if (local == kNoNode) continue;
      std::string local_name = name_text(tree, local);
      std::string imported_name;
      if (kind == Kind::ImportDefaultSpecifier) {
        imported_name = std::string_view("default");
      } else if (kind == Kind::ImportNamespaceSpecifier) {
        imported_name = std::string_view("*");
      } else {
        const std::uint32_t imported = tree.child(specifier_node, Field::Imported);
        imported_name = imported == kNoNode ? local_name : name_text(tree, imported);
      }
      records.push_back({.imported = std::move(imported_name), .local = std::move(local_name), .source = *source});
    }
  }
  add_commonjs_imports(tree, records);
  static_count = records.size();

  // Dynamic imports at any depth; the pre-order array is source order.
  std::size_t dynamic_count = 0;
  const std::vector<syntax::Node>& nodes = tree.nodes();
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    if (nodes[i].kind != Kind::ImportExpression || !is_dynamic_import(tree, i)) continue;
    const std::uint32_t source = tree.child(i, Field::Source);
    if (source == kNoNode || nodes[source].kind != Kind::StringLiteral) {
      log::warn(kAnalyzerLogTarget,
                "Skipping dynamic import with non-string-literal specifier (template literal or variable). Only "
                "string literal dynamic imports are currently supported for affected analysis.");
      continue;
    }
    std::string specifier = string_literal_value(tree.text_of(source));
    log::debug(kAnalyzerLogTarget, "Found dynamic import: {}", specifier);
    records.push_back({.imported = "*",
                       .local = fmt::format("__dynamic_import_{}", dynamic_count),
                       .source = std::move(specifier),
                       .is_dynamic = true});
    ++dynamic_count;
  }

  log::debug(kAnalyzerLogTarget, "Extracted {} total imports ({} static, {} dynamic) from {}", records.size(),
             static_count, dynamic_count, relative_path);
  records.shrink_to_fit();  // kept for the life of the index
  return records;
}

std::vector<ExportRecord> extract_exports(const SyntaxTree& tree) {
  std::vector<ExportRecord> records;
  if (tree.size() == 0) return records;
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    switch (tree.node(statement).kind) {
      case Kind::ExportAllDeclaration: {
        // `export * as ns from "m"` exports one name, the namespace of "m": local "*".
        const std::uint32_t alias = tree.child(statement, Field::Exported);
        if (alias != kNoNode) {
          records.push_back({.exported = name_text(tree, alias), .local = "*", .source = source_text(tree, statement)});
        } else {
          records.push_back({.exported = "*", .source = source_text(tree, statement)});
        }
        break;
      }
      case Kind::ExportDefaultDeclaration:
        records.push_back({.exported = "default"});
        break;
      case Kind::ExportNamedDeclaration: {
        const std::uint32_t declaration = tree.child(statement, Field::Declaration);
        if (declaration != kNoNode) {
          add_declared_names(tree, declaration, records);
          break;
        }
        const std::optional<std::string> source = source_text(tree, statement);
        for (std::uint32_t specifier_node = tree.first_child(statement); specifier_node != kNoNode; specifier_node = tree.next_sibling(specifier_node)) {
          if (tree.node(specifier_node).kind != Kind::ExportSpecifier) continue;
          const std::uint32_t local = tree.child(specifier_node, Field::Local);
          if (local == kNoNode) continue;
          const std::uint32_t exported = tree.child(specifier_node, Field::Exported);
          std::string local_name = name_text(tree, local);
          std::string exported_name = exported == kNoNode ? local_name : name_text(tree, exported);
          records.push_back({.exported = std::move(exported_name), .local = std::move(local_name), .source = source});
        }
        break;
      }
      default:
        break;
    }
  }
  add_commonjs_exports(tree, records);
  records.shrink_to_fit();  // kept for the life of the index
  return records;
}

std::vector<std::uint32_t> binding_declaration_sources(const SyntaxTree& tree) {
  std::vector<std::uint32_t> offsets;
  if (tree.size() == 0) return offsets;
  const auto has_child_of = [&](std::uint32_t statement, std::initializer_list<Kind> kinds) {
    for (std::uint32_t child = tree.first_child(statement); child != kNoNode; child = tree.next_sibling(child)) {
      if (std::find(kinds.begin(), kinds.end(), tree.node(child).kind) != kinds.end()) return true;
    }
    return false;
  };
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    const Kind kind = tree.node(statement).kind;
    bool counted = false;
    if (kind == Kind::ImportDeclaration) {
      counted = has_child_of(statement, {Kind::ImportSpecifier, Kind::ImportDefaultSpecifier, Kind::ImportNamespaceSpecifier});
    } else if (kind == Kind::ExportNamedDeclaration) {
      counted = tree.child(statement, Field::Declaration) == kNoNode && has_child_of(statement, {Kind::ExportSpecifier});
    } else {
      counted = kind == Kind::ExportAllDeclaration;
    }
    if (!counted) continue;
    const std::uint32_t source = tree.child(statement, Field::Source);
    if (source != kNoNode && tree.node(source).kind == Kind::StringLiteral) offsets.push_back(tree.node(source).start);
  }
  const std::vector<std::uint32_t> required = commonjs_binding_sources(tree);
  if (!required.empty()) {
    std::vector<std::uint32_t> all;
    all.reserve(offsets.size() + required.size());
    std::ranges::merge(offsets, required, std::back_inserter(all));
    offsets = std::move(all);
  }
  return offsets;
}

}  // namespace talvek::semantic

// Symbol queries over one indexed file: the declaration a line lies in, name and member uses,
// and the exports that are built on a local symbol.
#include "semantic/symbols.hpp"

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "semantic/commonjs.hpp"
#include "semantic/queries.hpp"
#include "support/log.hpp"

namespace talvek::semantic {

namespace {

using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;
using syntax::SyntaxTree;

// The text of the Identifier in field `field` of `node`, or none when that child is missing or
// is a pattern.
std::optional<std::string_view> identifier_child(const SyntaxTree& tree, std::uint32_t node, Field field) {
  const std::uint32_t id = tree.child(node, field);
  if (id == kNoNode || tree.node(id).kind != Kind::Identifier) return std::nullopt;
  return tree.text_of(id);
}

// The name of the first declarator of a VariableDeclaration that binds a plain identifier.
std::optional<std::string_view> first_declarator_name(const SyntaxTree& tree, std::uint32_t declaration) {
  for (std::uint32_t child = tree.first_child(declaration); child != kNoNode; child = tree.next_sibling(child)) {
    if (tree.node(child).kind != Kind::VariableDeclarator) continue;
    if (auto name = identifier_child(tree, child, Field::Id)) return name;
  }
  return std::nullopt;
}

// The own name of a named declaration: a declarator of a plain identifier, a function or class
// with a name, a type alias, an interface or an enum. None for every other node.
std::optional<std::string_view> declared_name(const SyntaxTree& tree, std::uint32_t node) {
  switch (tree.node(node).kind) {
    case Kind::VariableDeclarator:
    case Kind::FunctionDeclaration:
    case Kind::FunctionExpression:
    case Kind::TSDeclareFunction:
    case Kind::ClassDeclaration:
    case Kind::ClassExpression:
    case Kind::TSTypeAliasDeclaration:
    case Kind::TSInterfaceDeclaration:
    case Kind::TSEnumDeclaration: return identifier_child(tree, node, Field::Id);
    default: return std::nullopt;
  }
}

// The name an export declaration's inner declaration introduces: its first plainly bound
// declarator for a variable declaration, otherwise its own name.
std::optional<std::string_view> export_declaration_name(const SyntaxTree& tree, std::uint32_t inner) {
  if (tree.node(inner).kind == Kind::VariableDeclaration) return first_declarator_name(tree, inner);
  return declared_name(tree, inner);
}

// The exported name of an ExportSpecifier: its Exported part, or its Local one for `export { a }`.
std::string specifier_name(const SyntaxTree& tree, std::uint32_t specifier) {
  std::uint32_t name = tree.child(specifier, Field::Exported);
  if (name == kNoNode) name = tree.child(specifier, Field::Local);
  if (name == kNoNode) return {};
  if (tree.node(name).kind == Kind::StringLiteral) return string_literal_value(tree.text_of(name));
  return std::string(tree.text_of(name));
}

struct LineSpan {
  std::uint32_t start;
  std::uint32_t end;  // the offset of the line's line feed
};

LineSpan line_span(const FileAnalysis& file, std::uint32_t line) {
  const auto size = static_cast<std::uint32_t>(file.text.size());
  if (line > file.lines.line_count()) return {size, size};
  const std::uint32_t next = file.lines.line_start(line + 1);
  return {file.lines.line_start(line), next == 0 ? 0 : next - 1};
}

// The names of the specifiers of `declaration` that overlap `line`, in specifier order.
std::vector<std::string> specifiers_on_line(const SyntaxTree& tree, std::uint32_t declaration, LineSpan line) {
  std::vector<std::string> names;
  for (std::uint32_t child = tree.first_child(declaration); child != kNoNode; child = tree.next_sibling(child)) {
    const syntax::Node& node = tree.node(child);
    if (node.kind != Kind::ExportSpecifier) continue;
    if (node.start <= line.end && node.end >= line.start) names.push_back(specifier_name(tree, child));
  }
  return names;
}

// The top-level statement that holds node `node`, or kNoNode for the Program.
std::uint32_t statement_holding(const FileAnalysis& file, std::uint32_t node) {
  const auto after = std::ranges::upper_bound(file.top_level, node);
  if (after == file.top_level.begin()) return kNoNode;
  const std::uint32_t statement = *(after - 1);
  return node < file.tree.node(statement).subtree_end ? statement : kNoNode;
}

// Top-level statements whose names the walk from the smallest node would miss: a namespace (its
// own exports are members, not the file's), a CommonJS export assignment, a declarator that
// destructures. None for every other statement.
std::optional<std::vector<std::string>> statement_names(const FileAnalysis& file, std::uint32_t statement,
                                                        std::string_view alias, std::uint32_t offset, LineSpan line,
                                                        bool whole_line) {
  const SyntaxTree& tree = file.tree;
  if (auto names = commonjs_export_names(tree, statement, alias, offset, line.start, line.end, whole_line)) {
    return names;
  }
  std::uint32_t inner = statement;
  if (tree.node(inner).kind == Kind::ExportNamedDeclaration) inner = tree.child(inner, Field::Declaration);
  if (inner == kNoNode) return std::nullopt;
  switch (tree.node(inner).kind) {
    case Kind::TSModuleDeclaration: {
      if ((tree.node(inner).flags & syntax::flags::kGlobal) != 0) return std::nullopt;
      std::uint32_t id = tree.child(inner, Field::Id);
      while (id != kNoNode && tree.node(id).kind == Kind::TSQualifiedName) id = tree.child(id, Field::Left);
      if (id == kNoNode || tree.node(id).kind != Kind::Identifier) return std::nullopt;  // `declare module "m"`
      return std::vector<std::string>{std::string(tree.text_of(id))};
    }
    case Kind::VariableDeclaration: {
      // The declarators at the offset, else those on the line; only a pattern among them is
      // answered here, with every name of those declarators.
      std::vector<std::uint32_t> chosen;
      for (const bool by_line : {false, true}) {
        for (std::uint32_t d = tree.first_child(inner); d != kNoNode; d = tree.next_sibling(d)) {
          const syntax::Node& node = tree.node(d);
          if (node.kind != Kind::VariableDeclarator) continue;
          const bool hit = by_line ? node.start <= line.end && node.end >= line.start
                                   : node.start <= offset && offset <= node.end;
          if (hit) chosen.push_back(d);
        }
        if (!chosen.empty()) break;
      }
      const bool pattern = std::ranges::any_of(chosen, [&](std::uint32_t d) {
        const std::uint32_t id = tree.child(d, Field::Id);
        return id != kNoNode && tree.node(id).kind != Kind::Identifier;
      });
      if (!pattern) return std::nullopt;
      std::vector<std::string> names;
      for (const std::uint32_t d : chosen) {
        for (const std::uint32_t binding : pattern_bindings(tree, tree.child(d, Field::Id))) {
          std::string name(tree.text_of(binding));
          if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
        }
      }
      return names;
    }
    default:
      return std::nullopt;
  }
}

// The symbols of line `line` at `column` characters into it. The smallest node at that place
// gives the start; walking outwards, every named declaration replaces the name found so far,
// so the outermost one wins, and an enclosing export decides on its own names.
// `alias`: the name module.exports is assigned from, if any (module_exports_alias).
std::vector<std::string> names_at(const FileAnalysis& file, std::uint32_t line, std::uint32_t column,
                                  std::string_view alias) {
  const SyntaxTree& tree = file.tree;
  if (tree.nodes().empty()) return {};
  const LineSpan span = line_span(file, line);
  // Reference columns count characters, not bytes: on a line with multi-byte characters before
  // the column, adding the column as bytes would land on an earlier node.
  std::uint32_t offset = file.lines.offset_of(line, column);
  // A component's script blocks are often indented as a whole: there the blanks before a
  // top-level statement lie in no node but the Program.
  if (file.component && column == 0) {
    while (offset < span.end && (file.text[offset] == ' ' || file.text[offset] == '\t')) ++offset;
  }
  const std::uint32_t best = node_at(tree, offset, file.top_level);
  if (const std::uint32_t statement = statement_holding(file, best); statement != kNoNode) {
    if (auto names = statement_names(file, statement, alias, offset, span, column == 0)) return std::move(*names);
  }

  std::optional<std::string_view> name;
  bool export_seen = false;

  // An export declaration settles the answer when it names something itself (returns true);
  // otherwise what lies inside it no longer counts.
  std::vector<std::string> result;
  const auto settle_export = [&](std::uint32_t node) {
    const std::uint32_t inner = tree.child(node, Field::Declaration);
    if (inner != kNoNode) name = export_declaration_name(tree, inner);
    if (name) {
      result.emplace_back(*name);
      return true;
    }
    result = specifiers_on_line(tree, node, span);
    if (!result.empty()) return true;
    export_seen = true;
    return false;
  };

  switch (tree.node(best).kind) {
    case Kind::ExportDefaultDeclaration: return {"default"};
    case Kind::ExportNamedDeclaration:
      if (settle_export(best)) return result;
      break;
    case Kind::VariableDeclaration: name = first_declarator_name(tree, best); break;
    default: name = declared_name(tree, best); break;
  }

  for (const std::uint32_t node : tree.ancestors(best)) {
    const Kind kind = tree.node(node).kind;
    if (kind == Kind::ExportDefaultDeclaration) return {"default"};
    if (kind == Kind::ExportNamedDeclaration) {
      if (settle_export(node)) return result;
      continue;
    }
    if (export_seen) continue;
    if (kind == Kind::VariableDeclaration) {
      if (!name) name = first_declarator_name(tree, node);
    } else if (auto own = declared_name(tree, node)) {
      name = own;
    }
  }
  if (!name) return file.component ? std::vector<std::string>{"default"} : std::vector<std::string>{};
  return {std::string(*name)};
}

Reference reference_at(const FileAnalysis& file, std::string_view path, std::uint32_t offset) {
  const LineColumn at = file.lines.position_of(offset);
  return Reference{std::string(path), at.line, at.column};
}

// The position of the require call that the synthetic local `name` ("__require_{n}") stands for.
std::optional<Reference> require_call_reference(const FileAnalysis& file, std::string_view path,
                                                std::string_view name) {
  const std::optional<std::size_t> ordinal = synthetic_require_ordinal(name);
  if (!ordinal) return std::nullopt;
  const std::vector<std::uint32_t> calls = require_calls(file.tree);
  if (*ordinal >= calls.size()) return std::nullopt;
  return reference_at(file, path, file.tree.node(calls[*ordinal]).start);
}

}  // namespace

Result<std::vector<std::string>> symbols_at_line(const SemanticIndex& index, std::string_view file,
                                                 std::uint32_t line, std::uint32_t column) {
  const FileAnalysis* analysis = index.file(file);
  if (analysis == nullptr) return unexpected(AffectedError::file_not_found(std::string(file)));
  const auto timer = start_timer(index.profiler, Counter::SymbolExtractions, Counter::SymbolExtractionNanos);
  // The alias of module.exports is the local of its "default" export (`module.exports = api`).
  std::string_view alias;
  if (const std::vector<ExportRecord>* exports = index.exports_of(file)) {
    for (const ExportRecord& record : *exports) {
      if (record.exported == "default" && record.local && !record.source) alias = *record.local;
    }
  }
  return names_at(*analysis, line, column, alias);
}

std::vector<std::string> recover_deleted_symbols(std::string_view path, std::string_view text,
                                                 const std::vector<std::uint32_t>& lines) {
  if (lines.empty()) return {};
  const std::unique_ptr<FileAnalysis> analysis = FileAnalysis::create(path, std::string(text));
  if (const std::uint32_t errors = analysis->tree.error_count(); errors > 0) {
    log::debug(kAnalyzerLogTarget, "Parse errors in base revision of {}: {} errors", path, errors);
  }
  return recover_deleted_symbols(*analysis, lines);
}

std::vector<std::string> recover_deleted_symbols(const FileAnalysis& base, const std::vector<std::uint32_t>& lines) {
  const std::string alias = module_exports_alias(base.tree);
  std::vector<std::string> result;
  for (const std::uint32_t line : lines) {
    for (std::string& name : names_at(base, line, 0, alias)) {
      if (std::ranges::find(result, name) == result.end()) result.push_back(std::move(name));
    }
  }
  return result;
}

Result<std::vector<Reference>> find_local_references(const SemanticIndex& index, std::string_view file,
                                                     std::string_view name) {
  const FileAnalysis* analysis = index.file(file);
  if (analysis == nullptr) return unexpected(AffectedError::file_not_found(std::string(file)));
  const auto timer = start_timer(index.profiler, Counter::LocalRefCalls, Counter::LocalRefNanos);
  const SemanticModel& model = analysis->model;
  std::vector<Reference> found;
  if (const std::optional<Reference> call = require_call_reference(*analysis, file, name)) {
    found.push_back(*call);
    return found;
  }
  for (const std::uint32_t symbol : model.symbols_named(name)) {
    // A name looked up in several meanings that all bind this symbol is one use, not several;
    // such references follow each other.
    std::uint32_t previous = kNoNode;
    for (const std::uint32_t reference : model.references_of(symbol)) {
      const std::uint32_t node = model.references()[reference].node;
      if (node == previous) continue;
      previous = node;
      found.push_back(reference_at(*analysis, file, analysis->tree.node(node).start));
    }
  }
  return found;
}

Result<std::vector<Reference>> find_namespace_member_references(const SemanticIndex& index, std::string_view file,
                                                                std::string_view ns, std::string_view member) {
  const FileAnalysis* analysis = index.file(file);
  if (analysis == nullptr) return unexpected(AffectedError::file_not_found(std::string(file)));
  // The value of an unbound require call escapes: any member of it counts as used at the call.
  if (const std::optional<Reference> call = require_call_reference(*analysis, file, ns)) {
    return std::vector<Reference>{*call};
  }
  const std::vector<std::uint32_t> values = member_accesses(analysis->tree, ns, member);
  const std::vector<std::uint32_t> types = qualified_names(analysis->tree, ns, member);
  std::vector<std::uint32_t> nodes;
  nodes.reserve(values.size() + types.size());
  std::ranges::merge(values, types, std::back_inserter(nodes));
  std::vector<Reference> found;
  found.reserve(nodes.size());
  for (const std::uint32_t node : nodes) found.push_back(reference_at(*analysis, file, analysis->tree.node(node).start));
  return found;
}

Result<std::vector<std::string>> exported_symbols_using(const SemanticIndex& index, std::string_view file,
                                                        std::string_view name) {
  const std::vector<ExportRecord>* exports = index.exports_of(file);
  if (exports == nullptr || exports->empty()) {
    log::debug(kAnalyzerLogTarget, "No exports found for {} - cannot find exported symbols using '{}'", file, name);
    return std::vector<std::string>{};
  }
  TALVEK_TRY(const std::vector<Reference> references, find_local_references(index, file, name));
  if (references.empty()) {
    log::debug(kAnalyzerLogTarget, "No references found for '{}' in {} - no exported symbols use it", name, file);
    return std::vector<std::string>{};
  }
  std::unordered_set<std::string> users;
  for (const Reference& reference : references) {
    TALVEK_TRY(std::vector<std::string> names, symbols_at_line(index, file, reference.line, reference.column));
    for (std::string& user : names) users.insert(std::move(user));
  }
  std::vector<std::string> result;
  for (const ExportRecord& record : *exports) {
    if (record.source) continue;
    const std::string& local = record.effective_local();
    if (local == name || !users.contains(local)) continue;
    log::debug(kAnalyzerLogTarget, "Exported symbol '{}' uses local symbol '{}'", record.exported, name);
    result.push_back(record.exported);
  }
  return result;
}

bool is_exported(const SemanticIndex& index, std::string_view file, std::string_view name) {
  const std::vector<ExportRecord>* exports = index.exports_of(file);
  if (exports == nullptr) return false;
  return std::ranges::any_of(*exports, [&](const ExportRecord& record) {
    return record.exported == name || (record.local && *record.local == name);
  });
}

}  // namespace talvek::semantic

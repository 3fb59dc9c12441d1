// CommonJS imports and exports read from the syntax tree.
#include "semantic/commonjs.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "support/log.hpp"

namespace talvek::semantic {

namespace {

using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;
using syntax::Role;
using syntax::SyntaxTree;

std::string name_of(const SyntaxTree& tree, std::uint32_t node) {
  if (tree.node(node).kind == Kind::StringLiteral) return string_literal_value(tree.text_of(node));
  return std::string(tree.text_of(node));
}

bool is_identifier_named(const SyntaxTree& tree, std::uint32_t node, std::string_view name) {
  return node != kNoNode && tree.node(node).kind == Kind::Identifier && tree.text_of(node) == name;
}

// Wrappers that leave the value as it is: parentheses and type assertions.
bool is_transparent(Kind kind) {
  switch (kind) {
    case Kind::ParenthesizedExpression:
    case Kind::TSAsExpression:
    case Kind::TSSatisfiesExpression:
    case Kind::TSNonNullExpression:
    case Kind::TSTypeAssertion: return true;
    default: return false;
  }
}

std::uint32_t unwrap(const SyntaxTree& tree, std::uint32_t node) {
  while (node != kNoNode && is_transparent(tree.node(node).kind)) node = tree.child(node, Field::Expression);
  return node;
}

// The name a member access reads, when it is known: `o.a`, `o["a"]`.
std::optional<std::string> member_name(const SyntaxTree& tree, std::uint32_t access) {
  const std::uint32_t property = tree.child(access, Field::Property);
  if (property == kNoNode) return std::nullopt;
  if (tree.node(access).kind == Kind::StaticMemberExpression) return std::string(tree.text_of(property));
  if (tree.node(access).kind == Kind::ComputedMemberExpression && tree.node(property).kind == Kind::StringLiteral) {
    return string_literal_value(tree.text_of(property));
  }
  return std::nullopt;
}

bool is_require_call(const SyntaxTree& tree, std::uint32_t node) {
  if (tree.node(node).kind != Kind::CallExpression) return false;
  const std::uint32_t callee = tree.child(node, Field::Callee);
  if (callee == kNoNode || tree.node(callee).kind != Kind::Identifier || tree.node(callee).role != Role::Reference ||
      tree.text_of(callee) != "require") {
    return false;
  }
  const std::uint32_t argument = tree.child(node, Field::Arguments);
  return argument != kNoNode && tree.node(argument).kind == Kind::StringLiteral &&
         tree.next_sibling(argument) == kNoNode;
}

std::string require_source(const SyntaxTree& tree, std::uint32_t call) {
  return string_literal_value(tree.text_of(tree.child(call, Field::Arguments)));
}

// A require call seen from the expression around it: the member read from its value right away
// (`require("m").a`), and the outermost node of that expression (the call, or the member access).
struct RequireValue {
  std::optional<std::string> member;
  std::uint32_t node;
};

RequireValue require_value(const SyntaxTree& tree, std::uint32_t call) {
  RequireValue value{std::nullopt, call};
  for (;;) {
    const std::uint32_t parent = tree.parent(value.node);
    if (parent == kNoNode) break;
    const Kind kind = tree.node(parent).kind;
    if (is_transparent(kind)) {
      value.node = parent;
      continue;
    }
    if (!value.member && (kind == Kind::StaticMemberExpression || kind == Kind::ComputedMemberExpression) &&
        tree.node(value.node).field == Field::Object) {
      value.member = member_name(tree, parent);
      if (!value.member) break;  // `require("m")[key]`: the member is not known
      value.node = parent;
      continue;
    }
    if (value.member && (kind == Kind::StaticMemberExpression || kind == Kind::ComputedMemberExpression) &&
        tree.node(value.node).field == Field::Object) {
      value.node = parent;  // `require("m").a.b`: still a use of a
      continue;
    }
    break;
  }
  return value;
}

// The ObjectPattern `pattern` takes the named members apart: one record per binding, under the
// member it comes from; a rest element keeps the other members (a namespace). False when some
// member is computed, so that which ones are read is not known.
bool destructure(const SyntaxTree& tree, std::uint32_t pattern, const std::string& source,
                 std::vector<ImportRecord>& out) {
  bool known = true;
  for (std::uint32_t part = tree.first_child(pattern); part != kNoNode; part = tree.next_sibling(part)) {
    const Kind kind = tree.node(part).kind;
    if (kind == Kind::RestElement) {
      for (const std::uint32_t b : pattern_bindings(tree, part)) {
        out.push_back({.imported = "*", .local = std::string(tree.text_of(b)), .source = source});
      }
      continue;
    }
    if (kind != Kind::Property) continue;
    const std::uint32_t value = tree.child(part, Field::Value);
    std::uint32_t key = tree.child(part, Field::Key);
    if (key == kNoNode && value != kNoNode) {  // `{ a }`, `{ a = 1 }`
      key = tree.node(value).kind == Kind::AssignmentPattern ? tree.child(value, Field::Left) : value;
    }
    if (key == kNoNode || value == kNoNode) continue;
    const Kind key_kind = tree.node(key).kind;
    if ((tree.node(part).flags & syntax::flags::kComputed) != 0 && key_kind != Kind::StringLiteral &&
        key_kind != Kind::NumericLiteral) {
      known = false;
      continue;
    }
    const std::string imported = name_of(tree, key);
    for (const std::uint32_t b : pattern_bindings(tree, value)) {
      out.push_back({.imported = imported, .local = std::string(tree.text_of(b)), .source = source});
    }
  }
  return known;
}

// The records of one require call (`ordinal` in require_calls order).
void add_require(const SyntaxTree& tree, std::uint32_t call, std::size_t ordinal, std::vector<ImportRecord>& out,
                 std::vector<std::string>& namespaces) {
  const std::string source = require_source(tree, call);
  const RequireValue value = require_value(tree, call);
  const std::uint32_t holder = tree.parent(value.node);
  const std::string synthetic = fmt::format("{}{}", kRequireLocalPrefix, ordinal);
  const auto unbound = [&] {
    if (value.member) {
      out.push_back({.imported = *value.member, .local = synthetic, .source = source});
      return;
    }
    // The whole module value goes where its members cannot be followed: every export may be used.
    log::debug(kAnalyzerLogTarget, "The value of require('{}') escapes: any export of it counts as used", source);
    out.push_back({.imported = "*", .local = synthetic, .source = source});
    out.push_back({.imported = "default", .local = synthetic, .source = source});
  };
  if (holder == kNoNode) return unbound();
  const Kind holder_kind = tree.node(holder).kind;
  const Field field = tree.node(value.node).field;

  if (holder_kind == Kind::ExpressionStatement && !value.member) return;  // loaded for its effects only

  std::uint32_t target = kNoNode;
  if (holder_kind == Kind::VariableDeclarator && field == Field::Init) target = tree.child(holder, Field::Id);
  if (holder_kind == Kind::AssignmentExpression && field == Field::Right) {
    target = tree.child(holder, Field::Left);
    if (target != kNoNode && tree.node(target).kind != Kind::Identifier) target = kNoNode;
  }
  if (target == kNoNode) return unbound();

  switch (tree.node(target).kind) {
    case Kind::Identifier: {
      std::string local(tree.text_of(target));
      if (!value.member) namespaces.push_back(local);
      out.push_back({.imported = value.member ? *value.member : "*", .local = std::move(local), .source = source});
      return;
    }
    case Kind::ObjectPattern:
      if (value.member) break;
      if (!destructure(tree, target, source, out)) unbound();
      return;
    default:
      break;
  }
  // An array pattern, or a pattern over a member: the bindings hold (parts of) that member.
  if (!value.member) return unbound();
  for (const std::uint32_t b : pattern_bindings(tree, target)) {
    out.push_back({.imported = *value.member, .local = std::string(tree.text_of(b)), .source = source});
  }
}

// The string literal an import-equals declaration requires, or kNoNode. The parser reads
// `export import x = require("m")` as an alias of the name `require` followed by the statement
// `("m")`, which stands for the same.
std::uint32_t import_equals_literal(const SyntaxTree& tree, std::uint32_t declaration) {
  const std::uint32_t reference = tree.child(declaration, Field::ModuleReference);
  if (reference == kNoNode) return kNoNode;
  if (tree.node(reference).kind == Kind::TSExternalModuleReference) {
    const std::uint32_t literal = tree.child(reference, Field::Expression);
    return literal != kNoNode && tree.node(literal).kind == Kind::StringLiteral ? literal : kNoNode;
  }
  const std::uint32_t holder = tree.parent(declaration);
  if (!is_identifier_named(tree, reference, "require") || holder == kNoNode ||
      tree.node(holder).kind != Kind::ExportNamedDeclaration) {
    return kNoNode;
  }
  const std::uint32_t next = tree.next_sibling(holder);
  if (next == kNoNode || tree.node(next).kind != Kind::ExpressionStatement) return kNoNode;
  const std::uint32_t parenthesized = tree.child(next, Field::Expression);
  if (parenthesized == kNoNode || tree.node(parenthesized).kind != Kind::ParenthesizedExpression) return kNoNode;
  const std::uint32_t literal = tree.child(parenthesized, Field::Expression);
  return literal != kNoNode && tree.node(literal).kind == Kind::StringLiteral ? literal : kNoNode;
}

// `import x = require("m")`, possibly exported.
void add_import_equals(const SyntaxTree& tree, std::uint32_t declaration, std::vector<ImportRecord>& out,
                       std::vector<std::string>& namespaces) {
  const std::uint32_t id = tree.child(declaration, Field::Id);
  const std::uint32_t literal = import_equals_literal(tree, declaration);
  if (id == kNoNode || literal == kNoNode) return;
  std::string local(tree.text_of(id));
  namespaces.push_back(local);
  out.push_back({.imported = "*", .local = std::move(local), .source = string_literal_value(tree.text_of(literal))});
}

// Whether some reference to a name in `names` uses the value itself rather than one of its members
// (`m()`, `new m()`, `f(m)`), for each name.
std::vector<bool> used_whole(const SyntaxTree& tree, const std::vector<std::string>& names) {
  std::vector<bool> whole(names.size(), false);
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    const syntax::Node& node = tree.node(i);
    if (node.kind != Kind::Identifier || node.role != Role::Reference) continue;
    const std::string_view text = tree.text_of(i);
    const auto found = std::ranges::find(names, text);
    if (found == names.end()) continue;
    const auto k = static_cast<std::size_t>(found - names.begin());
    if (whole[k]) continue;
    const std::uint32_t parent = tree.parent(i);
    if (parent == kNoNode) continue;
    const Kind kind = tree.node(parent).kind;
    const bool member = ((kind == Kind::StaticMemberExpression || kind == Kind::ComputedMemberExpression) &&
                         node.field == Field::Object && member_name(tree, parent)) ||
                        (kind == Kind::TSQualifiedName && node.field == Field::Left);
    if (!member) whole[k] = true;
  }
  return whole;
}

// --- exports ------------------------------------------------------------------------------

enum class TargetKind { None, Whole, Named };

struct Target {
  TargetKind kind = TargetKind::None;
  std::string name;  // for Named
};

// What an assignment's left side exports: `module.exports`, `module.exports.a`, `exports.a`
// (and the bracketed forms with a string key).
// `alias` is the name that module.exports is assigned from (`module.exports = api`), whose members
// `api.a = ...` are exported as well.
Target assignment_target(const SyntaxTree& tree, std::uint32_t left, std::string_view alias) {
  left = unwrap(tree, left);
  if (left == kNoNode) return {};
  const Kind kind = tree.node(left).kind;
  if (kind != Kind::StaticMemberExpression && kind != Kind::ComputedMemberExpression) return {};
  const std::uint32_t object = unwrap(tree, tree.child(left, Field::Object));
  const std::optional<std::string> name = member_name(tree, left);
  if (!name || object == kNoNode) return {};
  if (is_identifier_named(tree, object, "module") && *name == "exports") return {TargetKind::Whole, {}};
  if (is_identifier_named(tree, object, "exports")) return {TargetKind::Named, *name};
  if (!alias.empty() && is_identifier_named(tree, object, alias)) return {TargetKind::Named, *name};
  const Kind object_kind = tree.node(object).kind;
  if ((object_kind == Kind::StaticMemberExpression || object_kind == Kind::ComputedMemberExpression) &&
      is_identifier_named(tree, unwrap(tree, tree.child(object, Field::Object)), "module") &&
      member_name(tree, object) == "exports") {
    return {TargetKind::Named, *name};
  }
  return {};
}

// The targets of a statement `t1 = t2 = ... = value` (CommonJS targets only), and its value.
struct Assignment {
  std::vector<Target> targets;
  std::vector<std::uint32_t> lefts;  // the assigned member expressions
  std::uint32_t value = kNoNode;
};

Assignment commonjs_assignment(const SyntaxTree& tree, std::uint32_t statement, std::string_view alias = {}) {
  Assignment result;
  if (tree.node(statement).kind == Kind::TSExportAssignment) {
    result.targets.push_back({TargetKind::Whole, {}});
    result.value = unwrap(tree, tree.child(statement, Field::Expression));
    return result;
  }
  if (tree.node(statement).kind != Kind::ExpressionStatement) return result;
  std::uint32_t node = unwrap(tree, tree.child(statement, Field::Expression));
  while (node != kNoNode && tree.node(node).kind == Kind::AssignmentExpression) {
    const std::uint32_t left = tree.child(node, Field::Left);
    if (is_identifier_named(tree, left, "exports")) {
      // `exports = module.exports = value` rebinds the shorthand; only module.exports exports.
      node = unwrap(tree, tree.child(node, Field::Right));
      continue;
    }
    const Target target = assignment_target(tree, left, alias);
    if (target.kind == TargetKind::None) break;
    result.targets.push_back(target);
    result.lefts.push_back(left);
    node = unwrap(tree, tree.child(node, Field::Right));
  }
  if (!result.targets.empty()) result.value = node;
  return result;
}

// A value that passes on another module: `require("m")` (member none) or `require("m").a`.
struct Passed {
  std::string source;
  std::optional<std::string> member;
};

std::optional<Passed> passed_module(const SyntaxTree& tree, std::uint32_t value) {
  value = unwrap(tree, value);
  if (value == kNoNode) return std::nullopt;
  if (is_require_call(tree, value)) return Passed{require_source(tree, value), std::nullopt};
  const Kind kind = tree.node(value).kind;
  if (kind != Kind::StaticMemberExpression && kind != Kind::ComputedMemberExpression) return std::nullopt;
  const std::uint32_t object = unwrap(tree, tree.child(value, Field::Object));
  if (object == kNoNode || !is_require_call(tree, object)) return std::nullopt;
  std::optional<std::string> member = member_name(tree, value);
  if (!member) return std::nullopt;
  return Passed{require_source(tree, object), std::move(member)};
}

void push_unique(std::vector<ExportRecord>& out, ExportRecord record) {
  if (std::ranges::find(out, record) == out.end()) out.push_back(std::move(record));
}

// One named export `name` whose value is `value`.
void add_named(const SyntaxTree& tree, const std::string& name, std::uint32_t value, std::vector<ExportRecord>& out) {
  value = unwrap(tree, value);
  if (const std::optional<Passed> passed = passed_module(tree, value)) {
    push_unique(out, {.exported = name, .local = passed->member ? *passed->member : "*", .source = passed->source});
    return;
  }
  if (value != kNoNode && tree.node(value).kind == Kind::Identifier) {
    push_unique(out, {.exported = name, .local = std::string(tree.text_of(value))});
    return;
  }
  push_unique(out, {.exported = name});
}

// The key of a non-computed (or literal-keyed) object property, or none.
std::optional<std::string> property_key(const SyntaxTree& tree, std::uint32_t property) {
  std::uint32_t key = tree.child(property, Field::Key);
  if (key == kNoNode) key = tree.child(property, Field::Value);  // shorthand `{ a }`
  if (key == kNoNode) return std::nullopt;
  const Kind key_kind = tree.node(key).kind;
  if ((tree.node(property).flags & syntax::flags::kComputed) != 0 && key_kind != Kind::StringLiteral &&
      key_kind != Kind::NumericLiteral) {
    return std::nullopt;
  }
  if (key_kind != Kind::Identifier && key_kind != Kind::StringLiteral && key_kind != Kind::NumericLiteral) {
    return std::nullopt;
  }
  return name_of(tree, key);
}

void add_object_members(const SyntaxTree& tree, std::uint32_t value, std::vector<ExportRecord>& out);

void add_whole(const SyntaxTree& tree, std::uint32_t value, std::vector<ExportRecord>& out) {
  value = unwrap(tree, value);
  if (value != kNoNode && tree.node(value).kind == Kind::Identifier) {
    // As `export { api as default }`.
    push_unique(out, {.exported = "default", .local = std::string(tree.text_of(value))});
    return;
  }
  push_unique(out, {.exported = "default"});
  if (value == kNoNode) return;
  if (const std::optional<Passed> passed = passed_module(tree, value)) {
    if (passed->member) {
      push_unique(out, {.exported = "default", .local = *passed->member, .source = passed->source});
    } else {
      // module.exports = require("m"): everything of "m", its module value included.
      push_unique(out, {.exported = "*", .source = passed->source});
      push_unique(out, {.exported = "default", .local = "default", .source = passed->source});
    }
    return;
  }
  add_object_members(tree, value, out);
}

// The properties of the object literal `value` as named exports; a spread of a required module
// re-exports all of it.
void add_object_members(const SyntaxTree& tree, std::uint32_t value, std::vector<ExportRecord>& out) {
  if (value == kNoNode || tree.node(value).kind != Kind::ObjectExpression) return;
  for (std::uint32_t part = tree.first_child(value); part != kNoNode; part = tree.next_sibling(part)) {
    const Kind kind = tree.node(part).kind;
    if (kind == Kind::SpreadElement) {
      const std::optional<Passed> passed = passed_module(tree, tree.child(part, Field::Argument));
      if (passed && !passed->member) {
        push_unique(out, {.exported = "*", .source = passed->source});
      } else {
        log::debug(kAnalyzerLogTarget, "A spread in module.exports whose members are not known: {}",
                   tree.text_of(part));
      }
      continue;
    }
    if (kind != Kind::Property) continue;
    const std::optional<std::string> key = property_key(tree, part);
    if (!key) continue;
    add_named(tree, *key, tree.child(part, Field::Value), out);
  }
}

// The top-level declarator `alias = { ... }` that `statement` holds, or kNoNode.
std::uint32_t alias_object(const SyntaxTree& tree, std::uint32_t statement, std::string_view alias) {
  if (alias.empty() || tree.node(statement).kind != Kind::VariableDeclaration) return kNoNode;
  for (std::uint32_t d = tree.first_child(statement); d != kNoNode; d = tree.next_sibling(d)) {
    if (tree.node(d).kind != Kind::VariableDeclarator || !is_identifier_named(tree, tree.child(d, Field::Id), alias)) {
      continue;
    }
    const std::uint32_t init = unwrap(tree, tree.child(d, Field::Init));
    if (init != kNoNode && tree.node(init).kind == Kind::ObjectExpression) return init;
  }
  return kNoNode;
}

// The names of the properties of the object literal `object` that the change touches.
void touched_properties(const SyntaxTree& tree, std::uint32_t object, std::uint32_t offset, std::uint32_t line_start,
                        std::uint32_t line_end, bool whole_line, std::vector<std::string>& names) {
  for (std::uint32_t part = tree.first_child(object); part != kNoNode; part = tree.next_sibling(part)) {
    if (tree.node(part).kind != Kind::Property) continue;
    const syntax::Node& node = tree.node(part);
    const bool touched =
        whole_line ? node.start <= line_end && node.end >= line_start : node.start <= offset && offset <= node.end;
    if (!touched) continue;
    std::optional<std::string> key = property_key(tree, part);
    if (key && std::ranges::find(names, *key) == names.end()) names.push_back(std::move(*key));
  }
}

// The statements that export at the level of the module: `top` itself, or for a top-level `if`
// (`if (production) module.exports = require("./a"); else ...`) the statements of its branches.
std::vector<std::uint32_t> export_statements(const SyntaxTree& tree, std::uint32_t top) {
  std::vector<std::uint32_t> found;
  std::vector<std::uint32_t> pending{top};
  while (!pending.empty()) {
    const std::uint32_t statement = pending.back();
    pending.pop_back();
    if (statement == kNoNode) continue;
    const Kind kind = tree.node(statement).kind;
    if (kind == Kind::IfStatement) {
      pending.push_back(tree.child(statement, Field::Alternate));
      pending.push_back(tree.child(statement, Field::Consequent));
    } else if (kind == Kind::BlockStatement && statement != top) {
      std::vector<std::uint32_t> inner;
      for (std::uint32_t c = tree.first_child(statement); c != kNoNode; c = tree.next_sibling(c)) inner.push_back(c);
      pending.insert(pending.end(), inner.rbegin(), inner.rend());
    } else {
      found.push_back(statement);
    }
  }
  return found;
}

// commonjs_export_names for one statement of export_statements.
std::optional<std::vector<std::string>> statement_export_names(const SyntaxTree& tree, std::uint32_t statement,
                                                               std::string_view alias, std::uint32_t offset,
                                                               std::uint32_t line_start, std::uint32_t line_end,
                                                               bool whole_line);

}  // namespace

std::vector<std::uint32_t> commonjs_binding_sources(const SyntaxTree& tree) {
  std::vector<std::uint32_t> offsets;
  const std::vector<syntax::Node>& nodes = tree.nodes();
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    std::uint32_t literal = kNoNode;
    if (nodes[i].kind == Kind::TSImportEqualsDeclaration) {
      literal = import_equals_literal(tree, i);
    } else if (nodes[i].kind == Kind::CallExpression && is_require_call(tree, i)) {
      const RequireValue value = require_value(tree, i);
      const std::uint32_t holder = tree.parent(value.node);
      const bool effects_only =
          holder != kNoNode && tree.node(holder).kind == Kind::ExpressionStatement && !value.member;
      if (!effects_only) literal = tree.child(i, Field::Arguments);
    }
    if (literal != kNoNode) offsets.push_back(nodes[literal].start);
  }
  return offsets;
}

std::string module_exports_alias(const SyntaxTree& tree) {
  if (tree.size() == 0) return {};
  for (std::uint32_t top = tree.first_child(SyntaxTree::root()); top != kNoNode; top = tree.next_sibling(top)) {
    for (const std::uint32_t statement : export_statements(tree, top)) {
      const Assignment assignment = commonjs_assignment(tree, statement);
      if (assignment.value == kNoNode || tree.node(assignment.value).kind != Kind::Identifier) continue;
      if (std::ranges::any_of(assignment.targets, [](const Target& t) { return t.kind == TargetKind::Whole; })) {
        return std::string(tree.text_of(assignment.value));
      }
    }
  }
  return {};
}

std::vector<std::uint32_t> require_calls(const SyntaxTree& tree) {
  std::vector<std::uint32_t> calls;
  const std::vector<syntax::Node>& nodes = tree.nodes();
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    if (nodes[i].kind == Kind::CallExpression && is_require_call(tree, i)) calls.push_back(i);
  }
  return calls;
}

std::optional<std::size_t> synthetic_require_ordinal(std::string_view local) {
  if (!local.starts_with(kRequireLocalPrefix)) return std::nullopt;
  local.remove_prefix(kRequireLocalPrefix.size());
  std::size_t ordinal = 0;
  const auto [end, error] = std::from_chars(local.data(), local.data() + local.size(), ordinal);
  if (error != std::errc() || end != local.data() + local.size() || local.empty()) return std::nullopt;
  return ordinal;
}

void add_commonjs_imports(const SyntaxTree& tree, std::vector<ImportRecord>& out) {
  if (tree.size() == 0) return;
  std::vector<std::string> namespaces;  // locals bound to a whole module
  std::size_t ordinal = 0;
  const std::vector<syntax::Node>& nodes = tree.nodes();
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    if (nodes[i].kind == Kind::TSImportEqualsDeclaration) {
      add_import_equals(tree, i, out, namespaces);
    } else if (nodes[i].kind == Kind::CallExpression && is_require_call(tree, i)) {
      add_require(tree, i, ordinal++, out, namespaces);
    } else if (nodes[i].kind == Kind::CallExpression) {
      const std::uint32_t callee = tree.child(i, Field::Callee);
      if (callee != kNoNode && tree.node(callee).role == Role::Reference &&
          is_identifier_named(tree, callee, "require")) {
        log::debug(kAnalyzerLogTarget, "Skipping require with a specifier that is not a string literal: {}",
                   tree.text_of(i));
      }
    }
  }
  if (namespaces.empty()) return;
  // A binding used as a whole value (`m()`, `new m()`) uses the module's own value, its default.
  // By name, as the references are found: two bindings of one name in different functions count
  // together.
  std::ranges::sort(namespaces);
  namespaces.erase(std::unique(namespaces.begin(), namespaces.end()), namespaces.end());
  const std::vector<bool> whole = used_whole(tree, namespaces);
  const std::size_t end = out.size();
  for (std::size_t k = 0; k < namespaces.size(); ++k) {
    if (!whole[k]) continue;
    for (std::size_t r = 0; r < end; ++r) {
      if (out[r].imported != "*" || out[r].local != namespaces[k]) continue;
      ImportRecord record{.imported = "default", .local = out[r].local, .source = out[r].source};
      if (std::ranges::find(out, record) == out.end()) out.push_back(std::move(record));
    }
  }
}

void add_commonjs_exports(const SyntaxTree& tree, std::vector<ExportRecord>& out) {
  if (tree.size() == 0) return;
  const std::string alias = module_exports_alias(tree);
  for (std::uint32_t top = tree.first_child(SyntaxTree::root()); top != kNoNode; top = tree.next_sibling(top)) {
    for (const std::uint32_t statement : export_statements(tree, top)) {
      // `export import x = require("m")` passes the namespace of "m" on as x.
      if (const std::uint32_t inner = tree.child(statement, Field::Declaration);
          tree.node(statement).kind == Kind::ExportNamedDeclaration && inner != kNoNode &&
          tree.node(inner).kind == Kind::TSImportEqualsDeclaration) {
        const std::uint32_t id = tree.child(inner, Field::Id);
        const std::uint32_t literal = import_equals_literal(tree, inner);
        if (id != kNoNode && literal != kNoNode) {
          push_unique(out, {.exported = std::string(tree.text_of(id)), .local = "*",
                            .source = string_literal_value(tree.text_of(literal))});
        }
      }
      add_object_members(tree, alias_object(tree, statement, alias), out);
      const Assignment assignment = commonjs_assignment(tree, statement, alias);
      for (const Target& target : assignment.targets) {
        if (target.kind == TargetKind::Whole) {
          add_whole(tree, assignment.value, out);
        } else {
          add_named(tree, target.name, assignment.value, out);
          // What an ES default import of the module receives holds this member too.
          push_unique(out, {.exported = "default"});
        }
      }
    }
  }
  // One record for the module value: `module.exports = api` names it, and says it all.
  const bool named_default = std::ranges::any_of(
      out, [](const ExportRecord& r) { return r.exported == "default" && r.local && !r.source; });
  if (named_default) {
    std::erase_if(out, [](const ExportRecord& r) { return r.exported == "default" && !r.local && !r.source; });
  }
}

std::optional<std::vector<std::string>> commonjs_export_names(const SyntaxTree& tree, std::uint32_t statement,
                                                              std::string_view alias, std::uint32_t offset,
                                                              std::uint32_t line_start, std::uint32_t line_end,
                                                              bool whole_line) {
  if (tree.node(statement).kind != Kind::IfStatement) {
    return statement_export_names(tree, statement, alias, offset, line_start, line_end, whole_line);
  }
  std::optional<std::vector<std::string>> names;
  for (const std::uint32_t inner : export_statements(tree, statement)) {
    const syntax::Node& node = tree.node(inner);
    const bool touched =
        whole_line ? node.start <= line_end && node.end >= line_start : node.start <= offset && offset <= node.end;
    if (!touched) continue;
    std::optional<std::vector<std::string>> more =
        statement_export_names(tree, inner, alias, offset, line_start, line_end, whole_line);
    if (!more) continue;
    if (!names) names.emplace();
    for (std::string& name : *more) {
      if (std::ranges::find(*names, name) == names->end()) names->push_back(std::move(name));
    }
  }
  return names;
}

namespace {

std::optional<std::vector<std::string>> statement_export_names(const SyntaxTree& tree, std::uint32_t statement,
                                                               std::string_view alias, std::uint32_t offset,
                                                               std::uint32_t line_start, std::uint32_t line_end,
                                                               bool whole_line) {
  if (const std::uint32_t object = alias_object(tree, statement, alias); object != kNoNode) {
    const syntax::Node& node = tree.node(object);
    const bool inside =
        whole_line ? node.start <= line_end && node.end >= line_start : node.start <= offset && offset <= node.end;
    if (!inside) return std::nullopt;
    std::vector<std::string> names{std::string(alias)};
    touched_properties(tree, object, offset, line_start, line_end, whole_line, names);
    names.emplace_back("default");
    return names;
  }
  const Assignment assignment = commonjs_assignment(tree, statement, alias);
  if (assignment.targets.empty()) return std::nullopt;
  std::vector<std::string> names;
  // A reference in an assigned target (`api` of `api.a = ...`) writes a member; it uses nothing.
  const bool in_target = std::ranges::any_of(assignment.lefts, [&](std::uint32_t left) {
    return tree.node(left).start <= offset && offset < tree.node(left).end;
  });
  if (!whole_line && in_target) return names;
  const auto add = [&](std::string name) {
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  };
  for (const Target& target : assignment.targets) {
    if (target.kind == TargetKind::Named) {
      add(target.name);
      continue;
    }
    const std::uint32_t value = assignment.value;
    if (value == kNoNode || tree.node(value).kind != Kind::ObjectExpression) continue;
    touched_properties(tree, value, offset, line_start, line_end, whole_line, names);
  }
  add("default");
  return names;
}

}  // namespace

std::vector<std::uint32_t> pattern_bindings(const SyntaxTree& tree, std::uint32_t pattern) {
  std::vector<std::uint32_t> found;
  std::vector<std::uint32_t> pending{pattern};
  while (!pending.empty()) {
    const std::uint32_t node = pending.back();
    pending.pop_back();
    if (node == kNoNode) continue;
    std::vector<std::uint32_t> parts;
    switch (tree.node(node).kind) {
      case Kind::Identifier:
        if (tree.node(node).role == Role::Binding) found.push_back(node);
        continue;
      case Kind::ObjectPattern:
      case Kind::ArrayPattern:
        for (std::uint32_t c = tree.first_child(node); c != kNoNode; c = tree.next_sibling(c)) {
          if (tree.node(c).field != Field::TypeAnnotation) parts.push_back(c);
        }
        break;
      case Kind::Property: parts.push_back(tree.child(node, Field::Value)); break;
      case Kind::RestElement: parts.push_back(tree.child(node, Field::Argument)); break;
      case Kind::AssignmentPattern: parts.push_back(tree.child(node, Field::Left)); break;
      default: continue;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
  }
  std::ranges::sort(found);
  return found;
}

}  // namespace talvek::semantic

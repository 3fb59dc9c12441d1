// Member and qualified-name finders, and the uses of a namespace value.
#include "semantic/queries.hpp"

#include <algorithm>

#include "semantic/index.hpp"

namespace talvek::semantic {

namespace {

using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;

// Nodes of `kind` whose `left` child is the Identifier `ns` and whose `right` child is named
// `member`.
std::vector<std::uint32_t> pairs_named(const syntax::SyntaxTree& tree, Kind kind, Field left,
                                       Field right, std::string_view ns, std::string_view member) {
  std::vector<std::uint32_t> found;
  const auto size = tree.size();
  for (std::uint32_t i = 0; i < size; ++i) {
    if (tree.node(i).kind != kind) continue;
    const std::uint32_t object = tree.child(i, left);
    if (object == kNoNode || tree.node(object).kind != Kind::Identifier || tree.text_of(object) != ns) continue;
    const std::uint32_t name = tree.child(i, right);
    if (name == kNoNode || tree.node(name).kind != Kind::Identifier || tree.text_of(name) != member) continue;
    found.push_back(i);
  }
  return found;
}

}  // namespace

std::vector<std::uint32_t> member_accesses(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member) {
  return pairs_named(tree, Kind::StaticMemberExpression, Field::Object, Field::Property, ns, member);
}

std::vector<std::uint32_t> qualified_names(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member) {
  return pairs_named(tree, Kind::TSQualifiedName, Field::Left, Field::Right, ns, member);
}

namespace {

// Aliases (`const other = ns`) are followed this deep; past it the alias is an escape.
constexpr int kAliasDepth = 8;

// The name a member key or an exported name stands for: an identifier's text, a string
// literal's value, a number's text.
std::string key_text(const syntax::SyntaxTree& tree, std::uint32_t node) {
  if (tree.node(node).kind == Kind::StringLiteral) return string_literal_value(tree.text_of(node));
  return std::string(tree.text_of(node));
}

std::uint32_t symbol_declared_at(const syntax::SyntaxTree& tree, const SemanticModel& model, std::uint32_t binding) {
  for (const std::uint32_t symbol : model.symbols_named(tree.text_of(binding))) {
    const auto declarations = model.declarations_of(symbol);
    if (std::ranges::find(declarations, binding) != declarations.end()) return symbol;
  }
  return kNoSymbol;
}

class NamespaceUseCollector {
 public:
  NamespaceUseCollector(const syntax::SyntaxTree& tree, const SemanticModel& model, std::string_view member,
                        NamespaceUses& out)
      : tree_(tree), model_(model), member_(member), out_(out) {}

  // Every use of the binding `symbol`: each reference Identifier of its name inside its scope
  // that the model does not bind to another symbol (a name the model left unbound counts, so
  // that a gap of the model cannot hide a use).
  void symbol_uses(std::uint32_t symbol, int depth) {
    const Symbol& bound = model_.symbols()[symbol];
    std::vector<std::uint32_t> elsewhere;  // references of other symbols of the same name
    for (const std::uint32_t other : model_.symbols_named(bound.name)) {
      if (other == symbol) continue;
      for (const std::uint32_t reference : model_.references_of(other)) {
        elsewhere.push_back(model_.references()[reference].node);
      }
    }
    std::ranges::sort(elsewhere);
    const std::uint32_t scope_node = model_.scopes()[bound.scope].node;
    name_uses(bound.name, scope_node, tree_.node(scope_node).subtree_end, elsewhere, depth);
  }

  // Every reference Identifier called `name` in nodes [from, to) that is not in `elsewhere`.
  void name_uses(std::string_view name, std::uint32_t from, std::uint32_t to,
                 const std::vector<std::uint32_t>& elsewhere, int depth) {
    for (std::uint32_t i = from; i < to; ++i) {
      const syntax::Node& node = tree_.node(i);
      if ((node.kind == Kind::Identifier || node.kind == Kind::JSXIdentifier) && node.role == syntax::Role::Reference &&
          tree_.text_of(i) == name && !std::ranges::binary_search(elsewhere, i)) {
        value_use(i, depth);
      }
    }
  }

  // `node` evaluates to the namespace; what its parent does with it.
  void value_use(std::uint32_t node, int depth) {
    const std::uint32_t parent = tree_.parent(node);
    if (parent == kNoNode) return escape(node);
    const Field field = tree_.node(node).field;
    switch (tree_.node(parent).kind) {
      case Kind::StaticMemberExpression:
      case Kind::JSXMemberExpression:
        if (field != Field::Object) break;
        return named_member(parent, tree_.child(parent, Field::Property));
      case Kind::TSQualifiedName:
        if (field != Field::Left) break;
        return named_member(parent, tree_.child(parent, Field::Right));
      case Kind::ComputedMemberExpression: {
        if (field != Field::Object) break;
        const std::uint32_t key = tree_.child(parent, Field::Property);
        if (key == kNoNode || tree_.node(key).kind != Kind::StringLiteral) return escape(node);
        if (string_literal_value(tree_.text_of(key)) == member_) out_.members.push_back(parent);
        return;
      }
      case Kind::VariableDeclarator: {
        if (field != Field::Init) break;
        const std::uint32_t id = tree_.child(parent, Field::Id);
        if (id != kNoNode && tree_.node(id).kind == Kind::ObjectPattern) return pattern(id);
        if (id != kNoNode && tree_.node(id).kind == Kind::Identifier && depth < kAliasDepth) {
          const std::uint32_t alias = symbol_declared_at(tree_, model_, id);
          if (alias != kNoSymbol) return symbol_uses(alias, depth + 1);
        }
        return escape(node);
      }
      case Kind::ExportSpecifier: {
        if (field != Field::Local) break;
        const std::uint32_t exported = tree_.child(parent, Field::Exported);
        out_.reexports.push_back(key_text(tree_, exported == kNoNode ? node : exported));
        return;
      }
      default:
        break;
    }
    escape(node);
  }

  // The namespace taken apart by the ObjectPattern `node`.
  void pattern(std::uint32_t node) {
    for (std::uint32_t part = tree_.first_child(node); part != kNoNode; part = tree_.next_sibling(part)) {
      if (tree_.node(part).kind != Kind::Property) {
        escape(part);  // `...rest` keeps every other member
        continue;
      }
      const std::uint32_t value = tree_.child(part, Field::Value);
      std::uint32_t key = tree_.child(part, Field::Key);
      if (key == kNoNode && value != kNoNode) {  // `{ a }`, `{ a = 1 }`
        key = tree_.node(value).kind == Kind::AssignmentPattern ? tree_.child(value, Field::Left) : value;
      }
      if (key == kNoNode) {
        escape(part);
        continue;
      }
      const Kind key_kind = tree_.node(key).kind;
      const bool literal_key = key_kind == Kind::StringLiteral || key_kind == Kind::NumericLiteral;
      if ((tree_.node(part).flags & syntax::flags::kComputed) != 0 && !literal_key) {
        escape(part);
        continue;
      }
      if (key_text(tree_, key) != member_ || value == kNoNode) continue;
      const std::uint32_t end = tree_.node(value).subtree_end;
      for (std::uint32_t i = value; i < end; ++i) {
        const syntax::Node& bound = tree_.node(i);
        if (bound.kind == Kind::Identifier && bound.role == syntax::Role::Binding) out_.bindings.push_back(i);
      }
    }
  }

  // The value of the dynamic import `node`.
  void dynamic_import(std::uint32_t node) {
    std::uint32_t value = node;
    bool awaited = false;
    for (;;) {
      const std::uint32_t parent = tree_.parent(value);
      if (parent == kNoNode) break;
      const Kind kind = tree_.node(parent).kind;
      if (kind != Kind::ParenthesizedExpression && kind != Kind::AwaitExpression) break;
      awaited = awaited || kind == Kind::AwaitExpression;
      value = parent;
    }
    const std::uint32_t parent = tree_.parent(value);
    if (parent == kNoNode) return escape(node);
    if (tree_.node(parent).kind == Kind::ExpressionStatement) return;  // loaded for its effects only
    if (awaited) return value_use(value, 0);
    // `import("m").then(callback)`: the callback's first parameter is the namespace.
    if (tree_.node(parent).kind != Kind::StaticMemberExpression || tree_.node(value).field != Field::Object) {
      return escape(node);
    }
    const std::uint32_t property = tree_.child(parent, Field::Property);
    const std::uint32_t call = tree_.parent(parent);
    if (property == kNoNode || tree_.text_of(property) != "then" || call == kNoNode ||
        tree_.node(call).kind != Kind::CallExpression || tree_.node(parent).field != Field::Callee) {
      return escape(node);
    }
    const std::uint32_t callback = tree_.child(call, Field::Arguments);
    if (callback == kNoNode) return;  // `.then()` passes nothing on
    const Kind callback_kind = tree_.node(callback).kind;
    if (callback_kind != Kind::ArrowFunctionExpression && callback_kind != Kind::FunctionExpression) {
      return escape(node);
    }
    const std::uint32_t parameter = tree_.child(callback, Field::Params);
    if (parameter == kNoNode) return;  // the callback ignores the namespace
    switch (tree_.node(parameter).kind) {
      case Kind::ObjectPattern:
        return pattern(parameter);
      case Kind::Identifier: {
        const std::uint32_t symbol = symbol_declared_at(tree_, model_, parameter);
        if (symbol != kNoSymbol) return symbol_uses(symbol, 0);
        return escape(node);
      }
      default:
        return escape(node);
    }
  }

 private:
  void named_member(std::uint32_t access, std::uint32_t name) {
    if (name != kNoNode && tree_.text_of(name) == member_) out_.members.push_back(access);
  }
  void escape(std::uint32_t node) { out_.escapes.push_back(node); }

  const syntax::SyntaxTree& tree_;
  const SemanticModel& model_;
  std::string_view member_;
  NamespaceUses& out_;
};

void sort_uses(NamespaceUses& uses) {
  for (std::vector<std::uint32_t>* nodes : {&uses.members, &uses.bindings, &uses.escapes}) {
    std::ranges::sort(*nodes);
    nodes->erase(std::unique(nodes->begin(), nodes->end()), nodes->end());
  }
}

}  // namespace

NamespaceUses namespace_binding_uses(const syntax::SyntaxTree& tree, const SemanticModel& model,
                                     std::string_view ns, std::string_view member) {
  NamespaceUses uses;
  NamespaceUseCollector collector(tree, model, member, uses);
  std::uint32_t binding = kNoSymbol;
  for (const std::uint32_t symbol : model.symbols_named(ns)) {
    const std::uint32_t scope = model.symbols()[symbol].scope;
    if (model.scopes()[scope].kind == ScopeKind::Module) {
      binding = symbol;
      break;
    }
  }
  if (binding != kNoSymbol) {
    collector.symbol_uses(binding, 0);
  } else {
    collector.name_uses(ns, 0, tree.size(), {}, 0);
  }
  sort_uses(uses);
  return uses;
}

NamespaceUses dynamic_import_uses(const syntax::SyntaxTree& tree, const SemanticModel& model,
                                  std::uint32_t import_node, std::string_view member) {
  NamespaceUses uses;
  NamespaceUseCollector(tree, model, member, uses).dynamic_import(import_node);
  sort_uses(uses);
  return uses;
}

}  // namespace talvek::semantic

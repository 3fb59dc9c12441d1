// Building the semantic model: one pre-order pass declares every binding in its scope (so
// hoisted and later declarations are known), a second pass resolves every reference by walking
// its scopes outward. Both passes keep the open scopes on an explicit stack; nothing recurses.
#include "semantic/model.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace talvek::semantic {

namespace {

using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;
using syntax::Node;
using syntax::Role;
using syntax::SyntaxTree;

// What declared a name; a symbol keeps the set of kinds that declared it, which decides whether
// a further declaration merges with it or conflicts (as TypeScript's symbol excludes do).
enum DeclKind : std::uint16_t {
  kVarDecl = 1 << 0,        // var, parameters, catch parameters
  kLetDecl = 1 << 1,        // let, const, using
  kFunctionDecl = 1 << 2,
  kClassDecl = 1 << 3,
  kInterfaceDecl = 1 << 4,
  kTypeAliasDecl = 1 << 5,
  kEnumDecl = 1 << 6,
  kValueNamespaceDecl = 1 << 7,  // a namespace with values in it
  kTypeNamespaceDecl = 1 << 8,   // a namespace of types only
  kTypeParameterDecl = 1 << 9,
  kImportDecl = 1 << 10,
  kOwnNameDecl = 1 << 11,       // the name of a function expression, inside it
  kOwnClassNameDecl = 1 << 12,  // the name of a class expression, inside it
};

// Own names give way to parameters and locals of the same name.
constexpr std::uint16_t kOwnNames = kOwnNameDecl | kOwnClassNameDecl;

std::uint8_t meaning_of(std::uint16_t kind) {
  switch (kind) {
    case kClassDecl:
    case kOwnClassNameDecl: return kValue | kType;
    case kInterfaceDecl:
    case kTypeAliasDecl:
    case kTypeParameterDecl: return kType;
    case kEnumDecl:
    case kImportDecl: return kAllMeanings;
    case kValueNamespaceDecl: return kValue | kNamespace;
    case kTypeNamespaceDecl: return kNamespace;
    default: return kValue;
  }
}

// The kinds a new declaration of `kind` cannot share a symbol with.
std::uint16_t excluded_by(std::uint16_t kind) {
  constexpr std::uint16_t values = kVarDecl | kLetDecl | kFunctionDecl | kClassDecl | kEnumDecl |
                                   kValueNamespaceDecl | kImportDecl;
  constexpr std::uint16_t types = kClassDecl | kInterfaceDecl | kTypeAliasDecl | kEnumDecl |
                                  kTypeParameterDecl | kImportDecl;
  switch (kind) {
    case kVarDecl: return values & ~kVarDecl;
    case kLetDecl: return values;
    case kFunctionDecl: return values & ~(kFunctionDecl | kValueNamespaceDecl | kClassDecl);
    case kClassDecl: return (values | types) & ~(kValueNamespaceDecl | kInterfaceDecl | kFunctionDecl);
    case kInterfaceDecl: return types & ~(kInterfaceDecl | kClassDecl);
    case kTypeAliasDecl: return types;
    case kEnumDecl: return (values | types) & ~(kEnumDecl | kValueNamespaceDecl);
    case kValueNamespaceDecl: return values & ~(kFunctionDecl | kClassDecl | kEnumDecl | kValueNamespaceDecl);
    case kTypeParameterDecl: return types & ~kTypeParameterDecl;
    case kImportDecl: return values | types | kTypeNamespaceDecl;
    default: return 0;
  }
}

bool is_function_like(Kind kind) {
  switch (kind) {
    case Kind::FunctionDeclaration:
    case Kind::FunctionExpression:
    case Kind::ArrowFunctionExpression:
    case Kind::TSDeclareFunction:
    case Kind::TSFunctionType:
    case Kind::TSConstructorType:
    case Kind::TSMethodSignature:
    case Kind::TSCallSignatureDeclaration:
    case Kind::TSConstructSignatureDeclaration:
    case Kind::TSIndexSignature: return true;
    default: return false;
  }
}

bool is_identifier(Kind kind) { return kind == Kind::Identifier || kind == Kind::JSXIdentifier; }

std::uint64_t hash_name(std::string_view name) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h ^ (h >> 29);
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return x;
}

// Names as small integers: an open-addressing table over the distinct names of bindings.
class NameTable {
 public:
  explicit NameTable(std::size_t expected) {
    std::size_t capacity = 64;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.assign(capacity, kEmpty);
  }
  std::uint32_t intern(std::string_view name) {
    const std::uint64_t h = hash_name(name);
    std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t id = slots_[i];
      if (id == kEmpty) {
        const auto fresh = static_cast<std::uint32_t>(names_.size());
        names_.push_back(name);
        hashes_.push_back(h);
        slots_[i] = fresh;
        if (names_.size() * 2 > slots_.size()) grow();
        return fresh;
      }
      if (hashes_[id] == h && names_[id] == name) return id;
    }
  }
  // kEmpty when no binding has this name.
  std::uint32_t find(std::string_view name) const {
    const std::uint64_t h = hash_name(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const std::uint32_t id = slots_[i];
      if (id == kEmpty) return kEmpty;
      if (hashes_[id] == h && names_[id] == name) return id;
    }
  }
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

 private:
  void grow() {
    std::vector<std::uint32_t> slots(slots_.size() * 2, kEmpty);
    const std::size_t mask = slots.size() - 1;
    for (std::uint32_t id = 0; id < names_.size(); ++id) {
      std::size_t i = hashes_[id] & mask;
      while (slots[i] != kEmpty) i = (i + 1) & mask;
      slots[i] = id;
    }
    slots_ = std::move(slots);
  }
  std::vector<std::uint32_t> slots_;
  std::vector<std::string_view> names_;
  std::vector<std::uint64_t> hashes_;
};

// (scope, name id) -> the first symbol of that name in that scope; further symbols of the name
// (other meanings) follow through a per-symbol link.
class BindingTable {
 public:
  explicit BindingTable(std::size_t expected) {
    std::size_t capacity = 64;
    while (capacity < expected * 2) capacity <<= 1;
    slots_.assign(capacity, Slot{});
  }
  std::uint32_t find(std::uint32_t scope, std::uint32_t name) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(scope, name) & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.head == kNoSymbol) return kNoSymbol;
      if (slot.scope == scope && slot.name == name) return slot.head;
    }
  }
  // Sets the head symbol of (scope, name).
  void set(std::uint32_t scope, std::uint32_t name, std::uint32_t head) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash(scope, name) & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.head == kNoSymbol) {
        slot = {scope, name, head};
        if (++used_ * 2 > slots_.size()) grow();
        return;
      }
      if (slot.scope == scope && slot.name == name) {
        slot.head = head;
        return;
      }
    }
  }

 private:
  struct Slot {
    std::uint32_t scope = 0;
    std::uint32_t name = 0;
    std::uint32_t head = kNoSymbol;
  };
  static std::uint64_t hash(std::uint32_t scope, std::uint32_t name) {
    return mix((static_cast<std::uint64_t>(scope) << 32) | name);
  }
  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{});
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.head == kNoSymbol) continue;
      std::size_t i = hash(slot.scope, slot.name) & mask;
      while (slots_[i].head != kNoSymbol) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace

class ModelBuilder {
 public:
  ModelBuilder(const SyntaxTree& tree, SemanticModel& model)
      : tree_(tree), nodes_(tree.nodes()), model_(model), names_(nodes_.size() / 16 + 16),
        bindings_(nodes_.size() / 16 + 16) {}

  void run() {
    if (nodes_.empty()) return;
    declare_all();
    resolve_all();
    index_references();
    index_declarations();
  }

 private:
  struct OpenScope {
    std::uint32_t scope;
    std::uint32_t end;  // node index where the scope closes
    bool active;        // false while waiting for the part of its node that it covers
  };

  // Per-symbol facts needed only while building.
  struct SymbolState {
    std::uint32_t name_id;
    std::uint32_t next;              // next symbol of the same name in the same scope
    std::uint16_t kinds;             // DeclKind bits
    bool exported;                   // an exported member of a namespace
    std::uint32_t first_body = kNoScope;  // namespaces: the first body scope
  };

  // --- the scope stack shared by both passes -------------------------------------------------

  std::uint32_t current_scope() const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
      if (it->active) return it->scope;
    }
    return 0;
  }

  // Closes scopes that end before node `i` and opens those that start at it. `create` is true in
  // the first pass (scopes are made) and false in the second (the same scopes are met again in
  // the same order).
  void enter(std::uint32_t i, bool create) {
    while (!stack_.empty() && stack_.back().end <= i) stack_.pop_back();
    const Node& node = nodes_[i];
    // A scope that opened at the parent and covers only this child.
    const std::uint32_t parent = tree_.parent(i);
    if (parent != kNoNode && !stack_.empty()) {
      OpenScope& top = stack_.back();
      if (!top.active && model_.scopes_[top.scope].node == parent) {
        const ScopeKind kind = model_.scopes_[top.scope].kind;
        if (kind == ScopeKind::Conditional && node.field == Field::TrueType) {
          top.active = true;
          top.end = node.subtree_end;
        } else if (kind == ScopeKind::Switch && node.field == Field::Cases) {
          top.active = true;
        }
      }
    }
    const auto kind = scope_kind(i);
    if (!kind) return;
    std::uint32_t id;
    if (create) {
      id = static_cast<std::uint32_t>(model_.scopes_.size());
      model_.scopes_.push_back({*kind, i, current_scope()});
      scope_namespace_.push_back(kNoSymbol);
      next_body_.push_back(kNoScope);
      exports_all_.push_back(false);
      if (*kind == ScopeKind::TsModule) open_namespace_body(id, i);
      scope_order_.push_back(id);
    } else {
      id = scope_order_[next_scope_++];
    }
    const bool delayed = *kind == ScopeKind::Conditional || *kind == ScopeKind::Switch;
    stack_.push_back({id, node.subtree_end, !delayed});
  }

  std::optional<ScopeKind> scope_kind(std::uint32_t i) const {
    const Node& node = nodes_[i];
    if (is_function_like(node.kind)) return ScopeKind::Function;
    switch (node.kind) {
      case Kind::ClassDeclaration:
      case Kind::ClassExpression: return ScopeKind::Class;
      case Kind::BlockStatement:
        // A function's body shares the scope of its parameters.
        if (node.field == Field::Body && tree_.parent(i) != kNoNode && is_function_like(nodes_[tree_.parent(i)].kind)) {
          return std::nullopt;
        }
        return ScopeKind::Block;
      case Kind::ForStatement:
      case Kind::ForInStatement:
      case Kind::ForOfStatement: return ScopeKind::For;
      case Kind::CatchClause: return ScopeKind::Catch;
      case Kind::SwitchStatement: return ScopeKind::Switch;
      case Kind::StaticBlock: return ScopeKind::StaticBlock;
      case Kind::TSModuleBlock: return ScopeKind::TsModule;
      case Kind::TSInterfaceDeclaration:
      case Kind::TSTypeAliasDeclaration:
        if (tree_.child(i, Field::TypeParameters) == kNoNode) return std::nullopt;
        return ScopeKind::TypeParameters;
      case Kind::TSMappedType: return ScopeKind::TypeParameters;
      case Kind::TSConditionalType: return ScopeKind::Conditional;
      case Kind::TSEnumBody: return ScopeKind::Enum;
      default: return std::nullopt;
    }
  }

  // --- pass 1: declarations -----------------------------------------------------------------

  void declare_all() {
    file_strict_ = is_strict_file();
    model_.scopes_.push_back({ScopeKind::Module, 0, kNoScope});
    scope_namespace_.push_back(kNoSymbol);
    next_body_.push_back(kNoScope);
    exports_all_.push_back(false);
    stack_.push_back({0, nodes_[0].subtree_end, true});
    const auto size = static_cast<std::uint32_t>(nodes_.size());
    for (std::uint32_t i = 1; i < size; ++i) {
      enter(i, true);
      const Node& node = nodes_[i];
      if (!is_identifier(node.kind)) continue;
      if (node.role == Role::Reference) {
        ++reference_count_;
      } else if (node.role == Role::Binding && node.kind == Kind::Identifier) {
        declare_binding(i);
      }
    }
    stack_.clear();
  }

  void declare_binding(std::uint32_t i) {
    const std::string_view name = tree_.text_of(i);
    if (name == "this") return;  // the `this` parameter of a function
    // Climb out of destructuring patterns to the declaration that owns the name.
    std::uint32_t child = i;
    std::uint32_t owner = tree_.parent(i);
    while (owner != kNoNode) {
      const Kind kind = nodes_[owner].kind;
      const bool pattern =
          kind == Kind::ObjectPattern || kind == Kind::ArrayPattern || kind == Kind::RestElement ||
          kind == Kind::TSParameterProperty ||
          (kind == Kind::AssignmentPattern && nodes_[child].field == Field::Left) ||
          (kind == Kind::Property && tree_.parent(owner) != kNoNode &&
           nodes_[tree_.parent(owner)].kind == Kind::ObjectPattern);
      if (!pattern) break;
      child = owner;
      owner = tree_.parent(owner);
    }
    if (owner == kNoNode) return;
    const Field field = nodes_[child].field;
    const std::uint32_t current = current_scope();
    const Node& decl = nodes_[owner];
    switch (decl.kind) {
      case Kind::VariableDeclarator: {
        const std::uint32_t statement = tree_.parent(owner);
        constexpr std::uint8_t kKeyword = 7;  // the low bits of a VariableDeclaration's flags
        const bool is_var = statement != kNoNode && (nodes_[statement].flags & kKeyword) == syntax::flags::kVar;
        if (is_var) {
          declare(i, target(function_scope(current)), kVarDecl, exported(statement));
        } else {
          declare(i, target(current), kLetDecl, exported(statement));
        }
        return;
      }
      case Kind::FunctionDeclaration:
      case Kind::TSDeclareFunction:
        if (field == Field::Id) {
          std::uint32_t scope = outside(current, owner);
          // Outside strict code a function declared in a block belongs to the enclosing function.
          if (!strict_at(scope)) scope = function_scope(scope);
          declare(i, target(scope), kFunctionDecl, exported(owner));
        } else {
          declare(i, current, kVarDecl, false);
        }
        return;
      case Kind::FunctionExpression:
        declare(i, current, field == Field::Id ? kOwnNameDecl : kVarDecl, false);
        return;
      case Kind::ClassDeclaration:
        declare(i, target(outside(current, owner)), kClassDecl, exported(owner));
        return;
      case Kind::ClassExpression:
        declare(i, current, kOwnClassNameDecl, false);
        return;
      case Kind::ImportSpecifier:
      case Kind::ImportDefaultSpecifier:
      case Kind::ImportNamespaceSpecifier:
      case Kind::TSImportEqualsDeclaration:
        declare(i, target(current), kImportDecl, exported(owner));
        return;
      case Kind::TSTypeParameter: {
        const std::uint32_t holder = tree_.parent(owner);
        if (holder != kNoNode && nodes_[holder].kind == Kind::TSInferType) {
          declare(i, infer_scope(holder), kTypeParameterDecl, false);
        } else {
          declare(i, current, kTypeParameterDecl, false);
        }
        return;
      }
      case Kind::TSMappedType:
        declare(i, current, kTypeParameterDecl, false);
        return;
      case Kind::TSTypeAliasDeclaration:
        declare(i, target(outside(current, owner)), kTypeAliasDecl, exported(owner));
        return;
      case Kind::TSInterfaceDeclaration:
        declare(i, target(outside(current, owner)), kInterfaceDecl, exported(owner));
        return;
      case Kind::TSEnumDeclaration:
        declare(i, target(current), kEnumDecl, exported(owner));
        return;
      case Kind::TSModuleDeclaration: {
        if ((decl.flags & syntax::flags::kGlobal) != 0) return;
        const std::uint32_t symbol =
            declare(i, target(current), instantiated(owner) ? kValueNamespaceDecl : kTypeNamespaceDecl,
                    exported(owner));
        pending_namespace_ = {owner, symbol, kNoScope};
        return;
      }
      case Kind::TSEnumMember:
      case Kind::TSNamespaceExportDeclaration: return;
      case Kind::TSQualifiedName: {
        // `namespace a.b.c { }` stands for `namespace a { export namespace b { export namespace
        // c { } } }`: `a` is declared where the namespace stands, `b` and `c` in bodies of `a`
        // and `b` that have no braces of their own.
        std::uint32_t root = owner;
        while (tree_.parent(root) != kNoNode && nodes_[tree_.parent(root)].kind == Kind::TSQualifiedName) {
          root = tree_.parent(root);
        }
        const std::uint32_t module = tree_.parent(root);
        if (module == kNoNode || nodes_[module].kind != Kind::TSModuleDeclaration || nodes_[root].field != Field::Id) return;
        if (i != first_identifier(root)) return;  // the inner names were declared with the first
        const DeclKind kind = instantiated(module) ? kValueNamespaceDecl : kTypeNamespaceDecl;
        std::uint32_t symbol = declare(i, target(current), kind, exported(module));
        std::uint32_t scope = current;
        const bool ambient = tree_.text_of(module).starts_with("declare") || exports_all_[current];
        for (std::uint32_t j = i + 1; j < nodes_[root].subtree_end; ++j) {
          if (nodes_[j].kind != Kind::Identifier) continue;
          const auto body = static_cast<std::uint32_t>(model_.scopes_.size());
          model_.scopes_.push_back({ScopeKind::TsModule, j, scope});
          scope_namespace_.push_back(kNoSymbol);
          next_body_.push_back(kNoScope);
          exports_all_.push_back(ambient);
          link_body(body, symbol);
          symbol = declare(j, body, kind, true);
          scope = body;
        }
        pending_namespace_ = {module, symbol, scope};
        return;
      }
      default:
        if (is_function_like(decl.kind) || decl.kind == Kind::CatchClause) {
          declare(i, current, kVarDecl, false);  // parameters
        } else {
          declare(i, current, kLetDecl, false);
        }
        return;
    }
  }

  std::uint32_t first_identifier(std::uint32_t root) const {
    for (std::uint32_t j = root; j < nodes_[root].subtree_end; ++j) {
      if (nodes_[j].kind == Kind::Identifier) return j;
    }
    return kNoNode;
  }

  // The scope a declaration stands in when the scopes opened by the declaration itself (a class's,
  // an interface's type parameters) are left out.
  std::uint32_t outside(std::uint32_t scope, std::uint32_t declaration) const {
    while (scope != kNoScope && model_.scopes_[scope].node == declaration) scope = model_.scopes_[scope].parent;
    return scope == kNoScope ? 0 : scope;
  }

  // Whether code in `scope` is strict: in a module, a class, or under a "use strict" directive.
  bool strict_at(std::uint32_t scope) const {
    for (; scope != kNoScope; scope = model_.scopes_[scope].parent) {
      const Scope& s = model_.scopes_[scope];
      switch (s.kind) {
        case ScopeKind::Module: return file_strict_;
        case ScopeKind::Class: return true;
        case ScopeKind::Function: {
          const std::uint32_t body = tree_.child(s.node, Field::Body);
          if (body != kNoNode && nodes_[body].kind == Kind::BlockStatement && has_use_strict(body)) return true;
          break;
        }
        case ScopeKind::Block:
        case ScopeKind::For:
        case ScopeKind::Catch:
        case ScopeKind::Switch:
        case ScopeKind::Conditional:
        case ScopeKind::TypeParameters:
        case ScopeKind::Enum: break;
        default: return true;  // namespaces, static blocks, declare global
      }
    }
    return file_strict_;
  }

  // Whether the directive prologue of a Program or function body holds "use strict".
  bool has_use_strict(std::uint32_t body) const {
    for (std::uint32_t statement = tree_.first_child(body); statement != kNoNode;
         statement = tree_.next_sibling(statement)) {
      if (nodes_[statement].kind != Kind::ExpressionStatement) return false;
      const std::uint32_t expression = tree_.first_child(statement);
      if (expression == kNoNode || nodes_[expression].kind != Kind::StringLiteral) return false;
      const std::string_view text = tree_.text_of(expression);
      if (text == "'use strict'" || text == "\"use strict\"") return true;
    }
    return false;
  }

  // A module (a file with imports or exports) or a script under "use strict".
  bool is_strict_file() const {
    for (std::uint32_t statement = tree_.first_child(0); statement != kNoNode;
         statement = tree_.next_sibling(statement)) {
      switch (nodes_[statement].kind) {
        case Kind::ImportDeclaration:
        case Kind::ExportNamedDeclaration:
        case Kind::ExportDefaultDeclaration:
        case Kind::ExportAllDeclaration:
        case Kind::TSExportAssignment: return true;
        case Kind::TSImportEqualsDeclaration:
          if (tree_.child(statement, Field::ModuleReference) != kNoNode &&
              nodes_[tree_.child(statement, Field::ModuleReference)].kind == Kind::TSExternalModuleReference) {
            return true;
          }
          break;
        default: break;
      }
    }
    return has_use_strict(0);
  }

  // The nearest scope that holds `var`s.
  std::uint32_t function_scope(std::uint32_t scope) const {
    while (true) {
      const Scope& s = model_.scopes_[scope];
      if (s.kind == ScopeKind::Function || s.kind == ScopeKind::Module || s.kind == ScopeKind::TsModule ||
          s.kind == ScopeKind::StaticBlock || s.parent == kNoScope) {
        return scope;
      }
      scope = s.parent;
    }
  }

  // Declarations directly inside `declare global { }` go to the Global scope.
  std::uint32_t target(std::uint32_t scope) {
    const Scope& s = model_.scopes_[scope];
    if (s.kind != ScopeKind::TsModule) return scope;
    const std::uint32_t module = tree_.parent(s.node);
    if (module == kNoNode || (nodes_[module].flags & syntax::flags::kGlobal) == 0) return scope;
    if (global_scope_ == kNoScope) {
      global_scope_ = static_cast<std::uint32_t>(model_.scopes_.size());
      model_.scopes_.push_back({ScopeKind::Global, module, kNoScope});
      scope_namespace_.push_back(kNoSymbol);
      next_body_.push_back(kNoScope);
      exports_all_.push_back(false);
      model_.scopes_[0].parent = global_scope_;
    }
    return global_scope_;
  }

  // The Conditional scope an `infer` belongs to: that of the nearest conditional type whose
  // `extends` part holds it.
  std::uint32_t infer_scope(std::uint32_t infer) const {
    std::uint32_t child = infer;
    for (std::uint32_t p = tree_.parent(infer); p != kNoNode; child = p, p = tree_.parent(p)) {
      if (nodes_[p].kind == Kind::TSConditionalType && nodes_[child].field == Field::ExtendsType) {
        for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
          if (model_.scopes_[it->scope].node == p) return it->scope;
        }
        break;
      }
    }
    return current_scope();
  }

  bool exported(std::uint32_t statement) const {
    const std::uint32_t parent = tree_.parent(statement);
    return parent != kNoNode && nodes_[parent].kind == Kind::ExportNamedDeclaration;
  }

  // Whether a namespace holds values (anything but types, type-only namespaces and imports).
  bool instantiated(std::uint32_t module) const {
    const std::uint32_t end = nodes_[module].subtree_end;
    std::uint32_t j = tree_.child(module, Field::Body);
    if (j == kNoNode) return false;
    // Visit the statements of this body and of nested namespace bodies.
    for (++j; j < end;) {
      const Node& n = nodes_[j];
      const bool in_body = tree_.parent(j) != kNoNode && nodes_[tree_.parent(j)].kind == Kind::TSModuleBlock;
      if (!in_body) {
        ++j;
        continue;
      }
      std::uint32_t statement = j;
      bool is_export = false;
      if (n.kind == Kind::ExpressionStatement) {
        // A namespace may stand as an expression statement.
        const std::uint32_t inner = tree_.child(j, Field::Expression);
        if (inner != kNoNode && nodes_[inner].kind == Kind::TSModuleDeclaration) statement = inner;
      } else if (n.kind == Kind::ExportNamedDeclaration) {
        is_export = true;
        statement = tree_.child(j, Field::Declaration);
        if (statement == kNoNode) return true;  // `export { a }`
      }
      switch (nodes_[statement].kind) {
        case Kind::TSInterfaceDeclaration:
        case Kind::TSTypeAliasDeclaration: j = n.subtree_end; break;
        case Kind::TSModuleDeclaration: ++j; break;  // look into the nested body
        case Kind::TSImportEqualsDeclaration:
          if (is_export) return true;
          j = n.subtree_end;
          break;
        case Kind::EmptyStatement: j = n.subtree_end; break;
        default: return true;
      }
    }
    return false;
  }

  // A namespace body: links it to the other bodies of its namespace, and notes whether all its
  // declarations are exported (the body of an ambient namespace).
  void open_namespace_body(std::uint32_t scope, std::uint32_t block) {
    const std::uint32_t module = tree_.parent(block);
    if (module == kNoNode) return;
    const bool named = pending_namespace_.module == module && pending_namespace_.symbol != kNoSymbol;
    if (named && pending_namespace_.outer != kNoScope) model_.scopes_[scope].parent = pending_namespace_.outer;
    const std::uint32_t outer = model_.scopes_[scope].parent;
    exports_all_[scope] = tree_.text_of(module).starts_with("declare") ||
                          (outer != kNoScope && model_.scopes_[outer].kind == ScopeKind::TsModule && exports_all_[outer]);
    if (named) link_body(scope, pending_namespace_.symbol);
  }

  // Makes `scope` one of the bodies of the namespace `symbol`.
  void link_body(std::uint32_t scope, std::uint32_t symbol) {
    scope_namespace_[scope] = symbol;
    if (state_[symbol].first_body != kNoScope || model_.scopes_[scope].kind != ScopeKind::TsModule ||
        nodes_[model_.scopes_[scope].node].kind != Kind::TSModuleBlock) {
      merged_namespaces_ = true;
    }
    next_body_[scope] = state_[symbol].first_body;
    state_[symbol].first_body = scope;
  }

  // Declares the Identifier `node` in `scope`; returns its symbol.
  std::uint32_t declare(std::uint32_t node, std::uint32_t scope, DeclKind kind, bool is_exported) {
    is_exported = is_exported || exports_all_[scope];
    const std::string_view name = tree_.text_of(node);
    const std::uint32_t name_id = names_.intern(name);
    const std::uint8_t meaning = meaning_of(kind);
    const std::uint32_t head = bindings_.find(scope, name_id);
    std::uint32_t previous = kNoSymbol;
    for (std::uint32_t s = head; s != kNoSymbol; previous = s, s = state_[s].next) {
      if ((model_.symbols_[s].meaning & meaning) == 0) continue;
      SymbolState& state = state_[s];
      if ((state.kinds & ~kOwnNames) == 0) {
        // A function or class expression's own name gives way to its parameters and locals.
        if (previous == kNoSymbol) {
          bindings_.set(scope, name_id, state.next);
        } else {
          state_[previous].next = state.next;
        }
        break;
      }
      if ((excluded_by(kind) & state.kinds) != 0) {
        // A conflicting declaration: references keep going to the first one.
        ++model_.error_count_;
        return new_symbol(node, scope, name_id, kind, is_exported, /*linked=*/false);
      }
      state.kinds |= kind;
      state.exported = state.exported || is_exported;
      model_.symbols_[s].meaning |= meaning;
      declarations_.push_back({node, s});
      return s;
    }
    // An exported member merges with the members of that name in the namespace's other bodies.
    const std::uint32_t ns = scope_namespace_[scope];
    if (is_exported && ns != kNoSymbol) {
      for (std::uint32_t body = state_[ns].first_body; body != kNoScope; body = next_body_[body]) {
        if (body == scope) continue;
        for (std::uint32_t s = bindings_.find(body, name_id); s != kNoSymbol; s = state_[s].next) {
          SymbolState& state = state_[s];
          if (!state.exported || (model_.symbols_[s].meaning & meaning) == 0) continue;
          if ((excluded_by(kind) & state.kinds) != 0) {
            ++model_.error_count_;
            return new_symbol(node, scope, name_id, kind, is_exported, /*linked=*/false);
          }
          state.kinds |= kind;
          model_.symbols_[s].meaning |= meaning;
          declarations_.push_back({node, s});
          return s;
        }
      }
    }
    return new_symbol(node, scope, name_id, kind, is_exported, /*linked=*/true);
  }

  std::uint32_t new_symbol(std::uint32_t node, std::uint32_t scope, std::uint32_t name_id, DeclKind kind,
                           bool is_exported, bool linked) {
    const auto id = static_cast<std::uint32_t>(model_.symbols_.size());
    model_.symbols_.push_back({tree_.text_of(node), node, scope, meaning_of(kind)});
    SymbolState state{name_id, kNoSymbol, kind, is_exported};
    if (linked) {
      state.next = bindings_.find(scope, name_id);
      bindings_.set(scope, name_id, id);
      if (name_id >= name_scope_.size()) name_scope_.resize(name_id + 1, kNoScope);
      std::uint32_t& only = name_scope_[name_id];
      only = only == kNoScope || only == scope ? scope : kManyScopes;
    }
    state_.push_back(state);
    declarations_.push_back({node, id});
    return id;
  }

  // --- pass 2: references -------------------------------------------------------------------

  void resolve_all() {
    model_.references_.reserve(reference_count_);
    next_scope_ = 0;
    stack_.push_back({0, nodes_[0].subtree_end, true});
    const auto size = static_cast<std::uint32_t>(nodes_.size());
    for (std::uint32_t i = 1; i < size; ++i) {
      enter(i, false);
      const Node& node = nodes_[i];
      if (!is_identifier(node.kind) || node.role != Role::Reference) continue;
      const std::uint8_t meaning = reference_meaning(i);
      const Found found = resolve(i, current_scope(), meaning);
      if (found.count == 0) model_.references_.push_back({i, kNoSymbol, meaning});
      for (std::uint8_t k = 0; k < found.count; ++k) model_.references_.push_back({i, found.symbols[k], meaning});
    }
    stack_.clear();
  }

  std::uint8_t reference_meaning(std::uint32_t i) const {
    const Node& node = nodes_[i];
    if (node.kind == Kind::JSXIdentifier) return kValue;
    const std::uint32_t p = tree_.parent(i);
    if (p == kNoNode) return kValue;
    switch (nodes_[p].kind) {
      case Kind::TSTypeReference: return node.field == Field::TypeName ? kType : kValue;
      case Kind::TSQualifiedName: {
        if (node.field != Field::Left) return kValue;
        std::uint32_t root = p;
        while (tree_.parent(root) != kNoNode && nodes_[tree_.parent(root)].kind == Kind::TSQualifiedName) {
          root = tree_.parent(root);
        }
        const std::uint32_t holder = tree_.parent(root);
        return holder != kNoNode && nodes_[holder].kind == Kind::TSTypeQuery ? kValue : kNamespace;
      }
      case Kind::TSInterfaceHeritage:
      case Kind::TSClassImplements: return node.field == Field::Expression ? kType : kValue;
      case Kind::StaticMemberExpression: {
        if (node.field != Field::Object) return kValue;
        std::uint32_t root = p;
        while (tree_.parent(root) != kNoNode && nodes_[tree_.parent(root)].kind == Kind::StaticMemberExpression &&
               nodes_[root].field == Field::Object) {
          root = tree_.parent(root);
        }
        const std::uint32_t holder = tree_.parent(root);
        if (holder != kNoNode && nodes_[root].field == Field::Expression &&
            (nodes_[holder].kind == Kind::TSInterfaceHeritage || nodes_[holder].kind == Kind::TSClassImplements)) {
          return kNamespace;
        }
        return kValue;
      }
      case Kind::ExportSpecifier:
      case Kind::ExportDefaultDeclaration:
      case Kind::TSExportAssignment: return kAllMeanings;
      // `import A = N` aliases a namespace (or an enum); a plain value of that name is not found.
      case Kind::TSImportEqualsDeclaration: return kNamespace;
      default: return kValue;
    }
  }

  // The symbols a reference binds to: those of the nearest scope that declares the name in one
  // of the meanings looked up. That is one symbol, except where a position takes every meaning
  // (`export { T }`, `export default T`, `export = T`) and the scope holds a value and a type of
  // that name as separate symbols: the reference then counts for each of them.
  struct Found {
    std::uint32_t symbols[3];
    std::uint8_t count = 0;
    std::uint8_t covered = 0;  // the meanings found so far
    // Takes `symbol` if it brings a meaning not found yet; true once every meaning is found.
    bool take(std::uint32_t symbol, std::uint8_t symbol_meaning, std::uint8_t meaning) {
      if ((symbol_meaning & meaning & ~covered) == 0) return false;
      if (count < 3) symbols[count++] = symbol;
      covered |= symbol_meaning;
      return (covered & meaning) == meaning;
    }
  };

  Found resolve(std::uint32_t node, std::uint32_t scope, std::uint8_t meaning) const {
    Found found;
    const std::uint32_t name_id = names_.find(tree_.text_of(node));
    if (name_id == NameTable::kEmpty || name_id >= name_scope_.size()) return found;
    const std::uint32_t only = name_scope_[name_id];
    if (only != kManyScopes && !merged_namespaces_) {
      // The name is declared in one scope only: climb to it without looking names up.
      for (std::uint32_t s = scope; s != kNoScope; s = model_.scopes_[s].parent) {
        if (model_.scopes_[s].kind == ScopeKind::Enum && is_member_of(model_.scopes_[s].node, node)) return found;
        if (s != only) continue;
        for (std::uint32_t sym = bindings_.find(s, name_id); sym != kNoSymbol; sym = state_[sym].next) {
          if (found.take(sym, model_.symbols_[sym].meaning, meaning)) break;
        }
        return found;
      }
      return found;
    }
    for (std::uint32_t s = scope; s != kNoScope; s = model_.scopes_[s].parent) {
      // In an initializer, a member's name means the member, which is not a scope symbol.
      if (model_.scopes_[s].kind == ScopeKind::Enum && is_member_of(model_.scopes_[s].node, node)) return found;
      for (std::uint32_t sym = bindings_.find(s, name_id); sym != kNoSymbol; sym = state_[sym].next) {
        if (found.take(sym, model_.symbols_[sym].meaning, meaning)) return found;
      }
      // Exported members of the other bodies of a merged namespace are visible here too.
      const std::uint32_t ns = scope_namespace_[s];
      if (ns != kNoSymbol) {
        for (std::uint32_t body = state_[ns].first_body; body != kNoScope; body = next_body_[body]) {
          if (body == s) continue;
          for (std::uint32_t sym = bindings_.find(body, name_id); sym != kNoSymbol; sym = state_[sym].next) {
            if (state_[sym].exported && found.take(sym, model_.symbols_[sym].meaning, meaning)) return found;
          }
        }
      }
      if (found.count != 0) return found;
    }
    return found;
  }

  bool is_member_of(std::uint32_t body, std::uint32_t name) const {
    const std::string_view text = tree_.text_of(name);
    for (std::uint32_t m = tree_.first_child(body); m != kNoNode; m = tree_.next_sibling(m)) {
      const std::uint32_t id = tree_.child(m, Field::Id);
      if (id != kNoNode && nodes_[id].kind == Kind::Identifier && tree_.text_of(id) == text) return true;
    }
    return false;
  }

  // --- indexes ------------------------------------------------------------------------------

  void index_references() {
    const std::size_t symbols = model_.symbols_.size();
    auto& offsets = model_.reference_offsets_;
    offsets.assign(symbols + 1, 0);
    for (const NameReference& r : model_.references_) {
      if (r.symbol != kNoSymbol) ++offsets[r.symbol + 1];
    }
    for (std::size_t s = 0; s < symbols; ++s) offsets[s + 1] += offsets[s];
    model_.symbol_references_.resize(offsets[symbols]);
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (std::uint32_t r = 0; r < model_.references_.size(); ++r) {
      const std::uint32_t s = model_.references_[r].symbol;
      if (s != kNoSymbol) model_.symbol_references_[fill[s]++] = r;
    }
  }

  void index_declarations() {
    const std::size_t symbols = model_.symbols_.size();
    auto& offsets = model_.declaration_offsets_;
    offsets.assign(symbols + 1, 0);
    for (const auto& d : declarations_) ++offsets[d.second + 1];
    for (std::size_t s = 0; s < symbols; ++s) offsets[s + 1] += offsets[s];
    model_.symbol_declarations_.resize(offsets[symbols]);
    std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
    for (const auto& d : declarations_) model_.symbol_declarations_[fill[d.second]++] = d.first;
    if (model_.symbols_.capacity() > model_.symbols_.size() + model_.symbols_.size() / 4) {
      model_.symbols_.shrink_to_fit();
    }
  }

  const SyntaxTree& tree_;
  const std::vector<Node>& nodes_;
  SemanticModel& model_;
  NameTable names_;
  BindingTable bindings_;
  std::vector<OpenScope> stack_;
  std::vector<SymbolState> state_;
  std::vector<std::uint32_t> scope_namespace_;  // per scope: the namespace a TsModule body belongs to
  std::vector<std::uint32_t> next_body_;        // per scope: the next body of the same namespace
  std::vector<bool> exports_all_;               // per scope: an ambient namespace body
  std::vector<std::uint32_t> scope_order_;      // scopes in the order the first pass opened them
  std::vector<std::uint32_t> name_scope_;       // per name id: the one scope declaring it, or kManyScopes
  bool merged_namespaces_ = false;              // some namespace has several bodies
  bool file_strict_ = false;
  static constexpr std::uint32_t kManyScopes = kNoScope - 1;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> declarations_;  // (Identifier, symbol)
  struct PendingNamespace {
    std::uint32_t module;  // the TSModuleDeclaration whose body comes next
    std::uint32_t symbol;  // the namespace the body belongs to
    std::uint32_t outer;   // `namespace a.b { }`: the brace-less body of `a` around it
  };
  PendingNamespace pending_namespace_{kNoNode, kNoSymbol, kNoScope};
  std::uint32_t global_scope_ = kNoScope;
  std::uint32_t next_scope_ = 0;
  std::size_t reference_count_ = 0;
};

std::string_view scope_kind_name(ScopeKind kind) {
  switch (kind) {
    case ScopeKind::Module: return "Module";
    case ScopeKind::Global: return "Global";
    case ScopeKind::Function: return "Function";
    case ScopeKind::Class: return "Class";
    case ScopeKind::Block: return "Block";
    case ScopeKind::For: return "For";
    case ScopeKind::Catch: return "Catch";
    case ScopeKind::Switch: return "Switch";
    case ScopeKind::TsModule: return "TsModule";
    case ScopeKind::TypeParameters: return "TypeParameters";
    case ScopeKind::Conditional: return "Conditional";
    case ScopeKind::StaticBlock: return "StaticBlock";
    case ScopeKind::Enum: return "Enum";
  }
  return "?";
}

SemanticModel SemanticModel::build(const syntax::SyntaxTree& tree) {
  SemanticModel model;
  ModelBuilder(tree, model).run();
  // Symbol ids ordered by name (then id) for lookups by name.
  model.symbols_by_name_.resize(model.symbols_.size());
  for (std::uint32_t s = 0; s < model.symbols_by_name_.size(); ++s) model.symbols_by_name_[s] = s;
  std::ranges::sort(model.symbols_by_name_, [&](std::uint32_t a, std::uint32_t b) {
    const std::string_view x = model.symbols_[a].name;
    const std::string_view y = model.symbols_[b].name;
    return x != y ? x < y : a < b;
  });
  return model;
}

std::span<const std::uint32_t> SemanticModel::references_of(std::uint32_t symbol) const {
  if (symbol >= symbols_.size() || reference_offsets_.empty()) return {};
  return std::span<const std::uint32_t>(symbol_references_)
      .subspan(reference_offsets_[symbol], reference_offsets_[symbol + 1] - reference_offsets_[symbol]);
}

std::span<const std::uint32_t> SemanticModel::declarations_of(std::uint32_t symbol) const {
  if (symbol >= symbols_.size() || declaration_offsets_.empty()) return {};
  return std::span<const std::uint32_t>(symbol_declarations_)
      .subspan(declaration_offsets_[symbol], declaration_offsets_[symbol + 1] - declaration_offsets_[symbol]);
}

std::vector<std::uint32_t> SemanticModel::symbols_named(std::string_view name) const {
  const auto first = std::ranges::lower_bound(symbols_by_name_, name, {},
                                              [&](std::uint32_t s) { return symbols_[s].name; });
  std::vector<std::uint32_t> found;
  for (auto it = first; it != symbols_by_name_.end() && symbols_[*it].name == name; ++it) found.push_back(*it);
  return found;
}

std::size_t SemanticModel::retained_bytes() const {
  return scopes_.capacity() * sizeof(Scope) + symbols_.capacity() * sizeof(Symbol) +
         references_.capacity() * sizeof(NameReference) +
         (reference_offsets_.capacity() + symbol_references_.capacity() + declaration_offsets_.capacity() +
          symbol_declarations_.capacity() + symbols_by_name_.capacity()) *
             sizeof(std::uint32_t);
}

}  // namespace talvek::semantic

// The semantic model of one file: its scopes, the symbols they declare and the references that
// use them, as flat arrays indexed by integer ids over a syntax tree.
//
// Scopes follow TypeScript's name lookup: a function's parameters and body share one scope,
// `var` and (outside blocks) function declarations bind in the nearest function, namespace,
// static block or module scope, `let`/`const`/`class`/block-level functions in their block.
// Every name lives in up to three meanings (value, type, namespace); a reference looks up the
// meaning its position needs, so `type T` and `const T` in one scope are two symbols, while
// declarations whose meanings overlap and may merge (interface + class, function overloads,
// `var` twice) are one symbol with several declarations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

enum class ScopeKind : std::uint8_t {
  Module,          // the Program
  Global,          // declarations inside `declare global { }` (the parent of the Module scope)
  Function,        // functions, arrows, methods, function and constructor types, signatures
  Class,           // class name of a class expression, the class's type parameters
  Block,           // `{ }` blocks other than function bodies
  For,             // the head of `for`, `for-in`, `for-of`
  Catch,           // the parameter of a catch clause
  Switch,          // the cases of a switch
  TsModule,        // the body of a namespace or `declare module`
  TypeParameters,  // interfaces and type aliases with type parameters, mapped types
  Conditional,     // `infer` names of a conditional type, visible in its true branch
  StaticBlock,     // `static { }` in a class
  Enum,            // an enum's members: declares nothing, but its member names hide outer names
};

enum Meaning : std::uint8_t { kValue = 1, kType = 2, kNamespace = 4, kAllMeanings = 7 };

inline constexpr std::uint32_t kNoSymbol = UINT32_MAX;
inline constexpr std::uint32_t kNoScope = UINT32_MAX;

struct Scope {
  ScopeKind kind;
  std::uint32_t node;    // the node that opens the scope
  std::uint32_t parent;  // the enclosing scope, kNoScope for the outermost
};

struct Symbol {
  std::string_view name;      // into the file text
  std::uint32_t declaration;  // the first declaring Identifier node
  std::uint32_t scope;
  std::uint8_t meaning;       // Meaning bits
};

struct NameReference {
  std::uint32_t node;    // an Identifier or JSXIdentifier node
  std::uint32_t symbol;  // kNoSymbol when the name is not declared in the file (a global)
  std::uint8_t meaning;  // the meanings looked up at this position
};

// "Module", "Function", ...: the enumerator's own name.
std::string_view scope_kind_name(ScopeKind kind);

class SemanticModel {
 public:
  // Binds every name of `tree`. Never fails; redeclarations are counted in error_count.
  static SemanticModel build(const syntax::SyntaxTree& tree);

  const std::vector<Scope>& scopes() const { return scopes_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }
  // In source order. A node that names a value and a type of one scope where every meaning is
  // looked up (`export { T }` beside `type T` and `const T`) has one reference per symbol.
  const std::vector<NameReference>& references() const { return references_; }

  // Ids of the references bound to `symbol`, in source order; declarations are not references.
  std::span<const std::uint32_t> references_of(std::uint32_t symbol) const;
  // The declaring Identifier nodes of `symbol` in source order (several when declarations
  // merge: overloads, interface merging, `var` twice); the first is Symbol::declaration.
  std::span<const std::uint32_t> declarations_of(std::uint32_t symbol) const;
  // Every symbol called `name`, in all scopes, in symbol order.
  std::vector<std::uint32_t> symbols_named(std::string_view name) const;
  // Semantic errors: conflicting declarations of one name in one scope (`let x` twice,
  // `let x` and `var x`, a class and a function).
  std::uint32_t error_count() const { return error_count_; }
  // Bytes held by the model's arrays (capacities).
  std::size_t retained_bytes() const;

 private:
  friend class ModelBuilder;
  std::vector<Scope> scopes_;
  std::vector<Symbol> symbols_;
  std::vector<NameReference> references_;
  std::vector<std::uint32_t> reference_offsets_;  // per symbol, into symbol_references_; +1 at end
  std::vector<std::uint32_t> symbol_references_;
  std::vector<std::uint32_t> declaration_offsets_;  // per symbol, into symbol_declarations_
  std::vector<std::uint32_t> symbol_declarations_;
  std::vector<std::uint32_t> symbols_by_name_;  // symbol ids sorted by name, then id
  std::uint32_t error_count_ = 0;
};

}  // namespace talvek::semantic

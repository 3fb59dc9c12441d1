// Finders over a syntax tree for uses of a namespace's members: `ns.member` in expressions and
// `ns.member` in types, and every way a file can use one member of a namespace value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/model.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

// Every StaticMemberExpression `ns.member` whose object is the Identifier `ns` (computed
// `ns["member"]` and `(ns).member` do not count), in pre-order.
std::vector<std::uint32_t> member_accesses(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member);

// Every TSQualifiedName `ns.member` whose left is the Identifier `ns`, in pre-order.
std::vector<std::uint32_t> qualified_names(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member);

// How one file uses member `member` of a module's namespace object (the value of
// `import * as ns`, of `await import(...)`, of a re-exported namespace).
struct NamespaceUses {
  // Nodes that read the member: `ns.member`, `ns["member"]`, `<ns.member/>`, `ns.member` in a type,
  // `(await import("m")).member`.
  std::vector<std::uint32_t> members;
  // Binding Identifiers that take the member out: `a` of `const { member: a } = ns`, of
  // `import("m").then(({ member: a }) => ...)`.
  std::vector<std::uint32_t> bindings;
  // Nodes where the namespace goes where its members cannot be followed (passed to a call,
  // spread, indexed by an expression, returned, assigned, a rest pattern): any member may be used.
  std::vector<std::uint32_t> escapes;
  // The names under which the file exports the namespace itself (`export { ns as name }`).
  std::vector<std::string> reexports;

  bool empty() const { return members.empty() && bindings.empty() && escapes.empty() && reexports.empty(); }
};

// The uses of `member` through the module-level binding `ns` (an import's local). References
// the model binds to another symbol of that name do not count; without a module-level symbol
// of that name every reference named `ns` counts.
NamespaceUses namespace_binding_uses(const syntax::SyntaxTree& tree, const SemanticModel& model,
                                     std::string_view ns, std::string_view member);

// The uses of `member` through the value of the dynamic import `import_node`: bound to a name
// (`const m = await import("x")`, `import("x").then((m) => ...)`), taken apart by a pattern, read
// as `(await import("x")).member`, or discarded (`await import("x");`, no use). Any other place
// of the import is an escape at the import itself.
NamespaceUses dynamic_import_uses(const syntax::SyntaxTree& tree, const SemanticModel& model,
                                  std::uint32_t import_node, std::string_view member);

}  // namespace talvek::semantic

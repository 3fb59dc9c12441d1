// Finders over a syntax tree for uses of a namespace's members: `ns.member` in expressions and
// `ns.member` in types.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

// Every StaticMemberExpression `ns.member` whose object is the Identifier `ns` (computed
// `ns["member"]` and `(ns).member` do not count), in pre-order.
std::vector<std::uint32_t> member_accesses(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member);

// Every TSQualifiedName `ns.member` whose left is the Identifier `ns`, in pre-order.
std::vector<std::uint32_t> qualified_names(const syntax::SyntaxTree& tree, std::string_view ns,
                                           std::string_view member);

}  // namespace talvek::semantic

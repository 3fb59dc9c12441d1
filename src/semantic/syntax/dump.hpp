// Readable text forms of a syntax tree, for tests and the inspect tool.
#pragma once

#include <cstdint>
#include <string>

#include "semantic/syntax/tree.hpp"

namespace talvek::syntax {

// One node a line, indented by depth: `Field: Kind [flags] role start..end text` (text for
// identifiers and literals only).
std::string dump(const SyntaxTree& tree);

// One line: `Kind[flags](Field:Child, …)`, identifiers and literals as `Kind text@role` with
// role b (binding), r (reference), n (name), l (label). Starts at `node`.
std::string dump_compact(const SyntaxTree& tree, std::uint32_t node = SyntaxTree::root());

// The flags of a node of that kind as words (`const`, `async`, `static`, …), space-separated.
std::string flag_names(Kind kind, std::uint8_t node_flags);

}  // namespace talvek::syntax

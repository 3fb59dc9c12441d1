// Where a file's module specifiers stand, for searches that must tell an import's source from
// any other string that spells the same specifier.
#pragma once

#include <cstdint>
#include <vector>

#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

// The byte offsets (opening quotes) of the source strings of the file's binding declarations:
// imports with at least one imported binding, exports that name a source and list at least one
// specifier, export-all declarations, and the require calls and `import x = require()` that give
// import records. Side-effect imports and requires, empty lists and dynamic imports are not
// among them. Ascending.
std::vector<std::uint32_t> binding_declaration_sources(const syntax::SyntaxTree& tree);

}  // namespace talvek::semantic

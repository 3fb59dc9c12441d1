// The CommonJS surface of a file: what its `require` calls and `import x = require(...)`
// declarations import, and what its `module.exports`, `exports.name` and `export =` assignments
// export, as the same import and export records that ES module syntax gives.
//
// The value of `module.exports` is the module's "default" export (what an ES default import of the
// module receives); each property of it is a named export. A `require` whose value is not bound to
// a name (`require("m").a()`, `f(require("m"))`) gets the synthetic local "__require_{n}", where n
// counts every require call of the file in source order; the queries of symbols.hpp answer that
// name with the position of the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/index.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

inline constexpr std::string_view kRequireLocalPrefix = "__require_";

// Every call `require("m")` with one string-literal argument, at any depth, in source order.
// Needs no parent links.
std::vector<std::uint32_t> require_calls(const syntax::SyntaxTree& tree);

// The ordinal n of a synthetic local "__require_{n}", or none for any other name.
std::optional<std::size_t> synthetic_require_ordinal(std::string_view local);

// Appends the import records of the file's require calls and `import x = require("m")`
// declarations. Needs the tree's parent links.
void add_commonjs_imports(const syntax::SyntaxTree& tree, std::vector<ImportRecord>& out);

// The byte offsets of the string literals of the require calls and import-equals declarations that
// give import records (all but a require for its effects only), ascending.
std::vector<std::uint32_t> commonjs_binding_sources(const syntax::SyntaxTree& tree);

// Appends the export records of the top-level `module.exports = ...`, `module.exports.a = ...`,
// `exports.a = ...` and `export = ...` statements, skipping records already in `out`.
void add_commonjs_exports(const syntax::SyntaxTree& tree, std::vector<ExportRecord>& out);

// The name module.exports is assigned from at the top level (`module.exports = api`), or empty.
// Its members (`api.a = ...`, `const api = { a }`) are exported as module.exports' own.
std::string module_exports_alias(const syntax::SyntaxTree& tree);

// When the top-level statement `statement` exports through CommonJS (or `export =`): the names
// that a change at `offset` (on the line [line_start, line_end]) touches: the properties of an
// exported object literal at the offset (with `whole_line`, every property on the line), the
// assigned name of `exports.a = ...`, and "default" for the value of module.exports itself. With
// `alias` (see module_exports_alias), `alias.a = ...` and the declarator `alias = { ... }` count too.
std::optional<std::vector<std::string>> commonjs_export_names(const syntax::SyntaxTree& tree, std::uint32_t statement,
                                                              std::string_view alias, std::uint32_t offset,
                                                              std::uint32_t line_start, std::uint32_t line_end,
                                                              bool whole_line);

// The Identifier bindings of a declarator's pattern (object, array, rest and default patterns,
// nested), in source order; a plain Identifier gives itself. Type annotations are not entered.
std::vector<std::uint32_t> pattern_bindings(const syntax::SyntaxTree& tree, std::uint32_t pattern);

}  // namespace talvek::semantic

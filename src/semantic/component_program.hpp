// A component file (.vue, .svelte, .astro, .mdx) read as one TS/JS module. Its template may use any
// name its scripts declare or import, and the component is the file's default export: the program
// keeps the script blocks in place, turns the rest into comments and, past the file's end, adds a
// function that uses every top-level name. A file whose blocks cannot be found or parsed also
// loads there each module it names, so that an import of a changed module counts as a use of all
// of its names.
#pragma once

#include <string>
#include <string_view>

#include "semantic/script_blocks.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

struct ComponentProgram {
  std::string text;  // the file's bytes up to its size as mask_outside_blocks gives them, then the added function
  syntax::Language language;
};

// `path` names the file in the WARN records of a file that cannot be read as code.
ComponentProgram component_program(ComponentFormat format, std::string_view path, std::string_view text);

// The module specifiers that `code` spells after `from`, `import`, `import(` or `require(`, each
// as its quoted literal, in order and without repeats. A scan of the text, for code that does not parse.
std::vector<std::string> quoted_specifiers(std::string_view code);

}  // namespace talvek::semantic

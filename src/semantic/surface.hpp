// The module surface of a file read by a hand-written lexer, without a syntax tree: the import
// and export records that extract_imports and extract_exports give for the file's tree, and the
// identifiers that occur in it. Where the scan meets a form it cannot read with certainty it says
// so (`unsure`), and the caller parses the file instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/index.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

// The names that occur in a file (identifiers, JSX names, and string literals spelled like an
// identifier), as a sorted set of 64-bit hashes: `contains` may answer yes for a name that is not
// there (a hash collision), never no for one that is.
class IdentifierSet {
 public:
  bool contains(std::string_view name) const;
  std::size_t size() const { return hashes_.size(); }
  bool empty() const { return hashes_.empty(); }

  static std::uint64_t hash(std::string_view name);

  // The hashes in ascending order, and the set made of such hashes (the surface cache's form).
  const std::vector<std::uint64_t>& hashes() const { return hashes_; }
  static IdentifierSet from_sorted_hashes(std::vector<std::uint64_t> sorted) {
    IdentifierSet set;
    set.hashes_ = std::move(sorted);
    return set;
  }

 private:
  friend class SurfaceScanner;
  std::vector<std::uint64_t> hashes_;
};

struct ModuleSurface {
  std::vector<ImportRecord> imports;
  std::vector<ExportRecord> exports;
  // The import declarations that bind nothing, as extract_side_effect_sources gives them.
  std::vector<std::string> side_effect_sources;
  IdentifierSet identifiers;
  // The scan met something it cannot read with certainty: the records are incomplete or may be
  // wrong, and the file must be parsed. `unsure_reason` is a static text, `unsure_offset` the byte
  // where it was met.
  bool unsure = false;
  std::string_view unsure_reason;
  std::uint32_t unsure_offset = 0;
};

// The surface of `text` read as `language` (the text of a component file is its program, see
// component_program.hpp).
ModuleSurface scan_module_surface(std::string_view text, syntax::Language language);

// Offsets where the parser can start afresh (syntax::parse_in_parts), at least `spacing` bytes
// apart: top-level tokens at the start of a line, right after a top-level `;` or `}`, that begin
// a declaration (`export`, `import`, `function`, `class`, `const`, `interface`, ...). Empty when
// the scan is unsure of the text.
std::vector<std::uint32_t> statement_starts(std::string_view text, syntax::Language language, std::uint32_t spacing);

// The surface of the file at `path` with the bytes `text`, read as the index reads it: a component
// file as its program (with the default export that the component is), any other by its extension.
ModuleSurface scan_file_surface(std::string_view path, std::string_view text);

}  // namespace talvek::semantic

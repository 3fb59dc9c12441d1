// What a source file with syntax errors costs the answer. Its tree may hide uses and misplace
// declarations, so where the trace depends on it, the file counts as using and changing every
// name it could: each name it may export is traced, and the caller is told.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/index.hpp"
#include "semantic/reference_finder.hpp"

namespace talvek {

// Every name that `file` may export, sorted: those of its export list (an export-all hands on
// another module's names, which are that module's to trace) and every name that another file
// imports from it or a barrel re-exports from it, since an export the parser lost still has its
// importers.
std::vector<std::string> names_a_file_may_export(const semantic::SemanticIndex& index,
                                                 semantic::ReferenceFinder& finder, std::string_view file);

// The names to trace, beyond those of its lines, and what to tell the caller.
struct SyntaxErrorWidening {
  std::vector<std::string> names;
  std::string warning;
};

// A changed file of the index whose change the tree cannot narrow: a changed line in or next to
// an error, or in a top-level statement that holds one. nullopt when every changed line reads
// right (or the file has no syntax errors).
std::optional<SyntaxErrorWidening> widen_changed_lines(const semantic::SemanticIndex& index,
                                                       semantic::ReferenceFinder& finder, std::string_view path,
                                                       const std::vector<std::uint64_t>& changed_lines);

// The same for the lines deleted from `base`, the file as parsed at the base revision: the
// names it may have exported there and may export now.
std::optional<SyntaxErrorWidening> widen_deleted_lines(const semantic::SemanticIndex& index,
                                                       semantic::ReferenceFinder& finder, std::string_view path,
                                                       const semantic::FileAnalysis& base,
                                                       const std::vector<std::uint32_t>& deleted_lines);

// The warning for a file with syntax errors that the trace reached from `from`, through an import
// or a re-export.
std::string unparsed_importer_warning(std::string_view file, std::uint32_t errors, std::string_view from);

}  // namespace talvek

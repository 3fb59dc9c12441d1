// The scan's surface beside the tree-based extraction of the same file, for the differential
// tests and the developer program that compare them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "semantic/index.hpp"
#include "semantic/surface.hpp"

namespace talvek::semantic {

// The records the index extracts from the file's tree (a component's default export included).
struct TreeSurface {
  std::vector<ImportRecord> imports;
  std::vector<ExportRecord> exports;
  std::vector<std::string> side_effect_sources;
  std::uint32_t parse_errors = 0;
};

TreeSurface tree_surface(const FileAnalysis& analysis, std::string_view relative_path);

// One line per record that differs, prefixed "scan" or "tree" for the side that has it; empty when
// both sides agree (an unsure scan agrees with anything).
std::string surface_difference(const ModuleSurface& scan, const TreeSurface& tree);

// The debug form of a record, as the difference prints it.
std::string describe(const ImportRecord& record);
std::string describe(const ExportRecord& record);

}  // namespace talvek::semantic

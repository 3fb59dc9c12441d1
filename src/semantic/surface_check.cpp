/*
 * Collects the imports, exports and side-effect sources of a parsed file and reports, as text,
 * where a scan's records depart from them. Both sides are compared in order, so the same records
 * in another order count as a difference. An empty text means agreement.
 */
#include "semantic/surface_check.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace talvek::semantic {

TreeSurface tree_surface(const FileAnalysis& analysis, std::string_view relative_path) {
  TreeSurface surface;
  surface.parse_errors = analysis.tree.error_count();
  surface.imports = extract_imports(analysis.tree, relative_path);
  surface.exports = extract_exports(analysis.tree);
  surface.side_effect_sources = extract_side_effect_sources(analysis.tree);
  // scan_file_surface adds the same record to a sure scan; without it here, components lacking
  // their own default export would differ.
  if (analysis.component &&
      std::ranges::none_of(surface.exports, [](const ExportRecord& r) { return r.exported == "default"; })) {
    surface.exports.push_back({.exported = "default"});
  }
  return surface;
}

std::string describe(const ImportRecord& r) {
  // `{:?}` quotes and escapes the names, so a line feed inside one cannot split the record's line.
  return fmt::format("import {{imported: {:?}, local: {:?}, source: {:?}{}}}", r.imported, r.local, r.source,
                     r.is_dynamic ? ", dynamic" : "");
}

std::string describe(const ExportRecord& r) {
  return fmt::format("export {{exported: {:?}, local: {}, source: {}}}", r.exported,
                     r.local ? fmt::format("{:?}", *r.local) : "none", r.source ? fmt::format("{:?}", *r.source) : "none");
}

namespace {

template <class Record>
void compare(const std::vector<Record>& scan, const std::vector<Record>& tree, std::string& out) {
  if (scan == tree) return;
  const std::size_t n = std::max(scan.size(), tree.size());
  for (std::size_t i = 0; i < n; ++i) {
    const bool has_scan = i < scan.size();
    const bool has_tree = i < tree.size();
    // Pairing is by index: scan [a, b] against tree [b] prints scan a and tree b at 0, then scan b
    // at 1.
    if (has_scan && has_tree && scan[i] == tree[i]) continue;
    if (has_scan) out += fmt::format("  [{}] scan {}\n", i, describe(scan[i]));
    if (has_tree) out += fmt::format("  [{}] tree {}\n", i, describe(tree[i]));
  }
}

}  // namespace

// The tree's parse_errors are not compared.
std::string surface_difference(const ModuleSurface& scan, const TreeSurface& tree) {
  std::string out;
  if (scan.unsure) return out;
  compare(scan.imports, tree.imports, out);
  compare(scan.exports, tree.exports, out);
  if (scan.side_effect_sources != tree.side_effect_sources) {
    out += fmt::format("  side effects: scan {} tree {}\n", scan.side_effect_sources, tree.side_effect_sources);
  }
  return out;
}

}  // namespace talvek::semantic

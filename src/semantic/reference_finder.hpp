// Where an exported symbol is used in other files: through the bindings that import it, `ns.name`
// (and every other use of a member) through namespace imports and dynamic imports of its module,
// through namespaces that are passed on (`export { ns }`, `export * as ns`), and, transitively,
// through every re-export and barrel file that passes it on. A namespace that escapes (passed to
// a call, spread, indexed by an expression) counts as a use of every export. Works on the semantic index; only the re-export
// sources of the searched files are resolved, through a cache.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/profiler.hpp"
#include "semantic/index.hpp"
#include "semantic/resolve_options.hpp"
#include "semantic/symbols.hpp"
#include "support/error.hpp"

namespace talvek::semantic {

inline constexpr std::string_view kReferenceFinderLogTarget = "talvek::semantic::reference_finder";

// One per analysis; borrows the index (which must outlive it). One thread only.
class ReferenceFinder {
 public:
  ReferenceFinder(const SemanticIndex& index, std::string root, std::shared_ptr<Profiler> profiler);

  // The uses, in other files, of what `file` exports as `name`, depth first: direct importers,
  // namespace and dynamic importers, the file's own re-exports, then barrels. A namespace passed
  // on (`export { ns as X }`, `export * as X from`) is searched in turn as "member `name` of X":
  // through the members its importers read. Each (file, name) pair, and each (file, namespace,
  // member), is searched once, so cycles of re-exports end. The error of a failed step ends the
  // search.
  [[nodiscard]] Result<std::vector<Reference>> find_cross_file_references(std::string_view name,
                                                                          std::string_view file);

  // The barrel files that the last search passed through (relative paths, in the order met): a
  // barrel hands the name on, so its module's exports changed with it, though it uses nothing.
  const std::vector<std::string>& passed_barrels() const { return barrels_; }

  // A file with syntax errors that the last search reached, through an import of the searched
  // module (by name, as a namespace, dynamically) or as a barrel re-exporting from it, and that
  // module. Its tree may hide uses (a call inside an unparsable stretch), so the uses found there
  // are not all it has. Each file once, in the order met.
  struct UnparsedImporter {
    std::string file;
    std::string from;
  };
  const std::vector<UnparsedImporter>& unparsed_importers() const { return unparsed_; }

  // The names that other files import from `target` by name (namespace imports left out), in no
  // particular order; gathered from the import index on first need.
  const std::vector<std::string_view>& names_imported_from(std::string_view target);

 private:
  void note_importer(std::string_view importer, std::string_view from, std::string_view binding);
  void prepare_importers(const std::vector<ImportIndexEntry>* named, const std::vector<ImportIndexEntry>* namespaces) const;

  std::vector<std::string> barrels_;
  std::vector<UnparsedImporter> unparsed_;
  std::optional<TextMap<std::vector<std::string_view>>> imported_names_;
  const SemanticIndex& index_;
  std::string root_;
  std::shared_ptr<Profiler> profiler_;
  ResolutionCache cache_;
};

std::unique_ptr<ReferenceFinder> create_reference_finder(const SemanticIndex& index, const std::string& root,
                                                         std::shared_ptr<Profiler> profiler);

// The `ordinal`-th dynamic import with a string-literal specifier in `tree` (source order, counted
// as the index counts them), or nullopt.
std::optional<std::uint32_t> dynamic_import_node(const syntax::SyntaxTree& tree, std::size_t ordinal);

}  // namespace talvek::semantic

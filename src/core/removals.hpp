// What a change took out of the module graph: source files deleted (or renamed away) that other
// files still import, and re-exports that a barrel no longer makes. Neither leaves a symbol on a
// changed line at head, so both are read from the base revision and turned into the places where
// the change is felt: files whose owners are affected, and (file, name) pairs to trace from there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "semantic/index.hpp"
#include "semantic/resolve_options.hpp"
#include "semantic/resolver.hpp"

namespace talvek {

// Where the removals of one change are felt, in the order found.
struct RemovalEffects {
  std::vector<std::string> reached;                        // files whose owners are affected
  std::vector<std::pair<std::string, std::string>> names;  // (file, name): traced from the file
  // (changed file, name): a binding or re-export that the file's own edit took away or re-pointed;
  // traced unless the file declares it the same at base and head (re-pointed at a moved copy).
  std::vector<std::pair<std::string, std::string>> edited;
  std::vector<std::string> warnings;                       // what could not be known, and the widening
};

// Gathers the removals of one change, then works out their effects at once (the deleted files
// must all be known before any specifier is resolved as of the base revision). Borrows the
// index, which must outlive it.
class RemovedModules {
 public:
  RemovedModules(const semantic::SemanticIndex& index, std::string root, std::string base_commit);
  ~RemovedModules();

  // A source file that exists at base and not at head (deleted, or the old path of a rename).
  void add_deleted_file(std::string path);

  // A package.json that exists at base and not at head: a workspace package deleted (or moved),
  // whose name other files may still import it by. Its name is read from the base revision.
  void add_deleted_manifest(const std::string& path);

  // A changed file of the index with its base text: the re-export statements that the base side
  // of its hunks (`deleted_lines`, 1-based) touched and that head no longer has, and the imports
  // it had at base (an import of a deleted file that was edited away still changed its binding),
  // kept for later (the base texts are parsed together, in parallel).
  void add_changed_file(std::string path, std::string base_text, std::vector<std::uint64_t> deleted_lines);
  // The same with the base text already parsed; `base` must outlive this.
  void add_changed_file(std::string path, const semantic::FileAnalysis& base, std::vector<std::uint64_t> deleted_lines);

  // Whether anything was added that can have effects.
  bool empty() const { return deleted_.empty() && changed_.empty() && warnings_.empty(); }

  // The files that imported or re-exported a deleted file at base (their specifiers resolved as
  // if the deleted files were still there; a changed file's also as its base text wrote them)
  // with the bindings they took from it, and the names each removed re-export passed on. Where
  // the names are unknown (a base text that cannot be read or parsed, a module that cannot be
  // found), every name that others import through the file counts, with a warning. Once.
  RemovalEffects effects();

 private:
  struct BaseImport {
    std::string file;
    std::string specifier;
    std::string local;
  };
  struct RemovedReexport {
    std::string barrel;
    std::string exported;  // "*" for `export * from`
    std::optional<std::string> local;
    std::string source;
  };
  struct ChangedBase {
    std::string path;
    std::string text;                                // parsed on the pool when `base` is null
    const semantic::FileAnalysis* base = nullptr;    // the base text as parsed already
    std::vector<std::uint64_t> deleted_lines;
  };
  // What the base text of one changed file held.
  struct BaseFacts {
    std::vector<BaseImport> imports;
    std::vector<RemovedReexport> removed;
    std::vector<std::string> own_names;  // what it exported under names of its own
  };
  static BaseFacts read_base(const semantic::SemanticIndex& index, const ChangedBase& changed);
  // The facts of every changed file's base text, into base_imports_, removed_ and own_base_names_.
  void read_changed_bases();
  // What a module exported: its export records, or nothing known (with the reason).
  struct ModuleExports {
    std::vector<semantic::ExportRecord> records;
    std::optional<std::string> unknown;
  };

  const semantic::Resolver& resolver();
  std::optional<std::string> resolve(std::string_view file, std::string_view specifier);
  const ModuleExports& exports_of(const std::string& module);
  // The names an `export * from` of `module` passes on, or nullopt with the reason in `why`.
  std::optional<std::vector<std::string>> star_names(const std::string& module, std::string& why);
  // Every name that other files import from `file` or through the barrels that `export *` it:
  // pairs to trace, for a star re-export whose names are unknown.
  void trace_everything_imported_through(const std::string& file, RemovalEffects& effects);
  void reach_importers_of_deleted_files(RemovalEffects& effects);
  // One file whose `specifier` reached the deleted `target`: the bindings it took from it.
  void reach_importer(const std::string& file, const std::string& specifier, const std::string& target,
                      RemovalEffects& effects);
  void trace_removed_reexports(RemovalEffects& effects);
  void trace_star(const std::string& barrel, const std::string& module, const std::vector<std::string>& shadowed,
                  RemovalEffects& effects);

  const semantic::SemanticIndex& index_;
  std::string root_;
  std::string base_commit_;
  std::vector<std::string> deleted_;
  std::vector<ChangedBase> changed_;
  std::vector<RemovedReexport> removed_;
  std::vector<BaseImport> base_imports_;
  // Names a changed barrel exported of its own at base (they shadow what its stars pass on).
  std::unordered_map<std::string, std::vector<std::string>> own_base_names_;
  // Deleted workspace packages: name → absolute directory, and the names as specifier prefixes.
  std::vector<std::pair<std::string, std::string>> deleted_packages_;
  semantic::WorkspaceSpecifiers workspace_;
  std::vector<std::string> warnings_;
  std::optional<semantic::Resolver> resolver_;
  std::unordered_map<std::string, ModuleExports> module_exports_;
};

}  // namespace talvek

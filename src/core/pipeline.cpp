#include "core/pipeline.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "config/named_inputs.hpp"
#include "core/attribution.hpp"
#include "core/dependents.hpp"
#include "core/tracing.hpp"
#include "git/changes.hpp"
#include "lockfile/changes.hpp"
#include "lockfile/lockfile.hpp"
#include "semantic/index.hpp"
#include "semantic/reference_finder.hpp"
#include "semantic/symbols.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "workspace/nx.hpp"
#include "workspace/turbo.hpp"

namespace talvek {

namespace {

// What the call knows of the workspace's lockfile.
struct LockfileFacts {
  std::optional<lockfile::LockfileKind> kind;
  std::optional<std::string> file_name;  // the lockfile's path relative to the root, when one is detected
  bool changed = false;                  // a changed file's path is the lockfile's
  bool enabled = false;                  // the strategy is not None
};

// The state of one call, owned by find_affected and shared with its phases.
struct Analysis {
  AnalysisOptions options;  // `cwd` is canonical
  std::shared_ptr<Profiler> profiler;
  std::vector<ChangedFile> changed_files;
  std::string base_commit;
  std::unordered_set<std::string> affected;
  std::optional<AttributionIndex> attribution;
  LockfileFacts lockfile;
  std::optional<semantic::SemanticIndex> index;
  std::unique_ptr<semantic::ReferenceFinder> finder;

  void insert(const std::string& name) { affected.insert(name); }
};

// The names of every project, sorted, duplicates kept.
std::vector<std::string> all_project_names(const std::vector<Project>& projects) {
  std::vector<std::string> names;
  names.reserve(projects.size());
  for (const Project& project : projects) names.push_back(project.name);
  std::ranges::sort(names);
  return names;
}

std::optional<GlobalPatterns> global_input_patterns(const std::string& root) {
  if (is_nx_workspace(root)) return resolve_named_inputs(root);
  if (find_turbo_config(root)) return resolve_global_dependencies(root);
  return std::nullopt;
}

std::string_view strategy_name(LockfileStrategy strategy) {
  switch (strategy) {
    case LockfileStrategy::None: return "None";
    case LockfileStrategy::Direct: return "Direct";
    case LockfileStrategy::Full: return "Full";
  }
  return {};
}

// Only the lockfile in the workspace root counts; one in a project directory is an ordinary asset.
LockfileFacts detect_lockfile_facts(const Analysis& analysis) {
  LockfileFacts facts{.enabled = analysis.options.lockfile_strategy != LockfileStrategy::None};
  facts.kind = lockfile::detect_lockfile(analysis.options.cwd);
  if (!facts.kind) return facts;
  facts.file_name = std::string(lockfile::lockfile_file_name(*facts.kind));
  facts.changed = std::ranges::any_of(analysis.changed_files,
                                      [&](const ChangedFile& file) { return file.path == *facts.file_name; });
  return facts;
}

// A lockfile change is judged by the lockfile analysis, not by the global patterns: triggers on
// the lockfile, and on the root package.json beside a changed lockfile, do not count.
void exempt_lockfile_triggers(const LockfileFacts& lockfile, std::vector<GlobalTrigger>& triggers) {
  if (!lockfile.enabled) return;
  std::erase_if(triggers, [&](const GlobalTrigger& trigger) {
    return (lockfile.file_name && trigger.path == *lockfile.file_name) ||
           (lockfile.changed && trigger.path == "package.json");
  });
}

// A change to a workspace-wide input affects every project: that answer is returned at once.
// Otherwise the files that the project-root negation patterns exclude leave the analysis.
std::optional<std::vector<std::string>> apply_global_inputs(Analysis& analysis) {
  const std::optional<GlobalPatterns> patterns = global_input_patterns(analysis.options.cwd);
  if (!patterns) return std::nullopt;
  std::vector<GlobalTrigger> triggers = find_global_triggers(*patterns, analysis.changed_files);
  exempt_lockfile_triggers(analysis.lockfile, triggers);
  if (!triggers.empty()) {
    std::vector<std::string> names = all_project_names(analysis.options.projects);
    analysis.profiler->print_report();
    return names;
  }
  analysis.changed_files =
      filter_by_negations(patterns->negation_patterns, std::move(analysis.changed_files), analysis.options.projects);
  return std::nullopt;
}

struct Partition {
  std::vector<const ChangedFile*> sources;
  std::vector<const ChangedFile*> assets;
};

Partition partition_changed_files(const Analysis& analysis) {
  Partition partition;
  for (const ChangedFile& file : analysis.changed_files) {
    if (analysis.lockfile.file_name && file.path == *analysis.lockfile.file_name) continue;
    (is_source_path(file.path) ? partition.sources : partition.assets).push_back(&file);
  }
  log::debug(kCoreLogTarget, "Partitioned files: {} source, {} assets", partition.sources.size(),
             partition.assets.size());
  return partition;
}

// Every source file under the projects' source roots, parsed once, and the finder over it.
void build_semantic_analysis(Analysis& analysis) {
  log::debug(kCoreLogTarget, "Building workspace semantic analysis...");
  analysis.index = semantic::build_semantic_index(analysis.options.projects, analysis.options.cwd, analysis.profiler);
  log::debug(kCoreLogTarget, "Analyzed {} files", analysis.index->files.size());
  analysis.finder = semantic::create_reference_finder(*analysis.index, analysis.options.cwd, analysis.profiler);
}

std::uint32_t line_number(std::uint64_t line) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX));
}

// The symbols that the deleted lines of `file` held in the base revision.
std::vector<std::string> deleted_symbols(const Analysis& analysis, const ChangedFile& file) {
  if (file.deleted_lines.empty()) return {};
  Result<std::optional<std::string>> base = show_file_at_revision(analysis.options.cwd, analysis.base_commit, file.path);
  if (!base) {
    log::debug(kCoreLogTarget, "Failed to read base revision of {} for deleted-symbol recovery: {}",
               debug_path(file.path), base.error().display());
    return {};
  }
  if (!*base) return {};
  std::vector<std::uint32_t> lines;
  lines.reserve(file.deleted_lines.size());
  for (const std::uint64_t line : file.deleted_lines) lines.push_back(line_number(line));
  std::vector<std::string> symbols = semantic::recover_deleted_symbols(file.path, **base, lines);
  if (!symbols.empty()) {
    log::debug(kCoreLogTarget, "Recovered {} deleted symbol(s) from base revision of {}: {}", symbols.size(),
               debug_path(file.path), debug_list(symbols));
  }
  return symbols;
}

// A changed file of the index: the symbols on its changed lines and those its deleted lines
// held, each traced through its references. Its owners are affected in any case.
void process_indexed_source_file(Analysis& analysis, const ChangedFile& file) {
  const semantic::SemanticIndex& index = *analysis.index;
  std::vector<std::string> symbols;
  const auto add = [&](std::string symbol) {
    if (std::ranges::find(symbols, symbol) == symbols.end()) symbols.push_back(std::move(symbol));
  };
  for (const std::uint64_t line : file.changed_lines) {
    Result<std::vector<std::string>> at_line = semantic::symbols_at_line(index, file.path, line_number(line), 0);
    if (!at_line) {
      log::debug(kCoreLogTarget, "Error finding symbol at line {} in {}: {}", line, debug_path(file.path),
                 at_line.error().display());
      continue;
    }
    for (std::string& symbol : *at_line) add(std::move(symbol));
  }
  for (std::string& symbol : deleted_symbols(analysis, file)) add(std::move(symbol));

  for (const std::string& owner : analysis.attribution->owners_of(file.path, false)) {
    log::debug(kCoreLogTarget, "File {} belongs to package '{}'", debug_path(file.path), owner);
    analysis.insert(owner);
  }
  if (symbols.empty()) {
    log::debug(kCoreLogTarget, "No traceable symbols found in {}, skipping reference traversal", debug_path(file.path));
    return;
  }
  log::debug(kCoreLogTarget, "Found {} unique symbols from {} changed and {} deleted lines in {}", symbols.size(),
             file.changed_lines.size(), file.deleted_lines.size(), debug_path(file.path));
  VisitedSymbols visited;
  TraceContext context{analysis.affected, visited};
  for (const std::string& symbol : symbols) {
    log::debug(kCoreLogTarget, "Processing symbol '{}' in {}", symbol, debug_path(file.path));
    Result<void> traced = trace_symbol(index, *analysis.finder, *analysis.attribution, file.path, symbol, context);
    if (!traced) {
      log::debug(kCoreLogTarget, "Error processing symbol '{}' in {}: {}", symbol, debug_path(file.path),
                 traced.error().display());
    }
  }
}

// Changed source files of the index are traced symbol by symbol; the others (deleted files,
// files outside every source root) only make their owners affected.
void process_source_files(Analysis& analysis, const std::vector<const ChangedFile*>& sources) {
  for (const ChangedFile* file : sources) {
    if (analysis.index->file(file->path) != nullptr) {
      process_indexed_source_file(analysis, *file);
      continue;
    }
    log::debug(kCoreLogTarget, "Source file not in analyzer.files, using root fallback: {}", debug_path(file->path));
    for (const std::string& owner : analysis.attribution->owners_of(file->path, false)) {
      log::debug(kCoreLogTarget, "File {} belongs to package '{}' (via root fallback)", debug_path(file->path), owner);
      analysis.insert(owner);
    }
  }
}

// A changed asset makes its owners affected.
void process_assets(Analysis& analysis, const std::vector<const ChangedFile*>& assets) {
  if (assets.empty()) return;
  log::debug(kCoreLogTarget, "Processing {} asset files", assets.size());
  for (const ChangedFile* asset : assets) {
    for (const std::string& owner : analysis.attribution->owners_of(asset->path, false)) {
      log::debug(kCoreLogTarget, "Asset {} belongs to package '{}'", debug_path(asset->path), owner);
      analysis.insert(owner);
    }
  }
}

// The direct dependencies of `file` among `packages`, as its import records name them.
std::vector<const semantic::ImportRecord*> imports_of_packages(const std::vector<semantic::ImportRecord>& records,
                                                               const lockfile::NameSet& packages) {
  std::vector<const semantic::ImportRecord*> found;
  for (const semantic::ImportRecord& record : records) {
    if (lockfile::package_name_from_specifier(record.source, packages)) found.push_back(&record);
  }
  return found;
}

// With the Full strategy the importing code is traced as a changed symbol would be: the exports
// that use the imported binding, or the binding itself.
void trace_lockfile_imports(Analysis& analysis, const std::string& file,
                            const std::vector<const semantic::ImportRecord*>& records, TraceContext& context) {
  const semantic::SemanticIndex& index = *analysis.index;
  for (const semantic::ImportRecord* record : records) {
    Result<std::vector<std::string>> exported = semantic::exported_symbols_using(index, file, record->local);
    if (!exported) {
      log::debug(kCoreLogTarget, "Error finding exports using '{}': {}", record->local, exported.error().display());
      continue;
    }
    if (exported->empty()) exported->push_back(record->local);
    for (const std::string& name : *exported) {
      Result<void> traced = trace_symbol(index, *analysis.finder, *analysis.attribution, file, name, context);
      if (!traced) log::debug(kCoreLogTarget, "Error tracing lockfile symbol '{}': {}", name, traced.error().display());
    }
  }
}

// A changed lockfile: the projects whose files import a direct dependency whose locked version,
// or the version of something it depends on, moved.
void process_lockfile(Analysis& analysis) {
  const LockfileFacts& facts = analysis.lockfile;
  if (!facts.enabled || !facts.kind || !facts.changed) return;
  const LockfileStrategy strategy = analysis.options.lockfile_strategy;
  log::debug(kCoreLogTarget, "Lockfile changed, strategy: {}", strategy_name(strategy));
  const Result<lockfile::NameSet> packages =
      lockfile::analyze_lockfile(analysis.options.cwd, analysis.base_commit, *facts.kind);
  if (!packages) {
    log::debug(kCoreLogTarget, "Lockfile analysis failed, skipping: {}", packages.error().display());
    return;
  }
  if (packages->empty()) {
    log::debug(kCoreLogTarget, "Lockfile changed but no dependency versions differ");
    return;
  }
  log::debug(kCoreLogTarget, "Found {} affected direct dependencies", packages->size());

  // Files in path order, so that the records come in the same order on every run.
  std::vector<const std::pair<const std::string, std::vector<semantic::ImportRecord>>*> files;
  files.reserve(analysis.index->imports.size());
  for (const auto& entry : analysis.index->imports) files.push_back(&entry);
  std::ranges::sort(files, semantic::path_order_less, [](const auto* entry) { return std::string_view(entry->first); });

  VisitedSymbols visited;
  TraceContext context{analysis.affected, visited};
  for (const auto* entry : files) {
    const std::vector<const semantic::ImportRecord*> records = imports_of_packages(entry->second, *packages);
    if (records.empty()) continue;
    for (const std::string& owner : analysis.attribution->owners_of(entry->first, true)) analysis.insert(owner);
    if (strategy == LockfileStrategy::Full) trace_lockfile_imports(analysis, entry->first, records, context);
  }
}

std::vector<std::string> sorted_names(const std::unordered_set<std::string>& names) {
  std::vector<std::string> list(names.begin(), names.end());
  std::ranges::sort(list);  // std::string compares as unsigned bytes
  return list;
}

}  // namespace

bool is_source_path(std::string_view path) {
  static constexpr std::array<std::string_view, 8> kExtensions = {"ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs"};
  const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return std::ranges::find(kExtensions, name.substr(dot + 1)) != kExtensions.end();
}

Result<std::vector<std::string>> find_affected(AnalysisOptions options, std::shared_ptr<Profiler> profiler) {
  Result<std::string> root = canonicalize(options.cwd);
  if (!root) {
    return std::unexpected(AffectedError::invalid_configuration(
        fmt::format("cannot resolve workspace root {}: {}", options.cwd, os_error_text(root.error().code()))));
  }
  Analysis analysis{.options = std::move(options), .profiler = std::move(profiler)};
  analysis.options.cwd = std::move(*root);
  const AnalysisOptions& opts = analysis.options;

  log::debug(kCoreLogTarget, "Starting true-affected analysis");
  log::debug(kCoreLogTarget, "Base: {}", opts.base);
  log::debug(kCoreLogTarget, "Projects: {}", opts.projects.size());

  TALVEK_TRY(ChangeSet changes, get_changed_files(opts.cwd, opts.base, opts.head));
  analysis.changed_files = std::move(changes.files);
  analysis.base_commit = std::move(changes.base_commit);
  log::debug(kCoreLogTarget, "Found {} changed files", analysis.changed_files.size());
  if (analysis.changed_files.empty()) {
    log::debug(kCoreLogTarget, "No changes detected");
    return std::vector<std::string>{};
  }

  analysis.lockfile = detect_lockfile_facts(analysis);
  if (std::optional<std::vector<std::string>> everything = apply_global_inputs(analysis)) return std::move(*everything);

  analysis.attribution = AttributionIndex::build(opts.projects, opts.cwd);
  build_semantic_analysis(analysis);

  const Partition partition = partition_changed_files(analysis);
  process_source_files(analysis, partition.sources);
  process_assets(analysis, partition.assets);
  process_lockfile(analysis);
  add_declared_dependents(opts.projects, analysis.affected);

  std::vector<std::string> names = sorted_names(analysis.affected);
  log::debug(kCoreLogTarget, "Affected projects: {}", debug_list(names));
  analysis.profiler->print_report();
  return names;
}

}  // namespace talvek

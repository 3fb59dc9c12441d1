#include "core/pipeline.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "config/named_inputs.hpp"
#include "config/root_tsconfig.hpp"
#include "core/attribution.hpp"
#include "core/dependents.hpp"
#include "core/removals.hpp"
#include "core/syntax_errors.hpp"
#include "core/tracing.hpp"
#include "core/unchanged.hpp"
#include "git/blob_ids.hpp"
#include "git/changes.hpp"
#include "lockfile/changes.hpp"
#include "lockfile/lockfile.hpp"
#include "semantic/assets.hpp"
#include "semantic/declarations.hpp"
#include "semantic/index.hpp"
#include "semantic/parse_ahead.hpp"
#include "semantic/reference_finder.hpp"
#include "semantic/script_blocks.hpp"
#include "semantic/surface_cache.hpp"
#include "semantic/symbols.hpp"
#include "support/cancel.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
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
  // The source files, walked while git answers, for the index to take.
  std::optional<std::vector<semantic::SourceFile>> sources;
  std::shared_ptr<semantic::DirectoryListings> listings;
  // The surfaces kept between calls and the blob ids that key them (a lazy analysis with the cache on).
  std::optional<semantic::SurfaceCache> surface_cache;
  TextKeyedMap<std::string> blob_ids;
  std::int64_t ids_asked_at_ns = 0;
  // The resolutions kept between calls (with the surface cache); never moved once made, since
  // their save runs on a thread of their own.
  std::unique_ptr<semantic::ResolutionMemo> resolutions;
  std::optional<semantic::SemanticIndex> index;
  std::unique_ptr<semantic::ReferenceFinder> finder;
  // Parses the users of the changed files while the trace runs (lazy analysis); stopped before
  // the index is let go of, and declared after it so that it is destroyed first.
  std::optional<semantic::ParseAhead> parse_ahead;
  // The base side of the changed source files, and which of their symbols a change left alone.
  std::optional<UnchangedSymbols> unchanged;
  // The path aliases of a root tsconfig change that was narrowed to them.
  std::vector<AliasMatcher> changed_aliases;
  // The importers of each resolved target, gathered from the index on first need.
  std::optional<std::unordered_map<std::string_view, std::vector<const semantic::ImportIndexEntry*>>> importers;
  std::vector<std::string> warnings;
  TraceWarnings trace_warnings{warnings};  // once per file, into `warnings`

  // Why each project is affected, with explain.
  Reasons reasons{false};

  // Inserts `name`, with the reason `make()` gives when reasons are recorded.
  template <class Make>
  void insert(const std::string& name, Make&& make) {
    affected.insert(name);
    reasons.note_with(name, make);
  }
  // A trace context over this analysis, with `root` as the start of the reasons it records.
  TraceContext trace_context(VisitedSymbols& visited, const Reason* root) {
    return TraceContext{affected, visited, &trace_warnings, &reasons, root};
  }
  // Tells the caller (and the log) something the answer rests on.
  void warn(std::string text) {
    log::warn(kCoreLogTarget, "{}", text);
    warnings.push_back(std::move(text));
  }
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
  // Compared with a head revision, a lockfile that the working tree lacks still counts when the
  // change touches it: the first of the names, in detection order, among the changed files.
  if (!facts.kind && analysis.options.head) {
    for (const lockfile::LockfileKind kind : {lockfile::LockfileKind::Npm, lockfile::LockfileKind::Yarn,
                                              lockfile::LockfileKind::Pnpm, lockfile::LockfileKind::Bun}) {
      const std::string_view name = lockfile::lockfile_file_name(kind);
      if (std::ranges::any_of(analysis.changed_files, [&](const ChangedFile& file) { return file.path == name; })) {
        facts.kind = kind;
        break;
      }
    }
  }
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

// The root tsconfig configures every project: under `Aliases` a change to its path aliases only
// is narrowed to the files that use them; otherwise (or when it cannot be narrowed) it is a global input.
void decide_root_tsconfig(Analysis& analysis, std::vector<GlobalTrigger>& triggers) {
  std::vector<GlobalTrigger> root_triggers = root_tsconfig_triggers(analysis.changed_files, triggers);
  const RootTsconfigStrategy strategy = analysis.options.root_tsconfig_strategy;
  if (strategy == RootTsconfigStrategy::None || root_triggers.empty()) return;
  if (strategy == RootTsconfigStrategy::Aliases) {
    std::optional<std::vector<AliasMatcher>> narrowed =
        narrow_root_tsconfig(analysis.options.cwd, analysis.base_commit, analysis.options.head);
    if (narrowed) {
      std::vector<std::string_view> keys;
      for (const AliasMatcher& matcher : *narrowed) keys.emplace_back(matcher.key);
      log::debug(kCoreLogTarget, "Root tsconfig changed only path aliases: {}", debug_list(keys));
      analysis.changed_aliases = std::move(*narrowed);
      return;
    }
  }
  for (GlobalTrigger& trigger : root_triggers) triggers.push_back(std::move(trigger));
}

// A change to a workspace-wide input affects every project: that answer is returned at once.
// Otherwise the files that the project-root negation patterns exclude leave the analysis.
std::optional<std::vector<std::string>> apply_global_inputs(Analysis& analysis) {
  const std::optional<GlobalPatterns> patterns = global_input_patterns(analysis.options.cwd);
  std::vector<GlobalTrigger> triggers;
  if (patterns) triggers = find_global_triggers(*patterns, analysis.changed_files);
  exempt_lockfile_triggers(analysis.lockfile, triggers);
  decide_root_tsconfig(analysis, triggers);
  if (!triggers.empty()) {
    const GlobalTrigger& trigger = triggers.front();
    for (const Project& project : analysis.options.projects) {
      analysis.reasons.note_with(project.name, [&] {
        return Reason{.kind = Reason::Kind::GlobalInput,
                      .file = trigger.path,
                      .name = trigger.pattern_text.empty() ? trigger.origin : trigger.pattern_text};
      });
    }
    return all_project_names(analysis.options.projects);
  }
  if (patterns) {
    analysis.changed_files =
        filter_by_negations(patterns->negation_patterns, std::move(analysis.changed_files), analysis.options.projects);
  }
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

// The surface cache and the blob ids that key it. With `ids_from_diff`, the ids are those of the
// index entries only, until finish_blob_ids keeps the ones the diff shows unchanged; else they are
// the work tree's. Without ids (not a work tree, git failed) there is no cache, which costs time
// only.
void open_surface_cache(Analysis& analysis, bool ids_from_diff) {
  const std::string directory = semantic::surface_cache_directory(analysis.options.cache_dir, analysis.options.cwd);
  Result<TextKeyedMap<std::string>> ids = ids_from_diff ? unconverted_index_ids(analysis.options.cwd)
                                                        : worktree_blob_ids(analysis.options.cwd);
  if (!ids) {
    log::debug(kCoreLogTarget, "No surface cache: the blob ids could not be read: {}", ids.error().display());
    return;
  }
  analysis.blob_ids = std::move(*ids);
  semantic::SurfaceCache cache = semantic::SurfaceCache::open(directory, semantic::surface_cache_version());
  // A pack that the repository itself holds came with the sources, not from an earlier call: what
  // it says of them is not to be taken on trust.
  if (const std::optional<std::string> tracked = strip_path_prefix(cache.pack_path(), analysis.options.cwd);
      tracked && analysis.blob_ids.contains(*tracked)) {
    log::warn(kCoreLogTarget, "The surface cache {} is a file of the repository: it is not used", debug_path(*tracked));
    analysis.blob_ids.clear();
    return;
  }
  analysis.surface_cache.emplace(std::move(cache));
  semantic::ResolutionMemo resolutions = semantic::ResolutionMemo::open(directory, semantic::surface_cache_version());
  if (const std::optional<std::string> tracked = strip_path_prefix(resolutions.path(), analysis.options.cwd);
      tracked && analysis.blob_ids.contains(*tracked)) {
    log::warn(kCoreLogTarget, "The resolutions file {} is a file of the repository: it is not used", debug_path(*tracked));
    return;
  }
  analysis.resolutions = std::make_unique<semantic::ResolutionMemo>(std::move(resolutions));
}

// Of the index entries that open_surface_cache listed, the ids of the files that neither the diff
// of the work tree against the base nor that of the index names: their content is their blob.
// Without the index's comparison there are no ids, and no cache.
void finish_blob_ids(Analysis& analysis, const std::optional<std::vector<std::string>>& staged_since_base) {
  if (!analysis.surface_cache) return;
  if (!staged_since_base) {
    analysis.surface_cache.reset();
    TextKeyedMap<std::string>().swap(analysis.blob_ids);
    return;
  }
  std::unordered_set<std::string_view> named(staged_since_base->begin(), staged_since_base->end());
  for (const ChangedFile& file : analysis.changed_files) {
    named.insert(file.path);
    if (file.source) named.insert(*file.source);
  }
  analysis.blob_ids = ids_unchanged_since(std::move(analysis.blob_ids), named);
}

// The surface cache's own files (where git does not ignore them) are no change of the workspace:
// what is not a source file in the cache directory is left out of the changes.
void drop_cache_files(Analysis& analysis) {
  const std::optional<std::string> directory = strip_path_prefix(
      semantic::surface_cache_directory(analysis.options.cache_dir, analysis.options.cwd), analysis.options.cwd);
  if (!directory || directory->empty()) return;
  std::erase_if(analysis.changed_files, [&](const ChangedFile& file) {
    return path_starts_with(file.path, *directory) && !is_source_path(file.path);
  });
}

// Once every file is scanned, keeps what this call scanned for the next one and lets the cache
// and the ids go before the rest of the index is built. A cache that cannot be written costs time
// only.
void save_surface_cache(Analysis& analysis) {
  TextKeyedMap<std::string>().swap(analysis.blob_ids);
  if (!analysis.surface_cache) return;
  if (Result<void> saved = analysis.surface_cache->save(); !saved) {
    log::debug(kCoreLogTarget, "The surface cache was not saved: {}", saved.error().display());
  }
  analysis.surface_cache.reset();
}

// Every source file of the workspace (under the projects' source roots and outside them), parsed
// once, and the finder over it.
void build_semantic_analysis(Analysis& analysis) {
  log::debug(kCoreLogTarget, "Building workspace semantic analysis...");
  const semantic::IndexInputs inputs{.sources = analysis.sources ? &*analysis.sources : nullptr,
                                     .listings = std::move(analysis.listings),
                                     .cache = analysis.surface_cache ? &*analysis.surface_cache : nullptr,
                                     .blob_ids = &analysis.blob_ids,
                                     .ids_asked_at_ns = analysis.ids_asked_at_ns,
                                     .scanned = [&analysis] { save_surface_cache(analysis); },
                                     .resolutions = analysis.resolutions.get(),
                                     .max_file_bytes = analysis.options.max_file_size};
  analysis.index = semantic::build_semantic_index(
      analysis.options.projects, analysis.options.cwd, analysis.profiler, nullptr, 0,
      analysis.options.full_analysis ? semantic::IndexMode::Full : semantic::IndexMode::Lazy, &inputs);
  log::debug(kCoreLogTarget, "Analyzed {} files", analysis.index->files.size());
  const std::uint64_t start = analysis.profiler->now();
  analysis.finder = semantic::create_reference_finder(*analysis.index, analysis.options.cwd, analysis.profiler);
  analysis.profiler->add_stage(Stage::Inputs, start, 0);
}

// The semantic analysis of a finished call, freed finder first, and the kept resolutions, whose
// save may still be running: it is waited for where the rest is let go of.
struct SemanticRemains {
  std::unique_ptr<semantic::ResolutionMemo> resolutions;
  semantic::SemanticIndex index;
  std::unique_ptr<semantic::ReferenceFinder> finder;
};

// Lets go of what the call built: here and now, or, with `remains`, by handing it over.
void release_semantic_analysis(Analysis& analysis, std::shared_ptr<void>* remains) {
  if (!analysis.index) return;
  const std::uint64_t start = analysis.profiler->now();
  const std::size_t files = analysis.index->files.size();
  if (remains != nullptr) {
    *remains = std::make_shared<SemanticRemains>(std::move(analysis.resolutions), std::move(*analysis.index),
                                                 std::move(analysis.finder));
  } else {
    analysis.finder.reset();
  }
  analysis.index.reset();
  analysis.profiler->add_stage(Stage::Teardown, start, files);
}

std::uint32_t line_number(std::uint64_t line) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX));
}

// A changed file whose syntax errors leave its changed lines (or, at base, its deleted lines) in
// doubt: every name it may export is traced, and the caller is told.
void add_names_hidden_by_syntax_errors(Analysis& analysis, const std::string& path,
                                       std::optional<SyntaxErrorWidening> widening, std::vector<std::string>& names) {
  if (!widening) return;
  log::debug(kCoreLogTarget, "Syntax errors hide what changed in {}: tracing {}", debug_path(path),
             debug_list(widening->names));
  analysis.trace_warnings.warn_once(path, std::move(widening->warning));
  for (std::string& name : widening->names) {
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
}

// Whether a line's text holds more than blanks and comments.
bool text_holds_code(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return false;
  text.remove_prefix(first);
  return !text.starts_with("//") && !text.starts_with("/*") && !text.starts_with('*');
}

// Whether the 1-based `line` of `file` holds more than blanks and comments.
bool line_holds_code(const semantic::FileAnalysis& file, std::uint32_t line) {
  const std::uint32_t start = file.lines.line_start(line);
  const std::uint32_t end = line < file.lines.line_count() ? file.lines.line_start(line + 1) : file.text.size();
  return text_holds_code(std::string_view(file.text).substr(start, end - start));
}

// What the deleted (and replaced) lines of a file held in the base revision.
struct BaseSide {
  std::vector<std::string> symbols;
  bool code = false;  // some line held more than blanks and comments
  const semantic::FileAnalysis* parsed = nullptr;  // the base text as parsed, when it was read
};

BaseSide deleted_symbols(Analysis& analysis, const ChangedFile& file) {
  BaseSide side;
  if (file.deleted_lines.empty()) return side;
  // A rename's or copy's hunks count their old lines in the file it came from.
  const BaseFile& base = analysis.unchanged->base_of(file);
  if (base.error) {
    log::debug(kCoreLogTarget, "Failed to read base revision of {} for deleted-symbol recovery: {}",
               debug_path(file.path), *base.error);
    side.code = true;
    return side;
  }
  if (!base.text) return side;
  const std::string_view text = *base.text;
  std::vector<std::uint32_t> lines;
  lines.reserve(file.deleted_lines.size());
  for (const std::uint64_t line : file.deleted_lines) lines.push_back(line_number(line));
  // Line starts of the base text, to look at the deleted lines themselves.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts.push_back(i + 1);
  }
  for (const std::uint32_t line : lines) {
    if (line == 0 || line > starts.size() || side.code) continue;
    const std::size_t start = starts[line - 1];
    const std::size_t end = line < starts.size() ? starts[line] : text.size();
    side.code = text_holds_code(text.substr(start, end - start));
  }
  const semantic::FileAnalysis& parsed = *base.analysis();
  side.symbols = semantic::recover_deleted_symbols(parsed, lines);
  add_names_hidden_by_syntax_errors(
      analysis, file.path, widen_deleted_lines(*analysis.index, *analysis.finder, file.path, parsed, lines), side.symbols);
  if (!side.symbols.empty()) {
    log::debug(kCoreLogTarget, "Recovered {} deleted symbol(s) from base revision of {}: {}", side.symbols.size(),
               debug_path(file.path), debug_list(side.symbols));
  }
  side.parsed = &parsed;
  return side;
}

// A changed file that no project owns, with a changed line of code outside every symbol (a
// top-level statement, a `module.exports = {...}`): what that changes cannot be narrowed to names,
// so every file that imports or re-exports the file counts as using all of it. Their owners are
// affected and the bindings they import it by are traced; an importer that no project owns passes
// it on in turn.
void reach_importers_of_ownerless_file(Analysis& analysis, const std::string& path, std::uint32_t line) {
  const semantic::SemanticIndex& index = *analysis.index;
  if (!analysis.importers) {
    analysis.importers.emplace();
    for (const auto& [key, entries] : index.import_index) {
      for (const semantic::ImportIndexEntry& entry : entries) (*analysis.importers)[key.first].push_back(&entry);
    }
  }
  const auto& importers = *analysis.importers;
  log::debug(kCoreLogTarget, "Code outside every symbol changed in {}, which no project owns: following its importers",
             debug_path(path));
  VisitedSymbols visited;
  const Reason root{.kind = Reason::Kind::Symbol, .file = path, .line = line};
  TraceContext context = analysis.trace_context(visited, &root);
  std::unordered_set<std::string> seen{path};
  std::vector<std::string> pending{path};
  const auto reach = [&](std::string_view file) {
    for (std::string& owner : analysis.attribution->owners_of(file, true)) {
      analysis.insert(owner, [&] {
        Reason reason = root;
        reason.hops.push_back(ReasonHop{.file = std::string(file), .name = "*"});
        return reason;
      });
    }
    if (analysis.attribution->owners_of(file, false).empty() && seen.emplace(file).second) {
      pending.emplace_back(file);
    }
  };
  const auto trace = [&](std::string_view file, std::string_view name) {
    Result<void> traced = trace_symbol(index, *analysis.finder, *analysis.attribution, file, name, context);
    if (!traced) log::debug(kCoreLogTarget, "Error processing symbol '{}' in {}: {}", name, debug_path(file),
                            traced.error().display());
  };
  while (!pending.empty()) {
    const std::string file = std::move(pending.back());
    pending.pop_back();
    if (const auto found = importers.find(file); found != importers.end()) {
      for (const semantic::ImportIndexEntry* entry : found->second) {
        reach(entry->importer);
        trace(entry->importer, entry->local);
      }
    }
    if (const std::vector<semantic::ReexportEntry>* barrels = index.reexporters_of(file)) {
      for (const semantic::ReexportEntry& barrel : *barrels) {
        reach(barrel.barrel);
        if (barrel.exported != "*") trace(barrel.barrel, barrel.exported);
        else if (seen.emplace(barrel.barrel).second) pending.emplace_back(barrel.barrel);
      }
    }
  }
}

// A changed import declaration changes what its bindings stand for (`import { bar }` becoming
// `import { baz as bar }`): the exports of the file that use a binding whose entry did not read
// the same at base, or the binding itself when no export uses it.
std::vector<std::string> changed_import_uses(Analysis& analysis, const ChangedFile& file) {
  const auto as_lines = [](const std::vector<std::uint64_t>& numbers) {
    std::vector<std::uint32_t> lines;
    lines.reserve(numbers.size());
    for (const std::uint64_t number : numbers) lines.push_back(line_number(number));
    return lines;
  };
  std::vector<std::string> bindings =
      semantic::import_bindings_on_lines(*analysis.index->file(file.path), as_lines(file.changed_lines));
  if (!file.deleted_lines.empty()) {
    if (const semantic::FileAnalysis* base = analysis.unchanged->base_of(file).analysis()) {
      for (std::string& binding : semantic::import_bindings_on_lines(*base, as_lines(file.deleted_lines))) {
        if (std::ranges::find(bindings, binding) == bindings.end()) bindings.push_back(std::move(binding));
      }
    }
  }
  if (bindings.empty()) return {};
  analysis.unchanged->drop_unchanged(file, bindings);
  std::vector<std::string> names;
  for (std::string& binding : bindings) {
    Result<std::vector<std::string>> exported = semantic::exported_symbols_using(*analysis.index, file.path, binding);
    log::debug(kCoreLogTarget, "Import binding '{}' changed in {}", binding, debug_path(file.path));
    if (!exported || exported->empty()) {
      names.push_back(std::move(binding));
      continue;
    }
    for (std::string& name : *exported) names.push_back(std::move(name));
  }
  return names;
}

// A changed file of the index: the symbols on its changed lines and those its deleted lines
// held, each traced through its references. Its owners are affected in any case.
void process_indexed_source_file(Analysis& analysis, const ChangedFile& file, RemovedModules& removed) {
  const semantic::SemanticIndex& index = *analysis.index;
  std::vector<std::string> symbols;
  // The first changed line of each symbol, for reasons (deleted lines give none).
  std::unordered_map<std::string, std::uint32_t> lines;
  const auto add = [&](std::string symbol, std::uint32_t line = 0) {
    if (analysis.reasons.wanted() && line != 0) lines.emplace(symbol, line);
    if (std::ranges::find(symbols, symbol) == symbols.end()) symbols.push_back(std::move(symbol));
  };
  // A changed line of code that no symbol holds (or whose symbols are unknown), or deleted lines
  // that held none.
  bool code_outside_symbols = false;
  for (const std::uint64_t line : file.changed_lines) {
    Result<std::vector<std::string>> at_line = semantic::symbols_at_line(index, file.path, line_number(line), 0);
    if (!at_line) {
      log::debug(kCoreLogTarget, "Error finding symbol at line {} in {}: {}", line, debug_path(file.path),
                 at_line.error().display());
      code_outside_symbols = true;
      continue;
    }
    if (at_line->empty() && line_holds_code(*index.file(file.path), line_number(line))) code_outside_symbols = true;
    for (std::string& symbol : *at_line) add(std::move(symbol), line_number(line));
  }
  add_names_hidden_by_syntax_errors(
      analysis, file.path, widen_changed_lines(index, *analysis.finder, file.path, file.changed_lines), symbols);
  BaseSide deleted = deleted_symbols(analysis, file);
  if (deleted.parsed != nullptr) removed.add_changed_file(file.path, *deleted.parsed, file.deleted_lines);
  if (deleted.code && deleted.symbols.empty()) code_outside_symbols = true;
  for (std::string& symbol : deleted.symbols) add(std::move(symbol));
  analysis.unchanged->drop_unchanged(file, symbols);
  for (std::string& name : changed_import_uses(analysis, file)) add(std::move(name));

  const std::vector<std::string> owners = analysis.attribution->owners_of(file.path, false);
  for (const std::string& owner : owners) {
    log::debug(kCoreLogTarget, "File {} belongs to package '{}'", debug_path(file.path), owner);
    analysis.insert(owner, [&] { return Reason{.kind = Reason::Kind::ChangedFile, .file = file.path}; });
  }
  if (owners.empty() && code_outside_symbols) {
    const std::uint32_t first = file.changed_lines.empty() ? 0 : line_number(file.changed_lines.front());
    reach_importers_of_ownerless_file(analysis, file.path, first);
  }
  if (symbols.empty()) {
    log::debug(kCoreLogTarget, "No traceable symbols found in {}, skipping reference traversal", debug_path(file.path));
    return;
  }
  log::debug(kCoreLogTarget, "Found {} unique symbols from {} changed and {} deleted lines in {}", symbols.size(),
             file.changed_lines.size(), file.deleted_lines.size(), debug_path(file.path));
  VisitedSymbols visited;
  for (const std::string& symbol : symbols) {
    log::debug(kCoreLogTarget, "Processing symbol '{}' in {}", symbol, debug_path(file.path));
    const auto line = lines.find(symbol);
    const Reason root{.kind = Reason::Kind::Symbol,
                      .file = file.path,
                      .line = line == lines.end() ? 0 : line->second,
                      .name = symbol};
    TraceContext context = analysis.trace_context(visited, &root);
    Result<void> traced = trace_symbol(index, *analysis.finder, *analysis.attribution, file.path, symbol, context);
    if (!traced) {
      log::debug(kCoreLogTarget, "Error processing symbol '{}' in {}: {}", symbol, debug_path(file.path),
                 traced.error().display());
    }
  }
}

// What deleted files and removed re-exports reach: the owners of the files where they are felt,
// and the names those files took from them, traced with one visited set.
void trace_removals(Analysis& analysis, RemovedModules& removed) {
  if (removed.empty()) return;
  RemovalEffects effects = removed.effects();
  for (std::string& warning : effects.warnings) analysis.warn(std::move(warning));
  for (const std::string& file : effects.reached) {
    for (std::string& owner : analysis.attribution->owners_of(file, true)) {
      analysis.insert(owner, [&] { return Reason{.kind = Reason::Kind::Removed, .file = file}; });
    }
  }
  for (auto& [file, name] : effects.edited) {
    const auto changed = std::ranges::find(analysis.changed_files, file, &ChangedFile::path);
    std::vector<std::string> kept{name};
    if (changed != analysis.changed_files.end()) analysis.unchanged->drop_unchanged(*changed, kept);
    if (!kept.empty()) effects.names.emplace_back(std::move(file), std::move(name));
  }
  VisitedSymbols visited;
  for (const auto& [file, name] : effects.names) {
    log::debug(kCoreLogTarget, "Processing removed symbol '{}' in {}", name, debug_path(file));
    const Reason root{.kind = Reason::Kind::Removed, .file = file, .name = name};
    TraceContext context = analysis.trace_context(visited, &root);
    Result<void> traced = trace_symbol(*analysis.index, *analysis.finder, *analysis.attribution, file, name, context);
    if (!traced) {
      log::debug(kCoreLogTarget, "Error processing symbol '{}' in {}: {}", name, debug_path(file),
                 traced.error().display());
    }
  }
}

// A source file that could not be read (unreadable, or over the size limit) may import anything
// and export anything: its owners are affected, and the files that import it count as using every
// name it has, with a warning.
void process_unreadable_files(Analysis& analysis) {
  for (const auto& [path, why] : analysis.index->unreadable) {
    std::string text = fmt::format(
        "Could not read {} ({}): it counts as using every changed name, and the files that import it as using every "
        "name it has",
        path, why);
    for (std::string& owner : analysis.attribution->owners_of(path, true)) {
      analysis.insert(owner, [&] { return Reason{.kind = Reason::Kind::Widened, .file = path, .name = text}; });
    }
    analysis.trace_warnings.warn_once(path, std::move(text));
    reach_importers_of_ownerless_file(analysis, path, 0);
  }
}

// Changed source files of the index are traced symbol by symbol; the others (deleted files,
// files the walks leave out) make their owners affected, and a deleted file its importers too.
void process_source_files(Analysis& analysis, const std::vector<const ChangedFile*>& sources) {
  analysis.unchanged.emplace(*analysis.index, analysis.changed_files, analysis.options.cwd, analysis.base_commit);
  std::vector<const ChangedFile*> indexed;
  std::vector<std::string_view> paths;
  for (const ChangedFile* file : sources) {
    if (!analysis.index->has_file(file->path)) continue;
    indexed.push_back(file);
    paths.push_back(file->path);
  }
  analysis.index->prepare(paths);
  if (!analysis.options.full_analysis) {
    analysis.parse_ahead.emplace(*analysis.index, std::vector<std::string>(paths.begin(), paths.end()));
  }
  analysis.unchanged->prefetch(indexed);
  RemovedModules removed(*analysis.index, analysis.options.cwd, analysis.base_commit);
  for (const ChangedFile* file : sources) {
    if (analysis.index->has_file(file->path)) {
      process_indexed_source_file(analysis, *file, removed);
      continue;
    }
    if (file->kind == ChangeKind::Deleted) removed.add_deleted_file(file->path);
    log::debug(kCoreLogTarget, "Source file not in analyzer.files, using root fallback: {}", debug_path(file->path));
    for (const std::string& owner : analysis.attribution->owners_of(file->path, false)) {
      log::debug(kCoreLogTarget, "File {} belongs to package '{}' (via root fallback)", debug_path(file->path), owner);
      analysis.insert(owner, [&] { return Reason{.kind = Reason::Kind::ChangedFile, .file = file->path}; });
    }
  }
  // A deleted package's name no longer resolves: its manifest tells what importers called it.
  for (const ChangedFile& file : analysis.changed_files) {
    if (file.kind == ChangeKind::Deleted && file_name(file.path) == "package.json") removed.add_deleted_manifest(file.path);
  }
  trace_removals(analysis, removed);
}

// The last path component of an asset, when it is valid UTF-8.
std::string_view asset_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == ".." || !is_valid_utf8(name)) return {};
  return name;
}

// Traces `name` in `file` with a visited set of its own.
Result<void> trace_alone(Analysis& analysis, std::string_view file, std::string_view name, const Reason& root) {
  VisitedSymbols visited;
  TraceContext context = analysis.trace_context(visited, &root);
  return trace_symbol(*analysis.index, *analysis.finder, *analysis.attribution, file, name, context);
}

// Whether the index resolved `record`, an import of `file`, to `target`.
bool import_resolves_to(const semantic::SemanticIndex& index, std::string_view file,
                        const semantic::ImportRecord& record, std::string_view target) {
  const std::vector<semantic::ImportIndexEntry>* importers = index.importers_of(target, record.imported);
  if (importers == nullptr) return false;
  return std::ranges::any_of(*importers, [&](const semantic::ImportIndexEntry& entry) {
    return entry.importer == file && entry.local == record.local && entry.source == record.source;
  });
}

// Whether the specifier's last path component is the asset's name, a query such as "?raw" aside.
// An empty name matches every specifier.
bool specifier_names_asset(std::string_view source, std::string_view name) {
  const std::size_t slash = source.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? source : source.substr(slash + 1);
  if (name.empty() || last == name) return true;
  return last.size() > name.size() && last.starts_with(name) && last[name.size()] == '?';
}

// The imports through which `file` uses the asset at `path`: those that the index resolved to
// it, else, for specifiers it could not follow (an alias, a loader query), those that name it.
// A specifier that merely contains the name ("./data.svg" for "a.svg") is no import of it.
std::vector<const semantic::ImportRecord*> imports_of_asset(const semantic::SemanticIndex& index,
                                                            std::string_view file, std::string_view path,
                                                            std::string_view name) {
  std::vector<const semantic::ImportRecord*> resolved;
  std::vector<const semantic::ImportRecord*> named;
  const auto found = index.imports.find(file);
  if (found == index.imports.end()) return resolved;
  for (const semantic::ImportRecord& record : found->second) {
    if (import_resolves_to(index, file, record, path)) {
      resolved.push_back(&record);
    } else if (specifier_names_asset(record.source, name)) {
      named.push_back(&record);
    }
  }
  return resolved.empty() ? named : resolved;
}

// Traces what `file` does with the binding of an asset import: its exports that use it, or the binding itself.
void trace_asset_import(Analysis& analysis, std::string_view file, std::string_view name,
                        const semantic::ImportRecord& import, const Reason& root) {
  const semantic::SemanticIndex& index = *analysis.index;
  log::debug(kCoreLogTarget, "Found import '{}' (local: '{}') matching asset '{}'", import.source, import.local, name);
  log::debug(kCoreLogTarget, "Asset import local name: '{}' in {}", import.local, debug_path(file));
  const Result<std::vector<std::string>> exported = semantic::exported_symbols_using(index, file, import.local);
  if (!exported) {
    log::debug(kCoreLogTarget, "Error finding exported symbols using '{}': {}", import.local, exported.error().display());
    return;
  }
  if (exported->empty()) {
    log::debug(kCoreLogTarget, "No exported symbols use '{}', tracing import symbol directly", import.local);
    if (Result<void> traced = trace_alone(analysis, file, import.local, root); !traced) {
      log::debug(kCoreLogTarget, "Error processing import symbol '{}' from asset reference: {}", import.local,
                 traced.error().display());
    }
    return;
  }
  log::debug(kCoreLogTarget, "Found {} exported symbols using '{}': {}", exported->size(), import.local,
             debug_list(*exported));
  for (const std::string& symbol : *exported) {
    log::debug(kCoreLogTarget, "Tracing exported symbol '{}' from asset reference", symbol);
    if (Result<void> traced = trace_alone(analysis, file, symbol, root); !traced) {
      log::debug(kCoreLogTarget, "Error processing exported symbol '{}' from asset reference: {}", symbol,
                 traced.error().display());
    }
  }
}

// A file that spells the asset's path: its owners, and every binding through which it imports
// the asset, traced as its exports that use it (or as itself).
void process_asset_reference(Analysis& analysis, std::string_view path, std::string_view name,
                             const semantic::AssetReference& reference) {
  const Reason root{.kind = Reason::Kind::Asset, .file = reference.file, .line = reference.line, .name = std::string(path)};
  for (const std::string& owner : analysis.attribution->owners_of(reference.file, true)) {
    analysis.insert(owner, [&] { return root; });
  }
  const semantic::SemanticIndex& index = *analysis.index;
  const std::vector<const semantic::ImportRecord*> imports = imports_of_asset(index, reference.file, path, name);
  if (imports.empty()) {
    log::debug(kCoreLogTarget, "No import found for asset '{}' in {}", name, debug_path(reference.file));
    // A component's template and styles name their assets without importing them.
    if (const semantic::FileAnalysis* file = index.file(reference.file); file != nullptr && file->component) {
      if (Result<void> traced = trace_alone(analysis, reference.file, "default", root); !traced) {
        log::debug(kCoreLogTarget, "Error processing component '{}' from asset reference: {}",
                   debug_path(reference.file), traced.error().display());
      }
    }
    return;
  }
  for (const semantic::ImportRecord* import : imports) trace_asset_import(analysis, reference.file, name, *import, root);
}

// A changed asset makes its owners affected, and the files that spell its path with what reaches them.
void process_assets(Analysis& analysis, const std::vector<const ChangedFile*>& assets) {
  if (assets.empty()) return;
  log::debug(kCoreLogTarget, "Processing {} asset files", assets.size());
  std::vector<std::string> paths;
  paths.reserve(assets.size());
  for (const ChangedFile* asset : assets) paths.push_back(asset->path);
  const semantic::SemanticIndex& index = *analysis.index;
  // The files the index has parsed already are not read again.
  const semantic::SourceTextLookup texts = [&index](std::string_view relative) -> const std::string* {
    const semantic::FileAnalysis* file = index.parsed_file(relative);
    return file == nullptr ? nullptr : &file->text;
  };
  semantic::AssetReferenceFinder finder =
      semantic::create_asset_reference_finder(analysis.options.cwd, analysis.options.max_file_size);
  const std::map<std::string, std::vector<semantic::AssetReference>> references = finder.find_asset_references(paths, texts);

  for (const ChangedFile* asset : assets) {
    for (const std::string& owner : analysis.attribution->owners_of(asset->path, false)) {
      log::debug(kCoreLogTarget, "Asset {} belongs to package '{}'", debug_path(asset->path), owner);
      analysis.insert(owner, [&] { return Reason{.kind = Reason::Kind::ChangedFile, .file = asset->path}; });
    }
    const auto found = references.find(asset->path);
    const std::size_t count = found == references.end() ? 0 : found->second.size();
    log::debug(kCoreLogTarget, "Found {} references to asset {}", count, debug_path(asset->path));
    if (count == 0) continue;
    const std::string_view name = asset_name(asset->path);
    for (const semantic::AssetReference& reference : found->second) {
      process_asset_reference(analysis, asset->path, name, reference);
    }
  }
}

// Whether an import or export source uses the alias: a wildcard alias as a prefix of a longer
// specifier, any other alias as the whole specifier.
bool source_uses_alias(std::string_view source, const AliasMatcher& matcher) {
  if (matcher.wildcard) return source.size() > matcher.needle.size() && source.starts_with(matcher.needle);
  return source == matcher.needle;
}

bool source_uses_any(std::string_view source, const std::vector<const AliasMatcher*>& matchers) {
  return std::ranges::any_of(matchers, [&](const AliasMatcher* m) { return source_uses_alias(source, *m); });
}

// Whether some quoted use of a referenced alias stands outside the source string of every binding
// declaration (a side-effect import, a require call, a string): then the file is traced whole.
bool uses_alias_elsewhere(const semantic::FileAnalysis& file, const std::vector<const AliasMatcher*>& matchers) {
  const std::vector<std::uint32_t> sources = semantic::binding_declaration_sources(file.tree);
  if (sources.empty()) return true;
  for (const AliasMatcher* matcher : matchers) {
    re2::StringPiece input(file.text);
    re2::StringPiece match;
    std::size_t position = 0;
    while (position <= file.text.size() &&
           matcher->matcher->Match(input, position, input.size(), re2::RE2::UNANCHORED, &match, 1)) {
      const auto start = static_cast<std::uint32_t>(match.data() - file.text.data());
      if (!std::ranges::binary_search(sources, start)) return true;
      position = start + std::max<std::size_t>(match.size(), 1);
    }
  }
  return false;
}

// The path aliases of a narrowed root tsconfig change: the files that use a changed alias, and
// the names they bind through it, traced.
void process_changed_aliases(Analysis& analysis) {
  if (analysis.changed_aliases.empty()) return;
  const semantic::SemanticIndex& index = *analysis.index;
  const std::vector<AliasMatcher>& matchers = analysis.changed_aliases;
  for (const AliasReference& reference : find_alias_references(
           analysis.options.cwd, analysis.options.projects, matchers,
           [&index](std::string_view path) { return index.has_file(path); })) {
    for (const std::string& owner : analysis.attribution->owners_of(reference.file, false)) {
      analysis.insert(owner, [&] {
        return Reason{.kind = Reason::Kind::TsconfigAlias,
                      .file = reference.file,
                      .name = reference.matchers.empty() ? std::string() : matchers[reference.matchers.front()].key};
      });
    }
  }

  // The names other files import from each file, built once.
  std::unordered_map<std::string_view, std::vector<std::string_view>> imported_from;
  for (const auto& [key, entries] : index.import_index) imported_from[key.first].push_back(key.second);

  // The files whose text spells a changed alias, found on the pool from the text the index
  // parsed or read again; only those are parsed.
  std::vector<std::string_view> all;
  all.reserve(index.files.size());
  for (const auto& [path, file] : index.files) all.push_back(path);
  std::vector<std::vector<const AliasMatcher*>> spelled =
      parallel_map<std::vector<const AliasMatcher*>>(all.size(), [&](std::size_t i) {
        std::vector<const AliasMatcher*> found;
        const semantic::IndexedFile& file = *index.files.find(all[i])->second;
        std::optional<std::string> read;
        const semantic::FileAnalysis* parsed = file.parsed();
        if (parsed == nullptr && !(read = file.read_text())) return found;
        const std::string_view text = parsed != nullptr ? std::string_view(parsed->text) : std::string_view(*read);
        for (const AliasMatcher& matcher : matchers) {
          if (matches_alias(matcher, text)) found.push_back(&matcher);
        }
        return found;
      });
  std::vector<std::pair<std::string_view, std::vector<const AliasMatcher*>>> files;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!spelled[i].empty()) files.emplace_back(all[i], std::move(spelled[i]));
  }
  std::ranges::sort(files, semantic::path_order_less, [](const auto& entry) { return entry.first; });

  VisitedSymbols visited;
  static const std::vector<semantic::ImportRecord> kNoImports;
  static const std::vector<semantic::ExportRecord> kNoExports;
  for (const auto& [path, referenced] : files) {
    const semantic::FileAnalysis* parsed = index.file(path);
    if (parsed == nullptr) continue;
    const semantic::FileAnalysis& file = *parsed;
    const Reason root{.kind = Reason::Kind::TsconfigAlias, .file = std::string(path), .name = referenced.front()->key};
    TraceContext context = analysis.trace_context(visited, &root);
    for (const std::string& owner : analysis.attribution->owners_of(path, false)) {
      analysis.insert(owner, [&] { return root; });
    }

    const auto imports_found = index.imports.find(path);
    const std::vector<semantic::ImportRecord>& imports =
        imports_found == index.imports.end() ? kNoImports : imports_found->second;
    const std::vector<semantic::ExportRecord>* exports_found = index.exports_of(path);
    const std::vector<semantic::ExportRecord>& exports = exports_found == nullptr ? kNoExports : *exports_found;
    const auto importers_found = imported_from.find(path);
    const std::vector<std::string_view> no_names;
    const std::vector<std::string_view>& imported = importers_found == imported_from.end() ? no_names : importers_found->second;

    std::vector<std::string_view> names;
    if (uses_alias_elsewhere(file, referenced)) {
      for (const semantic::ExportRecord& record : exports) {
        if (record.exported != "*") names.emplace_back(record.exported);
      }
      names.insert(names.end(), imported.begin(), imported.end());
    }
    for (const semantic::ImportRecord& record : imports) {
      if (source_uses_any(record.source, referenced)) names.emplace_back(record.local);
    }
    for (const semantic::ExportRecord& record : exports) {
      if (!record.source || !source_uses_any(*record.source, referenced)) continue;
      if (record.exported != "*") {
        names.emplace_back(record.exported);
        continue;
      }
      // A star re-export passes on what importers can only get through it.
      for (const std::string_view name : imported) {
        const bool own = std::ranges::any_of(exports, [&](const semantic::ExportRecord& other) {
          return other.exported != "*" && other.exported == name;
        });
        if (!own) names.push_back(name);
      }
    }
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const std::string_view name : names) {
      if (Result<void> traced = trace_symbol(index, *analysis.finder, *analysis.attribution, path, name, context); !traced) {
        log::debug(kCoreLogTarget, "Error tracing path-alias symbol '{}': {}", name, traced.error().display());
      }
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
  const Result<lockfile::LockfileAnalysis> packages =
      lockfile::analyze_lockfile(analysis.options.cwd, analysis.base_commit, analysis.options.head, *facts.kind);
  if (!packages) {
    // A lockfile that cannot be compared could have changed any dependency of any project.
    std::string why = fmt::format("Could not compare {} with the base revision ({}): every project counts as affected",
                                  *facts.file_name, packages.error().display());
    for (const Project& project : analysis.options.projects) {
      analysis.insert(project.name, [&] { return Reason{.kind = Reason::Kind::Widened, .file = *facts.file_name, .name = why}; });
    }
    analysis.warn(std::move(why));
    return;
  }
  for (const std::string& warning : packages->warnings) analysis.warn(warning);
  if (packages->packages.empty()) {
    log::debug(kCoreLogTarget, "Lockfile changed but no dependency versions differ");
    return;
  }
  log::debug(kCoreLogTarget, "Found {} affected direct dependencies", packages->packages.size());

  // Files in path order, so that the records come in the same order on every run.
  std::vector<const std::pair<const std::string, std::vector<semantic::ImportRecord>>*> files;
  files.reserve(analysis.index->imports.size());
  for (const auto& entry : analysis.index->imports) files.push_back(&entry);
  std::ranges::sort(files, semantic::path_order_less, [](const auto* entry) { return std::string_view(entry->first); });

  VisitedSymbols visited;
  for (const auto* entry : files) {
    const std::vector<const semantic::ImportRecord*> records = imports_of_packages(entry->second, packages->packages);
    if (records.empty()) continue;
    Reason root{.kind = Reason::Kind::Lockfile, .file = entry->first, .lockfile = *facts.file_name};
    if (analysis.reasons.wanted()) {
      const std::string package(*lockfile::package_name_from_specifier(records.front()->source, packages->packages));
      if (const auto found = packages->versions.find(package); found != packages->versions.end()) {
        if (!found->second.first.empty()) root.from = found->second.first;
        if (!found->second.second.empty()) root.to = found->second.second;
      }
      root.name = package;
    }
    for (const std::string& owner : analysis.attribution->owners_of(entry->first, true)) {
      analysis.insert(owner, [&] { return root; });
    }
    TraceContext context = analysis.trace_context(visited, &root);
    if (strategy == LockfileStrategy::Full) trace_lockfile_imports(analysis, entry->first, records, context);
  }
}

// The line of `text` where `specifier` first stands quoted, or 0.
std::uint32_t line_of_specifier(std::string_view text, std::string_view specifier) {
  for (const char quote : {'\'', '"', '`'}) {
    std::string quoted;
    quoted.reserve(specifier.size() + 2);
    quoted.push_back(quote);
    quoted.append(specifier);
    quoted.push_back(quote);
    const std::size_t at = text.find(quoted);
    if (at != std::string_view::npos) {
      return static_cast<std::uint32_t>(1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    }
  }
  return 0;
}

// With explain: the projects left unaffected although a file of theirs imports from a changed
// source file, with the names it imports there (none of which reached a change).
std::vector<NotAffected> importers_not_affected(const Analysis& analysis) {
  const semantic::SemanticIndex& index = *analysis.index;
  std::unordered_set<std::string_view> changed;
  for (const ChangedFile& file : analysis.changed_files) {
    if (index.has_file(file.path)) changed.insert(file.path);
  }
  // (importer, changed file) → the names imported and a specifier it was written with.
  std::map<std::pair<std::string_view, std::string_view>, std::pair<std::vector<std::string>, std::string_view>> imports;
  for (const auto& [key, entries] : index.import_index) {
    if (!changed.contains(key.first)) continue;
    for (const semantic::ImportIndexEntry& entry : entries) {
      auto& [names, source] = imports[{entry.importer, key.first}];
      if (std::ranges::find(names, key.second) == names.end()) names.emplace_back(key.second);
      source = entry.source;
    }
  }
  std::vector<NotAffected> found;
  for (auto& [where, what] : imports) {
    const auto& [importer, target] = where;
    std::vector<std::string> owners = analysis.attribution->owners_of(importer, false);
    std::erase_if(owners, [&](const std::string& owner) { return analysis.affected.contains(owner); });
    if (owners.empty()) continue;
    std::uint32_t line = 0;
    if (const semantic::FileAnalysis* parsed = index.parsed_file(importer)) {
      line = line_of_specifier(parsed->text, what.second);
    } else if (const auto file = index.files.find(importer); file != index.files.end()) {
      if (const std::optional<std::string> text = file->second->read_text()) line = line_of_specifier(*text, what.second);
    }
    std::ranges::sort(what.first);
    for (std::string& owner : owners) {
      found.push_back(NotAffected{.project = std::move(owner),
                                  .file = std::string(importer),
                                  .line = line,
                                  .from = std::string(target),
                                  .names = what.first});
    }
  }
  std::ranges::stable_sort(found, {}, &NotAffected::project);
  return found;
}

std::vector<std::string> sorted_names(const std::unordered_set<std::string>& names) {
  std::vector<std::string> list(names.begin(), names.end());
  std::ranges::sort(list);  // std::string compares as unsigned bytes
  return list;
}

}  // namespace

bool is_source_path(std::string_view path) {
  if (semantic::component_format(path)) return true;
  static constexpr std::array<std::string_view, 8> kExtensions = {"ts", "tsx", "mts", "cts", "js", "jsx", "mjs", "cjs"};
  const std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return std::ranges::find(kExtensions, name.substr(dot + 1)) != kExtensions.end();
}

namespace {

// Whether a project path (relative to the root) stays inside the workspace.
bool inside_workspace(std::string_view path) {
  if (path.starts_with('/')) return false;
  const std::string normal = lexically_normal(path);
  return normal != ".." && !normal.starts_with("../");
}

// A source root outside the workspace (absolute, or leading out with "..") is not walked: the
// project's root is read instead when it is inside, else none of its files, with a warning.
void keep_source_roots_inside(Analysis& analysis) {
  for (Project& project : analysis.options.projects) {
    if (inside_workspace(project.source_root)) continue;
    const bool root_inside = inside_workspace(project.root);
    analysis.warn(fmt::format("The source root {} of project {} is outside the workspace: {}", debug_path(project.source_root),
                              project.name,
                              root_inside ? fmt::format("its root {} is read instead", debug_path(project.root))
                                          : std::string("none of its files is read")));
    if (root_inside) project.source_root = project.root;
  }
}

// find_affected's road; `remains`, when given, receives what the analysis built.
Result<AffectedProjects> run_analysis(AnalysisOptions options, std::shared_ptr<Profiler> profiler,
                                      std::shared_ptr<void>* remains) {
  Result<std::string> root = canonical_directory(options.cwd);
  if (!root) {
    return std::unexpected(AffectedError::invalid_configuration(
        fmt::format("cannot resolve workspace root {}: {}", options.cwd, os_error_text(root.error().code()))));
  }
  Analysis analysis{.options = std::move(options), .profiler = std::move(profiler)};
  analysis.options.cwd = std::move(*root);
  analysis.reasons = Reasons(analysis.options.explain);
  keep_source_roots_inside(analysis);
  const AnalysisOptions& opts = analysis.options;

  log::debug(kCoreLogTarget, "Starting true-affected analysis");
  log::debug(kCoreLogTarget, "Base: {}", opts.base);
  log::debug(kCoreLogTarget, "Projects: {}", opts.projects.size());

  // The changes, the source files and, for the surface cache, the blob ids of the work tree, all
  // asked side by side: git's answers take time the walk can use.
  const std::uint64_t git_start = analysis.profiler->now();
  const bool use_cache = opts.cache && !opts.full_analysis;
  // Comparing the work tree, the diff itself tells which files still hold the base's blobs.
  const bool ids_from_diff = use_cache && !opts.head && !opts.files;
  analysis.ids_asked_at_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  std::optional<Result<ChangeSet>> changed;
  parallel_for(use_cache ? 3 : 2, [&](std::size_t i) {
    if (i == 0) {
      changed = opts.files ? get_given_files(opts.cwd, opts.base, opts.head, *opts.files)
                           : get_changed_files(opts.cwd, opts.base, opts.head, ids_from_diff, is_source_path);
    } else if (i == 1) {
      const std::uint64_t walk_start = analysis.profiler->now();
      analysis.listings = std::make_shared<semantic::DirectoryListings>();
      analysis.sources = semantic::walk_workspace_sources(opts.projects, opts.cwd, analysis.listings.get());
      analysis.profiler->add_stage(Stage::Walk, walk_start, analysis.sources->size());
    } else {
      open_surface_cache(analysis, ids_from_diff);
    }
  });
  TALVEK_TRY(ChangeSet changes, std::move(*changed));
  analysis.changed_files = std::move(changes.files);
  if (ids_from_diff) finish_blob_ids(analysis, changes.staged_since_base);
  drop_cache_files(analysis);
  analysis.base_commit = std::move(changes.base_commit);
  analysis.profiler->add_stage(Stage::Git, git_start, analysis.changed_files.size());
  log::debug(kCoreLogTarget, "Found {} changed files", analysis.changed_files.size());
  for (std::string& warning : changes.warnings) analysis.warn(std::move(warning));
  if (analysis.changed_files.empty()) {
    log::debug(kCoreLogTarget, "No changes detected");
    return AffectedProjects{.warnings = std::move(analysis.warnings)};
  }

  const std::uint64_t inputs_start = analysis.profiler->now();
  analysis.lockfile = detect_lockfile_facts(analysis);
  if (std::optional<std::vector<std::string>> everything = apply_global_inputs(analysis)) {
    analysis.profiler->add_stage(Stage::Inputs, inputs_start, opts.projects.size());
    analysis.profiler->print_report();
    return AffectedProjects{
        .projects = std::move(*everything), .warnings = std::move(analysis.warnings), .reasons = analysis.reasons.take()};
  }

  analysis.attribution = AttributionIndex::build(opts.projects, opts.cwd);
  analysis.profiler->add_stage(Stage::Inputs, inputs_start, opts.projects.size());
  build_semantic_analysis(analysis);

  const std::uint64_t trace_start = analysis.profiler->now();
  const Partition partition = partition_changed_files(analysis);
  process_source_files(analysis, partition.sources);
  process_unreadable_files(analysis);
  process_assets(analysis, partition.assets);
  process_lockfile(analysis);
  process_changed_aliases(analysis);
  if (analysis.reasons.wanted()) {
    add_declared_dependents(opts.projects, analysis.affected, [&](const std::string& dependent, const std::string& dependency) {
      analysis.reasons.note(dependent, Reason{.kind = Reason::Kind::Dependency, .name = dependency});
    });
  } else {
    add_declared_dependents(opts.projects, analysis.affected);
  }
  std::vector<NotAffected> not_affected;
  if (analysis.reasons.wanted()) not_affected = importers_not_affected(analysis);
  analysis.parse_ahead.reset();

  std::vector<std::string> names = sorted_names(analysis.affected);
  log::debug(kCoreLogTarget, "Affected projects: {}", debug_list(names));
  analysis.profiler->add_stage(Stage::Trace, trace_start, partition.sources.size() + partition.assets.size());
  release_semantic_analysis(analysis, remains);
  analysis.profiler->print_report();
  return AffectedProjects{.projects = std::move(names),
                          .warnings = std::move(analysis.warnings),
                          .reasons = analysis.reasons.take(),
                          .not_affected = std::move(not_affected)};
}

}  // namespace

namespace {

// The answer of `run`, unless the call is cancelled meanwhile: a step that a stop cuts short (a
// git child killed, a read given up) may leave a smaller answer behind, and that answer is never
// handed back. What was built is freed by the unwinding, or handed over as the remains.
template <class Run>
Result<AffectedProjects> unless_cancelled(Run run) {
  try {
    Result<AffectedProjects> answer = run();
    if (cancel_requested()) return std::unexpected(AffectedError::cancelled());
    return answer;
  } catch (const Cancelled&) {
    return std::unexpected(AffectedError::cancelled());
  }
}

}  // namespace

Result<AffectedProjects> find_affected(AnalysisOptions options, std::shared_ptr<Profiler> profiler) {
  return unless_cancelled([&] { return run_analysis(std::move(options), std::move(profiler), nullptr); });
}

Result<AffectedProjects> find_affected(AnalysisOptions options, std::shared_ptr<Profiler> profiler,
                                       std::shared_ptr<void>& remains) {
  remains.reset();
  return unless_cancelled([&] { return run_analysis(std::move(options), std::move(profiler), &remains); });
}

}  // namespace talvek

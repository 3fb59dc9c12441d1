#include "core/pipeline.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "config/named_inputs.hpp"
#include "core/attribution.hpp"
#include "core/dependents.hpp"
#include "git/changes.hpp"
#include "support/fs.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "workspace/nx.hpp"
#include "workspace/turbo.hpp"

namespace talvek {

namespace {

// What the call knows of the workspace's lockfile. Nothing is detected yet, so no trigger is exempted.
struct LockfileFacts {
  std::optional<std::string> file_name;  // the lockfile's path relative to the root, when one is detected
  bool changed = false;
  bool enabled = false;  // the strategy is not None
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

// A changed source file makes its owners affected. Files outside the semantic index take this
// road alone; there is no index of symbols to trace them through.
void process_source_files(Analysis& analysis, const std::vector<const ChangedFile*>& sources) {
  for (const ChangedFile* file : sources) {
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

  if (std::optional<std::vector<std::string>> everything = apply_global_inputs(analysis)) return std::move(*everything);

  analysis.attribution = AttributionIndex::build(opts.projects, opts.cwd);

  const Partition partition = partition_changed_files(analysis);
  process_source_files(analysis, partition.sources);
  process_assets(analysis, partition.assets);
  add_declared_dependents(opts.projects, analysis.affected);

  std::vector<std::string> names = sorted_names(analysis.affected);
  log::debug(kCoreLogTarget, "Affected projects: {}", debug_list(names));
  analysis.profiler->print_report();
  return names;
}

}  // namespace talvek

// The find-affected pipeline: from a base revision and the workspace's projects to the sorted
// names of the projects that the changes affect.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/explain.hpp"
#include "core/profiler.hpp"
#include "semantic/limits.hpp"
#include "core/strategy.hpp"
#include "support/error.hpp"
#include "workspace/project.hpp"

namespace talvek {

inline constexpr std::string_view kCoreLogTarget = "talvek::core";

struct AnalysisOptions {
  std::string cwd;  // the workspace root as given
  std::string base;
  std::vector<Project> projects;
  std::optional<std::string> head;  // absent: compare with the working tree
  // Parse and bind every source file up front, as the reference for the analysis that parses
  // only what the trace reaches; the answer is the same.
  bool full_analysis = false;
  // Module surfaces are kept between calls in `cache_dir` (relative to `cwd`; absent:
  // <cwd>/node_modules/.cache/talvek, see surface_cache_directory), keyed by content; `cache`
  // false neither reads nor writes them.
  std::optional<std::string> cache_dir;
  bool cache = true;
  LockfileStrategy lockfile_strategy = LockfileStrategy::Direct;
  RootTsconfigStrategy root_tsconfig_strategy = RootTsconfigStrategy::Aliases;
  // The changed files, given from outside instead of asked of git's diff (workspace-relative):
  // each counts as changed on every line, see get_given_files.
  std::optional<std::vector<std::string>> files;
  // Source files of more bytes are not read: each counts as using every change, with a warning.
  std::size_t max_file_size = semantic::kDefaultMaxSourceFileBytes;
  // Records why each project is affected (AffectedProjects::reasons, ::not_affected).
  bool explain = false;
};

// The answer of one call: the affected projects' names, and what the caller should know about
// how they were reached (a fallback taken, an input that could not be read and what it cost), in
// the order it arose. A warning never stands in for an answer: where something could not be
// known, `projects` is widened to cover it.
struct AffectedProjects {
  std::vector<std::string> projects;
  std::vector<std::string> warnings;
  // With explain: the shortest reason found for each affected project, and the projects that
  // import from a changed file without being affected.
  std::map<std::string, Reason> reasons;
  std::vector<NotAffected> not_affected;
};

// Fails only when the workspace root cannot be resolved, an option is invalid or change detection
// fails; every other problem is logged (and, when it changes what the answer can rest on, warned
// of) and the analysis goes on without it. Names are sorted byte-wise.
[[nodiscard]] Result<AffectedProjects> find_affected(AnalysisOptions options, std::shared_ptr<Profiler> profiler);

// The same, except that what the call built for its analysis (the semantic index and its readers)
// is not freed before the answer is returned: it is handed to `remains` (left empty when nothing
// was built) for the caller to let go of later, off the answer's path.
[[nodiscard]] Result<AffectedProjects> find_affected(AnalysisOptions options, std::shared_ptr<Profiler> profiler,
                                                     std::shared_ptr<void>& remains);

// Source files by extension (the text after the last dot of the file name, case-sensitive;
// a name whose only dot is its first character has none): ts tsx mts cts js jsx mjs cjs.
bool is_source_path(std::string_view path);

}  // namespace talvek

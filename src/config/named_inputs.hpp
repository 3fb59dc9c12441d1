// Workspace-wide inputs: files whose change affects every project, whatever the symbol analysis
// says. For Nx they come from the `namedInputs` of nx.json (expanded from "default"), for Turbo
// from the `globalDependencies` of its configuration. The Nx form also yields project-root
// negation patterns ("!{projectRoot}/...") that keep matching changed files out of the analysis.
//
// Nothing here fails its caller: an unreadable or malformed configuration means no patterns, and
// invalid or unsupported entries are skipped with the records of target talvek::named_inputs.
// Globs use kDefaultGlobOptions and are matched against workspace-relative paths as git prints
// them; paths that are not valid UTF-8 never match.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff.hpp"
#include "support/error.hpp"
#include "support/glob.hpp"
#include "workspace/project.hpp"

namespace talvek {

inline constexpr std::string_view kNamedInputsLogTarget = "talvek::named_inputs";

struct GlobalPattern {
  std::string origin;        // named input name, "globalDependencies", or "rootTsConfig"
  std::string pattern_text;  // as written (for Nx including "{workspaceRoot}/")
  Glob primary;
  std::optional<Glob> directory_glob;  // literal paths only: "{literal}/**"
};

struct NegationPattern {
  std::string text;  // the part after "!{projectRoot}/"
  Glob glob;
};

// At least one of the two lists is non-empty; both keep resolution order.
struct GlobalPatterns {
  std::vector<GlobalPattern> global_patterns;
  std::vector<NegationPattern> negation_patterns;
};

struct GlobalTrigger {
  std::string path;
  std::string origin;
  std::string pattern_text;
};

// The "{workspaceRoot}/" patterns and project-root negations reachable from namedInputs.default
// of the root's nx.json (strict JSON). Nothing when the file is missing, unreadable or malformed
// (silently), or when no actionable pattern is found.
std::optional<GlobalPatterns> resolve_named_inputs(const std::string& root);

// The Turbo globalDependencies of the root as global patterns (no negations). Nothing without a
// readable configuration or without one usable entry.
std::optional<GlobalPatterns> resolve_global_dependencies(const std::string& root);

// `relative` is the workspace-relative part of `pattern_text`. With a glob character
// (!*?[]{}) it is compiled as it is; otherwise it is a literal path: trailing "/" removed, and a
// directory glob "{literal}/**" added so that a directory entry covers everything below it.
// nullopt inside: the pattern is empty. The error is the glob compiler's message.
TextResult<std::optional<GlobalPattern>> compile_global_pattern(std::string origin, std::string pattern_text,
                                                                std::string_view relative);

// One trigger per changed file that matches a pattern (the first pattern that matches, its
// directory glob tested before its primary), in changed-file order.
std::vector<GlobalTrigger> find_global_triggers(const GlobalPatterns& patterns,
                                                const std::vector<ChangedFile>& files);

// The changed files that no negation excludes: a file inside a project's root (compared by path
// components, as normalize_root writes them: a root "" or "." contains every path, "./x" the paths
// under "x") is tested by its path relative to that root. Order is kept.
std::vector<ChangedFile> filter_by_negations(const std::vector<NegationPattern>& negations,
                                             std::vector<ChangedFile> files,
                                             const std::vector<Project>& projects);

}  // namespace talvek

// Which packages changed between two lockfile records, and which of the workspace's direct
// dependencies those changes reach through the packages that depend on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lockfile/lockfile.hpp"
#include "lockfile/parsed.hpp"
#include "support/error.hpp"

namespace talvek::lockfile {

using NameSet = std::unordered_set<std::string>;
// Package name → the names of the packages that list it among their dependencies.
using DependentsMap = std::unordered_map<std::string, NameSet>;

// The names of the packages whose instances (entries of one key) were added, removed or changed
// in version or in integrity (integrities compared only under equal cache keys and equal algorithms).
NameSet diff_lockfile_packages(const ParsedLockfile& head, const ParsedLockfile& base);

DependentsMap build_dependents(const ParsedLockfile& record);
// Adds every set of `from` into `into`.
void merge_dependents(DependentsMap& into, const DependentsMap& from);

// The changed names and every name that depends on one of them, transitively.
NameSet reach_dependents(const NameSet& changed, const DependentsMap& dependents);

// The direct dependencies among reach_dependents(changed): those that changed and those that
// depend on a changed package, also through other direct dependencies.
NameSet resolve_affected_direct(const NameSet& changed, const DependentsMap& dependents, const NameSet& direct);

// The package an import specifier names (@scope/pkg/sub → @scope/pkg, lodash/fp → lodash),
// when it is in `names`; relative and absolute specifiers name none.
std::optional<std::string_view> package_name_from_specifier(std::string_view specifier, const NameSet& names);

struct LockfileAnalysis {
  // The packages whose imports count as changed: the direct dependencies whose locked versions
  // (or whose dependencies' versions) differ. When a yarn manifest could not be read, its direct
  // dependencies are unknown and every package that a change reaches is in the set.
  NameSet packages;
  // For each of `packages`: its locked versions at base and at head, ", "-joined in byte order
  // (empty where it is not locked; equal when only a dependency of it moved).
  std::unordered_map<std::string, std::pair<std::string, std::string>> versions;
  // Plain English sentences on what could not be known and how the set was widened for it.
  std::vector<std::string> warnings;
};

// Compares the lockfile (and, for yarn, the manifests that declare the direct dependencies) at
// `head`, or in the working tree when there is none, with the same files at `base_commit`. A
// lockfile missing on one side counts as one without packages. Any error of reading or parsing
// ends the analysis with that error.
[[nodiscard]] Result<LockfileAnalysis> analyze_lockfile(const std::string& root, std::string_view base_commit,
                                                        const std::optional<std::string>& head, LockfileKind kind);

}  // namespace talvek::lockfile

// Which packages changed between two lockfile records, and which of the workspace's direct
// dependencies those changes reach through the packages that depend on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lockfile/lockfile.hpp"
#include "lockfile/parsed.hpp"
#include "support/error.hpp"

namespace talvek::lockfile {

using NameSet = std::unordered_set<std::string>;
// Package name → the names of the packages that list it among their dependencies.
using DependentsMap = std::unordered_map<std::string, NameSet>;

// The names of the packages whose instances were added, removed or changed in version or in
// integrity (integrities compared only under equal cache keys and equal algorithms).
NameSet diff_lockfile_packages(const ParsedLockfile& head, const ParsedLockfile& base);

DependentsMap build_dependents(const ParsedLockfile& record);
// Adds every set of `from` into `into`.
void merge_dependents(DependentsMap& into, const DependentsMap& from);

// The direct dependencies that each changed package is, or that depend on it transitively.
NameSet resolve_affected_direct(const NameSet& changed, const DependentsMap& dependents, const NameSet& direct);

// The package an import specifier names (@scope/pkg/sub → @scope/pkg, lodash/fp → lodash),
// when it is in `names`; relative and absolute specifiers name none.
std::optional<std::string_view> package_name_from_specifier(std::string_view specifier, const NameSet& names);

// The direct dependencies whose locked versions (or whose dependencies' versions) differ between
// the working tree and `base_commit`. Any error of reading or parsing ends the analysis.
[[nodiscard]] Result<NameSet> analyze_lockfile(const std::string& root, std::string_view base_commit,
                                               LockfileKind kind);

}  // namespace talvek::lockfile

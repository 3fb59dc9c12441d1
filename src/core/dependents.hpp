// Declared dependents: projects that say they depend on another project without importing it,
// through Nx `implicitDependencies` or the project names their target configuration refers to.
#pragma once

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "workspace/project.hpp"

namespace talvek {

enum class DependentReason { Implicit, TargetConfig };

const char* dependent_reason_name(DependentReason reason);

// Names, globs (a pattern holding `*`, `?` or `[`, matched against every name in `all_names`) and
// "!"-exclusions (a literal or a glob) turned into project names: sorted byte-wise, no duplicates.
// A literal is kept whether or not a project has that name. Invalid globs are logged and dropped.
std::vector<std::string> resolve_dependency_patterns(const std::vector<std::string>& patterns,
                                                     const std::vector<std::string>& all_names);

// Inserts every project that declares a dependency on a project in `affected`, to the closure:
// a project that declares a dependency on an inserted one is inserted too (cycles end). A project
// is never its own dependent; "dependencies" and "self" in `config_dependencies` are keywords of
// the target configuration, not project names.
// `added`, when given, is told of each project inserted and the affected project it depends on.
void add_declared_dependents(const std::vector<Project>& projects, std::unordered_set<std::string>& affected,
                             const std::function<void(const std::string& dependent, const std::string& dependency)>& added = {});

}  // namespace talvek

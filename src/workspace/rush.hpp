// Rush repositories: recognised by a rush.json in the workspace root.
#pragma once

#include <string>
#include <vector>

#include "support/error.hpp"
#include "workspace/project.hpp"

namespace talvek {

inline constexpr const char* kRushLogTarget = "talvek::workspace::rush";

// "rush.json" exists in the root (any kind of entry; an entry that cannot be examined counts as absent).
bool is_rush_workspace(const std::string& root);

// The projects listed in rush.json, in file order. A project's root and source root are its
// `projectFolder` in normalize_root's form ("./apps/web/" is "apps/web", "." is "").
[[nodiscard]] Result<std::vector<Project>> discover_rush_projects(const std::string& root);

}  // namespace talvek

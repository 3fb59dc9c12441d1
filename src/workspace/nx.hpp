// Nx workspaces: recognised by an nx.json in the workspace root.
#pragma once

#include <string>
#include <vector>

#include "support/error.hpp"
#include "workspace/project.hpp"

namespace talvek {

inline constexpr const char* kNxLogTarget = "talvek::workspace::nx";

// "nx.json" exists in the root (any kind of entry; an entry that cannot be examined counts as absent).
bool is_nx_workspace(const std::string& root);

// The projects of project.json files and of workspace.json.
[[nodiscard]] Result<std::vector<Project>> discover_nx_projects(const std::string& root);

}  // namespace talvek

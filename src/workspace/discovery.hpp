// Picks the kind of monorepo the workspace root holds and runs exactly one discoverer for it.
#pragma once

#include <string>
#include <vector>

#include "support/error.hpp"
#include "workspace/project.hpp"

namespace talvek {

// `root` is a canonical absolute path. Order: Nx (nx.json), else the package-manager discoverer when
// a Turbo configuration or package-manager workspaces exist, else Rush (rush.json), else nothing.
// The list is the discoverer's own: not sorted, not deduplicated.
[[nodiscard]] Result<std::vector<Project>> discover_workspace_projects(const std::string& root);

}  // namespace talvek

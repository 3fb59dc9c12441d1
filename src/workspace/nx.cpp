#include "workspace/nx.hpp"

#include "support/fs.hpp"
#include "support/paths.hpp"

namespace talvek {

bool is_nx_workspace(const std::string& root) { return path_exists(join_path(root, "nx.json")); }

Result<std::vector<Project>> discover_nx_projects(const std::string& /*root*/) {
  // Reading project.json and workspace.json projects is not built yet; an empty answer would be a
  // silently wrong one, so the caller gets a clear error instead.
  return unexpected(AffectedError::other("Nx workspace discovery is not supported yet"));
}

}  // namespace talvek

#include "workspace/rush.hpp"

#include "support/fs.hpp"
#include "support/paths.hpp"

namespace talvek {

bool is_rush_workspace(const std::string& root) { return path_exists(join_path(root, "rush.json")); }

Result<std::vector<Project>> discover_rush_projects(const std::string& /*root*/) {
  // Reading rush.json is not built yet; an empty answer would be a silently wrong one.
  return unexpected(AffectedError::other("Rush workspace discovery is not supported yet"));
}

}  // namespace talvek

#include "workspace/discovery.hpp"

#include "support/cancel.hpp"
#include "workspace/nx.hpp"
#include "workspace/rush.hpp"
#include "workspace/turbo.hpp"
#include "workspace/workspaces.hpp"

namespace talvek {

namespace {

Result<std::vector<Project>> discover_in(const std::string& root) {
  if (is_nx_workspace(root)) return discover_nx_projects(root);
  // A Turbo file only selects the package-manager discoverer; its content is not read here.
  if (find_turbo_config(root)) return discover_package_workspaces(root);
  if (has_package_workspaces(root)) return discover_package_workspaces(root);
  if (is_rush_workspace(root)) return discover_rush_projects(root);
  return std::vector<Project>{};
}

}  // namespace

Result<std::vector<Project>> discover_workspace_projects(const std::string& root) {
  try {
    Result<std::vector<Project>> projects = discover_in(root);
    // A walk that the stop cut short finds fewer projects: that list is never handed back.
    if (cancel_requested()) return std::unexpected(AffectedError::cancelled());
    return projects;
  } catch (const Cancelled&) {
    return std::unexpected(AffectedError::cancelled());
  }
}

}  // namespace talvek

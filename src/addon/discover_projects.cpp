#include <fmt/format.h>

#include "addon/exports.hpp"
#include "addon/project_record.hpp"
#include "addon/values.hpp"
#include "support/fs.hpp"
#include "workspace/discovery.hpp"

namespace talvek::addon {

Binding<napi_value> discover_projects(napi_env env, napi_value root) {
  TALVEK_TRY(std::string given, to_string(env, root));
  Result<std::string> canonical = canonicalize(given);
  if (!canonical) {
    return std::unexpected(from_affected_error(AffectedError::invalid_configuration(
        fmt::format("cannot resolve workspace root {}: {}", given, os_error_text(canonical.error().code())))));
  }
  Result<std::vector<Project>> projects = discover_workspace_projects(*canonical);
  if (!projects) return std::unexpected(from_affected_error(projects.error()));
  return make_array(env, projects->size(), [&](std::size_t i) { return write_napi_project(env, (*projects)[i]); });
}

}  // namespace talvek::addon

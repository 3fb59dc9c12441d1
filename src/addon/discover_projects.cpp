#include <fmt/format.h>

#include "addon/async_call.hpp"
#include "addon/exports.hpp"
#include "addon/project_record.hpp"
#include "addon/values.hpp"
#include "addon/watched_call.hpp"
#include "support/fs.hpp"
#include "workspace/discovery.hpp"

namespace talvek::addon {

namespace {

// The library's part, on whichever thread runs it; no Node-API call.
Result<std::vector<Project>> discover(const std::string& given) {
  Result<std::string> canonical = canonical_directory(given);
  if (!canonical) {
    return std::unexpected(AffectedError::invalid_configuration(
        fmt::format("cannot resolve workspace root {}: {}", given, os_error_text(canonical.error().code()))));
  }
  return discover_workspace_projects(*canonical);
}

Binding<napi_value> answer_of(napi_env env, const Result<std::vector<Project>>& projects) {
  if (!projects) return std::unexpected(from_affected_error(projects.error()));
  return as_internal(
      make_array(env, projects->size(), [&](std::size_t i) { return write_napi_project(env, (*projects)[i]); }));
}

class DiscoverProjectsTask final : public AsyncTask {
 public:
  explicit DiscoverProjectsTask(std::string root) : root_(std::move(root)) {}

  void run() override { projects_ = discover(root_); }
  Binding<napi_value> answer(napi_env env) override { return answer_of(env, *projects_); }

 private:
  std::string root_;
  std::optional<Result<std::vector<Project>>> projects_;
};

}  // namespace

Binding<napi_value> discover_projects(napi_env env, napi_value root) {
  TALVEK_TRY(std::string given, to_string(env, root));
  TALVEK_TRY_VOID(hand_over_environment(env));
  return answer_of(env, run_watched(env, [&] { return discover(given); }));
}

Binding<std::unique_ptr<AsyncTask>> discover_projects_task(napi_env env, napi_value root) {
  TALVEK_TRY(std::string given, to_string(env, root));
  TALVEK_TRY_VOID(hand_over_environment(env));
  return std::make_unique<DiscoverProjectsTask>(std::move(given));
}

}  // namespace talvek::addon

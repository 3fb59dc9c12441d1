#include <optional>
#include <string>
#include <vector>

#include "addon/exports.hpp"
#include "addon/project_record.hpp"
#include "addon/values.hpp"

namespace talvek::addon {

namespace {

constexpr std::string_view kRecord = "FindAffectedOptions";

struct FindAffectedOptions {
  std::string cwd;
  std::string base;
  std::optional<std::string> head;
  std::vector<Project> projects;
  std::optional<bool> enable_profiling;
  std::optional<std::string> lockfile_strategy;
  std::optional<std::string> root_tsconfig_strategy;
};

Binding<std::vector<Project>> to_projects(napi_env env, napi_value value) {
  return to_array(env, value, read_napi_project);
}

Binding<FindAffectedOptions> read_options(napi_env env, napi_value value) {
  RecordReader reader(env, value, kRecord);
  FindAffectedOptions options;
  TALVEK_TRY(options.cwd, reader.required("cwd", to_string));
  TALVEK_TRY(options.base, reader.required("base", to_string));
  TALVEK_TRY(options.head, reader.optional("head", to_string));
  TALVEK_TRY(options.projects, reader.required("projects", to_projects));
  TALVEK_TRY(options.enable_profiling, reader.optional("enableProfiling", to_bool));
  TALVEK_TRY(options.lockfile_strategy, reader.optional("lockfileStrategy", to_string));
  TALVEK_TRY(options.root_tsconfig_strategy, reader.optional("rootTsconfigStrategy", to_string));
  return options;
}

}  // namespace

Binding<napi_value> find_affected(napi_env env, napi_value value) {
  TALVEK_TRY(FindAffectedOptions options, read_options(env, value));
  (void)options;
  // The options are validated; the analysis itself is not part of this build yet.
  return std::unexpected(BindingError{napi_generic_failure, "findAffected is not available in this version"});
}

}  // namespace talvek::addon

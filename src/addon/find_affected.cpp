#include <optional>
#include <string>
#include <vector>

#include "addon/exports.hpp"
#include "addon/project_record.hpp"
#include "addon/reasons.hpp"
#include "addon/values.hpp"
#include "core/pipeline.hpp"
#include "core/profiler.hpp"
#include "core/strategy.hpp"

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
  std::optional<bool> full_analysis;
  std::optional<std::string> cache_dir;
  std::optional<bool> cache;
  std::optional<bool> explain;
  std::optional<std::vector<std::string>> files;
};

Binding<std::vector<Project>> to_projects(napi_env env, napi_value value) {
  return to_array(env, value, read_napi_project);
}

// A revision: a string that is not empty (an empty head would silently compare HEAD with itself).
Binding<std::string> to_revision(napi_env env, napi_value value) {
  TALVEK_TRY(std::string text, to_string(env, value));
  if (text.empty()) return std::unexpected(BindingError{napi_invalid_arg, "A revision must not be an empty string"});
  return text;
}

Binding<FindAffectedOptions> read_options(napi_env env, napi_value value) {
  RecordReader reader(env, value, kRecord);
  FindAffectedOptions options;
  TALVEK_TRY(options.cwd, reader.required("cwd", to_string));
  TALVEK_TRY(options.base, reader.required("base", to_revision));
  TALVEK_TRY(options.head, reader.optional("head", to_revision));
  TALVEK_TRY(options.projects, reader.required("projects", to_projects));
  TALVEK_TRY(options.enable_profiling, reader.optional("enableProfiling", to_bool));
  TALVEK_TRY(options.lockfile_strategy, reader.optional("lockfileStrategy", to_string));
  TALVEK_TRY(options.root_tsconfig_strategy, reader.optional("rootTsconfigStrategy", to_string));
  TALVEK_TRY(options.full_analysis, reader.optional("fullAnalysis", to_bool));
  TALVEK_TRY(options.cache_dir, reader.optional("cacheDir", to_string));
  TALVEK_TRY(options.cache, reader.optional("cache", to_bool));
  TALVEK_TRY(options.explain, reader.optional("explain", to_bool));
  TALVEK_TRY(options.files, reader.optional("files", to_string_array));
  return options;
}

template <class T>
Binding<T> strategy_or_failure(TextResult<T> parsed) {
  if (!parsed) return std::unexpected(BindingError{napi_generic_failure, std::move(parsed).error()});
  return *parsed;
}

// { affectedProjects: [...], warnings: [...] }, and with `explain` { reasons, notAffected }, all
// ordinary data properties.
Binding<napi_value> make_result(napi_env env, const AffectedProjects& answer, bool explain) {
  TALVEK_TRY(napi_value projects, make_string_array(env, answer.projects));
  TALVEK_TRY(napi_value warnings, make_string_array(env, answer.warnings));
  napi_value object;
  if (napi_status status = napi_create_object(env, &object); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to create napi Object"});
  }
  constexpr auto kAttributes = static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable);
  napi_value reasons = nullptr;
  napi_value not_affected = nullptr;
  if (explain) {
    TALVEK_TRY(reasons, make_reasons(env, answer.reasons));
    TALVEK_TRY(not_affected, make_not_affected(env, answer.not_affected));
  }
  const napi_property_descriptor properties[] = {
      {.utf8name = "affectedProjects", .value = projects, .attributes = kAttributes},
      {.utf8name = "warnings", .value = warnings, .attributes = kAttributes},
      {.utf8name = "reasons", .value = reasons, .attributes = kAttributes},
      {.utf8name = "notAffected", .value = not_affected, .attributes = kAttributes},
  };
  if (napi_status status = napi_define_properties(env, object, explain ? 4 : 2, properties); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to define the properties of the result"});
  }
  return object;
}

}  // namespace

Binding<napi_value> find_affected(napi_env env, napi_value value) {
  TALVEK_TRY(FindAffectedOptions options, read_options(env, value));
  auto profiler = std::make_shared<Profiler>(options.enable_profiling.value_or(false));
  AnalysisOptions analysis{
      .cwd = std::move(options.cwd),
      .base = std::move(options.base),
      .projects = std::move(options.projects),
      .head = std::move(options.head),
      .full_analysis = options.full_analysis.value_or(false),
      .cache_dir = std::move(options.cache_dir),
      .cache = options.cache.value_or(true),
      .files = std::move(options.files),
      .explain = options.explain.value_or(false),
  };
  if (options.lockfile_strategy) {
    TALVEK_TRY(analysis.lockfile_strategy, strategy_or_failure(parse_lockfile_strategy(*options.lockfile_strategy)));
  }
  if (options.root_tsconfig_strategy) {
    TALVEK_TRY(analysis.root_tsconfig_strategy,
               strategy_or_failure(parse_root_tsconfig_strategy(*options.root_tsconfig_strategy)));
  }
  const bool analysis_explain = analysis.explain;
  // What the call builds is freed after its answer is made, on the state's thread; the previous
  // call's is let go of first, so that two never add up.
  AddonState* state = addon_state(env);
  std::shared_ptr<void> remains;
  if (state != nullptr) state->release.wait_idle();
  Result<AffectedProjects> answer = state != nullptr
                                        ? talvek::find_affected(std::move(analysis), std::move(profiler), remains)
                                        : talvek::find_affected(std::move(analysis), std::move(profiler));
  if (state != nullptr) state->release.release(std::move(remains));
  if (!answer) return std::unexpected(from_affected_error(answer.error()));
  return make_result(env, *answer, analysis_explain);
}

}  // namespace talvek::addon

#include <optional>
#include <string>
#include <vector>

#include "addon/async_call.hpp"
#include "addon/exports.hpp"
#include "addon/project_record.hpp"
#include "addon/reasons.hpp"
#include "addon/values.hpp"
#include "addon/watched_call.hpp"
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
  std::optional<std::size_t> max_file_size;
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
  // Reading a property of undefined or null would raise a bare TypeError instead.
  napi_valuetype type = napi_undefined;
  if (napi_status status = napi_typeof(env, value, &type); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to get the type of the options"});
  }
  if (type != napi_object) {
    return std::unexpected(BindingError{
        napi_object_expected, fmt::format("Failed to convert JavaScript value `{}` into an object", describe_value(env, value))});
  }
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
  TALVEK_TRY(options.max_file_size, reader.optional("maxFileSize", to_byte_count));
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

// A call's options as the library takes them, read and checked on the calling thread.
struct AffectedRequest {
  AnalysisOptions analysis;
  std::shared_ptr<Profiler> profiler;
};

Binding<AffectedRequest> read_request(napi_env env, napi_value value) {
  TALVEK_TRY(FindAffectedOptions options, read_options(env, value));
  TALVEK_TRY_VOID(hand_over_environment(env));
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
      .max_file_size = options.max_file_size.value_or(semantic::kDefaultMaxSourceFileBytes),
      .explain = options.explain.value_or(false),
  };
  if (options.lockfile_strategy) {
    TALVEK_TRY(analysis.lockfile_strategy, strategy_or_failure(parse_lockfile_strategy(*options.lockfile_strategy)));
  }
  if (options.root_tsconfig_strategy) {
    TALVEK_TRY(analysis.root_tsconfig_strategy,
               strategy_or_failure(parse_root_tsconfig_strategy(*options.root_tsconfig_strategy)));
  }
  return AffectedRequest{.analysis = std::move(analysis), .profiler = std::move(profiler)};
}

// The library's call, on whichever thread runs it; no Node-API call. What the call builds is
// freed after its answer is made, on `release`'s thread (here, when there is none). A call first
// waits for what earlier calls handed over to be let go of, so that calls made one after another
// never add up; calls in flight at once (async ones, or from worker threads) each build their
// own and hand it over when done, without waiting for one another.
Result<AffectedProjects> analyse(AffectedRequest request, BackgroundRelease* release) {
  if (release == nullptr) return talvek::find_affected(std::move(request.analysis), std::move(request.profiler));
  release->wait_idle();
  std::shared_ptr<void> remains;
  Result<AffectedProjects> answer =
      talvek::find_affected(std::move(request.analysis), std::move(request.profiler), remains);
  release->release(std::move(remains));
  return answer;
}

Binding<napi_value> answer_of(napi_env env, const Result<AffectedProjects>& answer, bool explain) {
  if (!answer) return std::unexpected(from_affected_error(answer.error()));
  return as_internal(make_result(env, *answer, explain));
}

class FindAffectedTask final : public AsyncTask {
 public:
  FindAffectedTask(AffectedRequest request, std::shared_ptr<BackgroundRelease> release)
      : explain_(request.analysis.explain), request_(std::move(request)), release_(std::move(release)) {}

  void run() override { answer_ = analyse(std::move(request_), release_.get()); }
  Binding<napi_value> answer(napi_env env) override { return answer_of(env, *answer_, explain_); }

 private:
  bool explain_;
  AffectedRequest request_;
  // Shared with the environment's state, which may be gone (a worker terminated) before the run ends.
  std::shared_ptr<BackgroundRelease> release_;
  std::optional<Result<AffectedProjects>> answer_;
};

}  // namespace

Binding<napi_value> find_affected(napi_env env, napi_value value) {
  TALVEK_TRY(AffectedRequest request, read_request(env, value));
  AddonState* state = addon_state(env);
  const bool explain = request.analysis.explain;
  BackgroundRelease* release = state != nullptr ? state->release.get() : nullptr;
  return answer_of(env, run_watched(env, [&] { return analyse(std::move(request), release); }), explain);
}

Binding<std::unique_ptr<AsyncTask>> find_affected_task(napi_env env, napi_value value) {
  TALVEK_TRY(AffectedRequest request, read_request(env, value));
  AddonState* state = addon_state(env);
  return std::make_unique<FindAffectedTask>(std::move(request), state != nullptr ? state->release : nullptr);
}

}  // namespace talvek::addon

// The exported functions, given their first argument.
#pragma once

#include <node_api.h>

#include <memory>

#include "addon/async_call.hpp"
#include "addon/binding_error.hpp"
#include "support/background_release.hpp"

namespace talvek::addon {

// What the add-on keeps per Node.js environment (its instance data), freed when the environment
// goes away: the thread that frees what each findAffected call built once its answer is back.
// Shared with the async calls in flight, which may outlive the environment (a worker terminated
// while they run) and hand their remains over when they end.
struct AddonState {
  std::shared_ptr<BackgroundRelease> release = std::make_shared<BackgroundRelease>();
};

// The state of `env`, or nullptr when it cannot be read.
AddonState* addon_state(napi_env env);

// Copies process.env for the library's children (set_environment), on the calling thread: every
// exported function does so before it starts the library's work.
Binding<void> hand_over_environment(napi_env env);

// discoverProjects(root: string): Project[]
Binding<napi_value> discover_projects(napi_env env, napi_value root);

// findAffected(options: FindAffectedOptions): FindAffectedResult
Binding<napi_value> find_affected(napi_env env, napi_value options);

// The work of discoverProjectsAsync and findAffectedAsync: the argument is read here, on the
// JavaScript thread, and fails as the synchronous form's does; the rest runs on a worker thread.
Binding<std::unique_ptr<AsyncTask>> discover_projects_task(napi_env env, napi_value root);
Binding<std::unique_ptr<AsyncTask>> find_affected_task(napi_env env, napi_value options);

// setLogLevel(level: 'off' | 'warn' | 'debug'): undefined
Binding<napi_value> set_log_level(napi_env env, napi_value level);

}  // namespace talvek::addon

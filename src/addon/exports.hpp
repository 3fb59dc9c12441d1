// The two exported functions, given their first argument.
#pragma once

#include <node_api.h>

#include "addon/binding_error.hpp"
#include "support/background_release.hpp"

namespace talvek::addon {

// What the add-on keeps per Node.js environment (its instance data), freed when the environment
// goes away: the thread that frees what each findAffected call built once its answer is back.
struct AddonState {
  BackgroundRelease release;
};

// The state of `env`, or nullptr when it cannot be read.
AddonState* addon_state(napi_env env);

// discoverProjects(root: string): NapiProject[]
Binding<napi_value> discover_projects(napi_env env, napi_value root);

// findAffected(options: FindAffectedOptions): FindAffectedResult
Binding<napi_value> find_affected(napi_env env, napi_value options);

}  // namespace talvek::addon

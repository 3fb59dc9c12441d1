// The two exported functions, given their first argument.
#pragma once

#include <node_api.h>

#include "addon/binding_error.hpp"

namespace talvek::addon {

// discoverProjects(root: string): NapiProject[]
Binding<napi_value> discover_projects(napi_env env, napi_value root);

// findAffected(options: FindAffectedOptions): FindAffectedResult
Binding<napi_value> find_affected(napi_env env, napi_value options);

}  // namespace talvek::addon

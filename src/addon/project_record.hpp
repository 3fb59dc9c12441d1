// The JavaScript NapiProject record and its conversions to and from Project.
#pragma once

#include <node_api.h>

#include "addon/binding_error.hpp"
#include "workspace/project.hpp"

namespace talvek::addon {

// Reads name, root, sourceRoot, tsConfig, implicitDependencies, configDependencies, targets in that
// order. An absent root is a copy of sourceRoot; absent configDependencies is an empty list.
Binding<Project> read_napi_project(napi_env env, napi_value value);

// name, sourceRoot, implicitDependencies and targets as data properties, then root, tsConfig (only
// when the project has one) and configDependencies.
Binding<napi_value> write_napi_project(napi_env env, const Project& project);

}  // namespace talvek::addon

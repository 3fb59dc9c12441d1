// The reasons of an explained answer as plain JS records.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <node_api.h>

#include "addon/binding_error.hpp"
#include "core/explain.hpp"

namespace talvek::addon {

// { [project]: { kind, ... } }: see index.d.ts for the fields of each kind.
Binding<napi_value> make_reasons(napi_env env, const std::map<std::string, Reason>& reasons);

// [{ project, file, line, from, names }]
Binding<napi_value> make_not_affected(napi_env env, const std::vector<NotAffected>& entries);

}  // namespace talvek::addon

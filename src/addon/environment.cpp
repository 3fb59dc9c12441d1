#include <node_api.h>

#include <memory>
#include <string>
#include <vector>

#include "addon/exports.hpp"
#include "addon/values.hpp"
#include "support/environment.hpp"

namespace talvek::addon {

namespace {

Binding<napi_value> named(napi_env env, napi_value object, const char* name) {
  napi_value value;
  if (napi_status status = napi_get_named_property(env, object, name, &value); status != napi_ok) {
    return std::unexpected(BindingError{status, fmt::format("Failed to read {}", name)});
  }
  return value;
}

}  // namespace

// Node.js reads and writes process.env under a lock of its own, so that a worker's read never
// meets the main thread's write half done; the C library's environ has no such lock. The copy is
// made through process.env, on the calling thread.
Binding<void> hand_over_environment(napi_env env) {
  napi_value global;
  if (napi_status status = napi_get_global(env, &global); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to get the global object"});
  }
  TALVEK_TRY(napi_value process, named(env, global, "process"));
  TALVEK_TRY(napi_value variables, named(env, process, "env"));
  napi_value names;
  if (napi_status status = napi_get_property_names(env, variables, &names); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to list process.env"});
  }
  uint32_t count = 0;
  if (napi_status status = napi_get_array_length(env, names, &count); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to list process.env"});
  }
  std::vector<std::string> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    HandleScope scope(env);
    napi_value name;
    napi_value value;
    if (napi_get_element(env, names, i, &name) != napi_ok) continue;
    if (napi_get_property(env, variables, name, &value) != napi_ok) continue;
    Binding<std::string> key = to_string(env, name);
    Binding<std::string> text = to_string(env, value);
    // A variable changed to something else under us, or a name that cannot be one: left out.
    if (!key || !text || key->find('=') != std::string::npos) continue;
    entries.push_back(*key + "=" + *text);
  }
  set_environment(std::make_shared<const Environment>(std::move(entries)));
  return {};
}

}  // namespace talvek::addon

// Module entry: installs findAffected and discoverProjects on the exports object.
#include <node_api.h>

#include <fmt/format.h>

#include "addon/callback.hpp"
#include "addon/exports.hpp"

namespace talvek::addon {

Binding<napi_value> first_argument(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value argv[1];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return std::unexpected(BindingError{napi_generic_failure, "Failed to initialize napi function call."});
  }
  // Missing arguments are filled with `undefined` by Node-API.
  return argv[0];
}

namespace {

napi_value find_affected_callback(napi_env env, napi_callback_info info) {
  return run_callback(env, [&]() -> Binding<napi_value> {
    TALVEK_TRY(napi_value argument, first_argument(env, info));
    return find_affected(env, argument);
  });
}

napi_value discover_projects_callback(napi_env env, napi_callback_info info) {
  return run_callback(env, [&]() -> Binding<napi_value> {
    TALVEK_TRY(napi_value argument, first_argument(env, info));
    return discover_projects(env, argument);
  });
}

Binding<void> register_function(napi_env env, napi_value exports, std::string_view js_name,
                                std::string_view native_name, napi_callback callback) {
  napi_value fn;
  const std::string message = fmt::format("Failed to register function `{}`", native_name);
  if (napi_status status = napi_create_function(env, js_name.data(), js_name.size(), callback, nullptr, &fn);
      status != napi_ok) {
    return std::unexpected(BindingError{status, message});
  }
  if (napi_status status = napi_set_named_property(env, exports, std::string(js_name).c_str(), fn);
      status != napi_ok) {
    return std::unexpected(BindingError{status, message});
  }
  return {};
}

}  // namespace

AddonState* addon_state(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<AddonState*>(data);
}

namespace {

// Installs the environment's state; its finalizer, when the environment is torn down, waits for
// the pending frees.
Binding<void> install_state(napi_env env) {
  // Loaded again into the same environment (its require cache cleared): the state that is there
  // stays, since setting it anew would leave the old one, and what it is still freeing, unowned.
  if (addon_state(env) != nullptr) return {};
  auto* state = new AddonState();
  const napi_finalize finalize = [](napi_env, void* data, void*) { delete static_cast<AddonState*>(data); };
  if (napi_status status = napi_set_instance_data(env, state, finalize, nullptr); status != napi_ok) {
    delete state;
    return std::unexpected(BindingError{status, "Failed to set the add-on's instance data"});
  }
  return {};
}

}  // namespace

}  // namespace talvek::addon

extern "C" NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace talvek::addon;
  return run_callback(env, [&]() -> Binding<napi_value> {
    TALVEK_TRY_VOID(install_state(env));
    TALVEK_TRY_VOID(register_function(env, exports, "findAffected", "find_affected", find_affected_callback));
    TALVEK_TRY_VOID(
        register_function(env, exports, "discoverProjects", "discover_projects", discover_projects_callback));
    return exports;
  });
}

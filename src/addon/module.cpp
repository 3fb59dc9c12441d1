// Module entry: installs findAffected, discoverProjects, their async forms and setLogLevel on the
// exports object.
#include <node_api.h>

#include <fmt/format.h>

#include "addon/async_call.hpp"
#include "addon/callback.hpp"
#include "addon/exports.hpp"

namespace talvek::addon {

Binding<napi_value> first_argument(napi_env env, napi_callback_info info) {
  std::size_t argc = 1;
  napi_value argv[1];
  if (napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr) != napi_ok) {
    return std::unexpected(BindingError{napi_generic_failure, "Failed to initialize napi function call.", kInternal});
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

napi_value set_log_level_callback(napi_env env, napi_callback_info info) {
  return run_callback(env, [&]() -> Binding<napi_value> {
    TALVEK_TRY(napi_value argument, first_argument(env, info));
    return set_log_level(env, argument);
  });
}

// The task of an async form, made from the call's first argument; an exception while it is made
// (memory that ran out) is a failure like the others, so that it too rejects the promise.
template <class MakeTask>
Binding<std::unique_ptr<AsyncTask>> async_task(napi_env env, napi_callback_info info, MakeTask make_task) {
  try {
    TALVEK_TRY(napi_value argument, first_argument(env, info));
    return make_task(env, argument);
  } catch (const std::exception& e) {
    return std::unexpected(BindingError{napi_generic_failure, e.what(), kInternal});
  } catch (...) {
    return std::unexpected(BindingError{napi_generic_failure, "unexpected native failure", kInternal});
  }
}

// A validation error rejects the returned promise; only a promise that cannot be made throws.
napi_value find_affected_async_callback(napi_env env, napi_callback_info info) {
  return run_callback(env, [&]() -> Binding<napi_value> {
    return start_async(env, "talvek.findAffectedAsync", async_task(env, info, find_affected_task));
  });
}

napi_value discover_projects_async_callback(napi_env env, napi_callback_info info) {
  return run_callback(env, [&]() -> Binding<napi_value> {
    return start_async(env, "talvek.discoverProjectsAsync", async_task(env, info, discover_projects_task));
  });
}

Binding<void> register_function(napi_env env, napi_value exports, std::string_view js_name,
                                std::string_view native_name, napi_callback callback) {
  napi_value fn;
  const std::string message = fmt::format("Failed to register function `{}`", native_name);
  if (napi_status status = napi_create_function(env, js_name.data(), js_name.size(), callback, nullptr, &fn);
      status != napi_ok) {
    return std::unexpected(BindingError{status, message, kInternal});
  }
  if (napi_status status = napi_set_named_property(env, exports, std::string(js_name).c_str(), fn);
      status != napi_ok) {
    return std::unexpected(BindingError{status, message, kInternal});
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
    return std::unexpected(BindingError{status, "Failed to set the add-on's instance data", kInternal});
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
    TALVEK_TRY_VOID(register_function(env, exports, "findAffectedAsync", "find_affected_async",
                                      find_affected_async_callback));
    TALVEK_TRY_VOID(register_function(env, exports, "discoverProjectsAsync", "discover_projects_async",
                                      discover_projects_async_callback));
    TALVEK_TRY_VOID(register_function(env, exports, "setLogLevel", "set_log_level", set_log_level_callback));
    return exports;
  });
}

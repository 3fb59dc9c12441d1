// Runs the body of an exported function so that failures become thrown JavaScript errors and no
// C++ exception ever crosses into Node.js.
#pragma once

#include <node_api.h>

#include <exception>

#include "addon/binding_error.hpp"

namespace talvek::addon {

// The first argument of the call (`undefined` when none was passed).
Binding<napi_value> first_argument(napi_env env, napi_callback_info info);

template <class Body>
napi_value run_callback(napi_env env, Body body) noexcept {
  try {
    Binding<napi_value> result = body();
    if (result) return *result;
    throw_binding_error(env, result.error());
  } catch (const std::exception& e) {
    throw_binding_error(env, BindingError{napi_generic_failure, e.what(), kInternal});
  } catch (...) {
    throw_binding_error(env, BindingError{napi_generic_failure, "unexpected native failure", kInternal});
  }
  return nullptr;
}

}  // namespace talvek::addon

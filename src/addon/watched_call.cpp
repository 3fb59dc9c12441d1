#include "addon/watched_call.hpp"

#include "addon/values.hpp"

namespace talvek::addon {

napi_value make_stop_probe(napi_env env) {
  napi_value probe = nullptr;
  if (napi_create_object(env, &probe) != napi_ok) return nullptr;
  return probe;
}

bool environment_stopping(napi_env env, napi_value probe) {
  const HandleScope scope(env);
  napi_value value;
  return napi_get_named_property(env, probe, "stop", &value) != napi_ok;
}

}  // namespace talvek::addon

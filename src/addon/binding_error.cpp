#include "addon/binding_error.hpp"

#include <array>

#include <fmt/format.h>

namespace talvek::addon {

std::string_view status_name(int status) {
  static constexpr std::array<std::string_view, 23> kNames = {
      "Ok",
      "InvalidArg",
      "ObjectExpected",
      "StringExpected",
      "NameExpected",
      "FunctionExpected",
      "NumberExpected",
      "BooleanExpected",
      "ArrayExpected",
      "GenericFailure",
      "PendingException",
      "Cancelled",
      "EscapeCalledTwice",
      "HandleScopeMismatch",
      "CallbackScopeMismatch",
      "QueueFull",
      "Closing",
      "BigintExpected",
      "DateExpected",
      "ArrayBufferExpected",
      "DetachableArraybufferExpected",
      "WouldDeadlock",
      "NoExternalBuffersAllowed",
  };
  if (status < 0 || static_cast<std::size_t>(status) >= kNames.size()) return "Unknown";
  return kNames[static_cast<std::size_t>(status)];
}

BindingError from_affected_error(const AffectedError& error) {
  return {napi_generic_failure, error.display(), error_kind_name(error.kind())};
}

BindingError with_context(BindingError error, std::string_view record, std::string_view property) {
  error.reason = fmt::format("{} on {}.{}", error.reason, record, property);
  return error;
}

napi_value make_error(napi_env env, napi_status status, std::string_view reason, std::string_view kind) noexcept {
  const std::string_view name = status_name(status);
  napi_value code;
  napi_value message;
  napi_value kind_value;
  napi_value value;
  if (napi_create_string_utf8(env, name.data(), name.size(), &code) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, reason.data(), reason.size(), &message) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, kind.data(), kind.size(), &kind_value) != napi_ok) return nullptr;
  if (napi_create_error(env, code, message, &value) != napi_ok) return nullptr;
  if (napi_set_named_property(env, value, "kind", kind_value) != napi_ok) return nullptr;
  return value;
}

napi_value error_value(napi_env env, const BindingError& error) noexcept {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) return nullptr;
  if (pending) {
    napi_value exception;
    if (napi_get_and_clear_last_exception(env, &exception) != napi_ok) return nullptr;
    return exception;
  }
  return make_error(env, error.status, error.reason, error.kind);
}

void throw_binding_error(napi_env env, const BindingError& error) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) != napi_ok) return;
  if (pending && error.status == napi_pending_exception) return;
  if (napi_value value = error_value(env, error); value != nullptr) napi_throw(env, value);
}

}  // namespace talvek::addon

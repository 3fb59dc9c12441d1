// The binding layer's own error: a Node-API status, a reason and a kind, and how it becomes a
// JavaScript error.
#pragma once

#include <node_api.h>

#include <expected>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace talvek::addon {

// The `kind` of an error about the arguments of a call: a value of the wrong type, a missing
// field, an option the binding does not know.
inline constexpr std::string_view kInvalidArgument = "InvalidArgument";
// The `kind` of a failure of the binding itself: a Node-API call that failed while the answer
// was being made, memory that ran out, a call that could not be queued.
inline constexpr std::string_view kInternal = "Internal";

struct BindingError {
  napi_status status;
  std::string reason;
  // kInvalidArgument, kInternal, or the name of an AffectedError's kind (error_kind_name).
  std::string_view kind = kInvalidArgument;
};

template <class T>
using Binding = std::expected<T, BindingError>;

// "Ok", "InvalidArg", ... by status number; 23 and above are "Unknown".
std::string_view status_name(int status);

// An analysis error becomes GenericFailure with the error's display text and its kind's name.
BindingError from_affected_error(const AffectedError& error);

// Rewrites a conversion failure's reason to "{reason} on {record}.{property}", keeping the status.
BindingError with_context(BindingError error, std::string_view record, std::string_view property);

// The same failure, as one of the binding itself (kind Internal): for what goes wrong while the
// answer is made, after the arguments were read.
template <class T>
Binding<T> as_internal(Binding<T> value) {
  if (!value) value.error().kind = kInternal;
  return value;
}

// An Error with `code` = the status name, `message` = the reason and `kind`; nullptr when it
// cannot be made. Allocates nothing on the C++ side, so that it serves where memory ran out.
napi_value make_error(napi_env env, napi_status status, std::string_view reason, std::string_view kind) noexcept;

// What a call that failed with `error` hands to JavaScript. A pending JavaScript exception wins:
// it is taken (and cleared); else the error made by make_error. nullptr when neither can be had.
napi_value error_value(napi_env env, const BindingError& error) noexcept;

// Throws error_value(env, error) into JavaScript; a pending exception with the status
// PendingException is left in place.
void throw_binding_error(napi_env env, const BindingError& error);

}  // namespace talvek::addon

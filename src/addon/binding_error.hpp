// The binding layer's own error: a Node-API status and a reason, and how it is thrown into JavaScript.
#pragma once

#include <node_api.h>

#include <expected>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace talvek::addon {

struct BindingError {
  napi_status status;
  std::string reason;
};

template <class T>
using Binding = std::expected<T, BindingError>;

// "Ok", "InvalidArg", ... by status number; 23 and above are "Unknown".
std::string_view status_name(int status);

// An analysis error becomes GenericFailure with the error's display text.
BindingError from_affected_error(const AffectedError& error);

// Rewrites a conversion failure's reason to "{reason} on {record}.{property}", keeping the status.
BindingError with_context(BindingError error, std::string_view record, std::string_view property);

// Throws into JavaScript. A pending JavaScript exception wins: it is left in place when the status is
// PendingException, otherwise taken and thrown again; else an Error with `code` = status name.
void throw_binding_error(napi_env env, const BindingError& error);

}  // namespace talvek::addon

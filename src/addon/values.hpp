// Conversions between JavaScript values and plain C++ values, and record property reading.
// Every failure is a BindingError with the Node-API status and the reason the callers rely on.
#pragma once

#include <node_api.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "addon/binding_error.hpp"

namespace talvek::addon {

// Releases the values made inside one element's conversion when the element is done, so that
// converting a long array does not keep every intermediate value alive until the call returns.
class HandleScope {
 public:
  explicit HandleScope(napi_env env) : env_(env) {
    if (napi_open_handle_scope(env, &scope_) != napi_ok) scope_ = nullptr;
  }
  ~HandleScope() {
    if (scope_ != nullptr) napi_close_handle_scope(env_, scope_);
  }
  HandleScope(const HandleScope&) = delete;
  HandleScope& operator=(const HandleScope&) = delete;

 private:
  napi_env env_;
  napi_handle_scope scope_ = nullptr;
};

// A short description of a value for conversion messages ("true", "5", "Object [object Object]", ...).
std::string describe_value(napi_env env, napi_value value);

Binding<std::string> to_string(napi_env env, napi_value value);
Binding<bool> to_bool(napi_env env, napi_value value);
// A number that is a whole count of bytes, at least 1.
Binding<std::size_t> to_byte_count(napi_env env, napi_value value);

// Length first ("Failed to get Array length"), then each element in index order through `convert`.
template <class Convert>
auto to_array(napi_env env, napi_value value, Convert convert)
    -> Binding<std::vector<typename std::invoke_result_t<Convert, napi_env, napi_value>::value_type>> {
  using T = typename std::invoke_result_t<Convert, napi_env, napi_value>::value_type;
  uint32_t length = 0;
  if (napi_status status = napi_get_array_length(env, value, &length); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to get Array length"});
  }
  std::vector<T> out;
  // The length is the caller's word (a sparse `new Array(2 ** 32 - 1)` is cheap to make).
  out.reserve(std::min<uint32_t>(length, 4096));
  for (uint32_t i = 0; i < length; ++i) {
    HandleScope scope(env);
    napi_value element;
    if (napi_status status = napi_get_element(env, value, i, &element); status != napi_ok) {
      return std::unexpected(BindingError{status, fmt::format("Failed to get element with index `{}`", i)});
    }
    auto converted = convert(env, element);
    if (!converted) return std::unexpected(std::move(converted).error());
    out.push_back(std::move(converted).value());
  }
  return out;
}

Binding<std::vector<std::string>> to_string_array(napi_env env, napi_value value);

// A property by name: nullopt when reading it yields `undefined`.
Binding<std::optional<napi_value>> read_property(napi_env env, napi_value object, const char* name);

// Reads the properties of one record in order; conversion failures get "{} on {record}.{property}".
class RecordReader {
 public:
  RecordReader(napi_env env, napi_value object, std::string_view record) : env_(env), object_(object), record_(record) {}

  template <class Convert>
  auto optional(const char* name, Convert convert)
      -> Binding<std::optional<typename std::invoke_result_t<Convert, napi_env, napi_value>::value_type>> {
    using T = typename std::invoke_result_t<Convert, napi_env, napi_value>::value_type;
    auto value = read_property(env_, object_, name);
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::optional<T>{};
    auto converted = convert(env_, **value);
    if (!converted) return std::unexpected(with_context(std::move(converted).error(), record_, name));
    return std::optional<T>(std::move(converted).value());
  }

  template <class Convert>
  auto required(const char* name, Convert convert)
      -> Binding<typename std::invoke_result_t<Convert, napi_env, napi_value>::value_type> {
    auto value = optional(name, convert);
    if (!value) return std::unexpected(std::move(value).error());
    if (!*value) return std::unexpected(BindingError{napi_invalid_arg, fmt::format("Missing field `{}`", name)});
    return std::move(**value);
  }

 private:
  napi_env env_;
  napi_value object_;
  std::string_view record_;
};

// Strings written to JavaScript: bytes that are not valid UTF-8 become U+FFFD.
Binding<napi_value> make_string(napi_env env, std::string_view text);
Binding<napi_value> make_string_array(napi_env env, std::span<const std::string> items);

// An array of `length` elements, element i made by `make(i)`.
template <class Make>
Binding<napi_value> make_array(napi_env env, std::size_t length, Make make) {
  napi_value array;
  if (napi_status status = napi_create_array_with_length(env, length, &array); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to create napi Array"});
  }
  for (std::size_t i = 0; i < length; ++i) {
    HandleScope scope(env);
    Binding<napi_value> element = make(i);
    if (!element) return element;
    if (napi_status status = napi_set_element(env, array, static_cast<uint32_t>(i), *element); status != napi_ok) {
      return std::unexpected(BindingError{status, fmt::format("Failed to set element with index `{}`", i)});
    }
  }
  return array;
}

}  // namespace talvek::addon

#include "addon/values.hpp"

#include "support/text.hpp"

namespace talvek::addon {

namespace {

// Describing a value must not leave an exception of its own behind (a throwing `name` getter,
// a throwing toString): the conversion error is what the caller is to receive.
void clear_pending_exception(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

// Text of `value` through String(value); nullopt (with any exception cleared) when that fails.
std::optional<std::string> coerced_text(napi_env env, napi_value value) {
  napi_value text;
  if (napi_coerce_to_string(env, value, &text) != napi_ok) {
    clear_pending_exception(env);
    return std::nullopt;
  }
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, text, nullptr, 0, &length) != napi_ok) return std::nullopt;
  std::string out(length, '\0');
  if (napi_get_value_string_utf8(env, text, out.data(), length + 1, &length) != napi_ok) return std::nullopt;
  out.resize(length);
  return out;
}

std::string function_name(napi_env env, napi_value fn) {
  napi_value name;
  napi_valuetype type;
  if (napi_get_named_property(env, fn, "name", &name) != napi_ok) {
    clear_pending_exception(env);
    return "anonymous";
  }
  if (napi_typeof(env, name, &type) == napi_ok && type == napi_string) {
    if (auto text = coerced_text(env, name); text && !text->empty()) return *text;
  }
  return "anonymous";
}

}  // namespace

std::string describe_value(napi_env env, napi_value value) {
  napi_valuetype type;
  if (napi_typeof(env, value, &type) != napi_ok) return "unknown value";
  switch (type) {
    case napi_undefined: return "undefined";
    case napi_null: return "null";
    case napi_boolean:
    case napi_number: return coerced_text(env, value).value_or("?");
    case napi_bigint: return coerced_text(env, value).value_or("?") + "n";
    case napi_string: return debug_quoted(coerced_text(env, value).value_or(""));
    case napi_symbol: return "Symbol";
    case napi_function: return fmt::format("function {}(..) ", function_name(env, value));
    case napi_object: return fmt::format("Object {}", coerced_text(env, value).value_or("{}"));
    case napi_external: return "External";
  }
  return "unknown value";
}

Binding<std::string> to_string(napi_env env, napi_value value) {
  std::size_t length = 0;
  if (napi_status status = napi_get_value_string_utf8(env, value, nullptr, 0, &length); status != napi_ok) {
    return std::unexpected(BindingError{
        status, fmt::format("Failed to convert JavaScript value `{}` into a string", describe_value(env, value))});
  }
  std::string out(length, '\0');
  if (napi_status status = napi_get_value_string_utf8(env, value, out.data(), length + 1, &length);
      status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to read the string value"});
  }
  out.resize(length);
  return out;
}

Binding<bool> to_bool(napi_env env, napi_value value) {
  bool out = false;
  if (napi_status status = napi_get_value_bool(env, value, &out); status != napi_ok) {
    return std::unexpected(BindingError{
        status, fmt::format("Failed to convert JavaScript value `{}` into a boolean", describe_value(env, value))});
  }
  return out;
}

Binding<std::size_t> to_byte_count(napi_env env, napi_value value) {
  double number = 0;
  if (napi_status status = napi_get_value_double(env, value, &number); status != napi_ok) {
    return std::unexpected(BindingError{
        status, fmt::format("Failed to convert JavaScript value `{}` into a number", describe_value(env, value))});
  }
  // A whole number of bytes, at least 1, below 2^53 (past which doubles skip whole numbers).
  if (!(number >= 1 && number <= 9007199254740991.0) || number != static_cast<double>(static_cast<std::uint64_t>(number))) {
    return std::unexpected(BindingError{
        napi_invalid_arg, fmt::format("`{}` is not a whole number of bytes of at least 1", describe_value(env, value))});
  }
  return static_cast<std::size_t>(number);
}

Binding<std::vector<std::string>> to_string_array(napi_env env, napi_value value) {
  return to_array(env, value, to_string);
}

Binding<std::optional<napi_value>> read_property(napi_env env, napi_value object, const char* name) {
  napi_value value;
  if (napi_status status = napi_get_named_property(env, object, name, &value); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to get property"});
  }
  napi_valuetype type;
  if (napi_status status = napi_typeof(env, value, &type); status != napi_ok) {
    return std::unexpected(BindingError{status, ""});
  }
  if (type == napi_undefined) return std::optional<napi_value>{};
  return std::optional<napi_value>(value);
}

Binding<napi_value> make_string(napi_env env, std::string_view text) {
  std::string replaced;
  if (!is_valid_utf8(text)) {
    replaced = to_utf8_lossy(text);
    text = replaced;
  }
  napi_value out;
  if (napi_status status = napi_create_string_utf8(env, text.data(), text.size(), &out); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to create a JavaScript string"});
  }
  return out;
}

Binding<napi_value> make_string_array(napi_env env, std::span<const std::string> items) {
  return make_array(env, items.size(), [&](std::size_t i) { return make_string(env, items[i]); });
}

}  // namespace talvek::addon

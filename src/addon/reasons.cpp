#include "addon/reasons.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "addon/values.hpp"

namespace talvek::addon {

namespace {

// Sets properties on a new object; the first failure is kept and reported by `done`.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(napi_env env) : env_(env) {
    if (napi_status status = napi_create_object(env, &object_); status != napi_ok) {
      error_ = BindingError{status, "Failed to create napi Object"};
    }
  }

  ObjectBuilder& set(const char* name, Binding<napi_value> value) {
    if (error_) return *this;
    if (!value) {
      error_ = std::move(value).error();
    } else if (napi_status status = napi_set_named_property(env_, object_, name, *value); status != napi_ok) {
      error_ = BindingError{status, fmt::format("Failed to set the property {} of a reason", name)};
    }
    return *this;
  }
  // A key of any text (a project name), made as JS strings are.
  ObjectBuilder& keyed(std::string_view key, Binding<napi_value> value) {
    if (error_) return *this;
    Binding<napi_value> name = make_string(env_, key);
    if (!name) {
      error_ = std::move(name).error();
    } else if (!value) {
      error_ = std::move(value).error();
    } else if (napi_status status = napi_set_property(env_, object_, *name, *value); status != napi_ok) {
      error_ = BindingError{status, "Failed to set the reason of a project"};
    }
    return *this;
  }
  ObjectBuilder& text(const char* name, std::string_view value) { return set(name, make_string(env_, value)); }
  ObjectBuilder& number(const char* name, std::uint32_t value) {
    napi_value number;
    if (napi_status status = napi_create_uint32(env_, value, &number); status != napi_ok) {
      return set(name, std::unexpected(BindingError{status, "Failed to create napi Number"}));
    }
    return set(name, number);
  }
  ObjectBuilder& optional_text(const char* name, const std::optional<std::string>& value) {
    if (value) return text(name, *value);
    napi_value null;
    if (napi_status status = napi_get_null(env_, &null); status != napi_ok) {
      return set(name, std::unexpected(BindingError{status, "Failed to get null"}));
    }
    return set(name, null);
  }

  Binding<napi_value> done() {
    if (error_) return std::unexpected(std::move(*error_));
    return object_;
  }

 private:
  napi_env env_;
  napi_value object_ = nullptr;
  std::optional<BindingError> error_;
};

Binding<napi_value> make_hop(napi_env env, const ReasonHop& hop) {
  ObjectBuilder object(env);
  object.text("file", hop.file).number("line", hop.line).number("column", hop.column).text("name", hop.name);
  object.text("uses", hop.uses);
  if (!hop.barrels.empty()) object.set("barrels", make_string_array(env, hop.barrels));
  return object.done();
}

Binding<napi_value> make_reason(napi_env env, const Reason& reason) {
  using Kind = Reason::Kind;
  ObjectBuilder object(env);
  object.text("kind", reason_kind_name(reason.kind));
  switch (reason.kind) {
    case Kind::ChangedFile:
      object.text("file", reason.file);
      break;
    case Kind::Symbol: {
      ObjectBuilder changed(env);
      changed.text("file", reason.file).number("line", reason.line).text("name", reason.name);
      object.set("changed", changed.done());
      break;
    }
    case Kind::GlobalInput:
      object.text("file", reason.file).text("input", reason.name);
      break;
    case Kind::Lockfile:
      object.text("lockfile", reason.lockfile).text("package", reason.name);
      object.optional_text("from", reason.from).optional_text("to", reason.to).text("file", reason.file);
      break;
    case Kind::Asset:
      object.text("asset", reason.name).text("file", reason.file).number("line", reason.line);
      break;
    case Kind::TsconfigAlias:
      object.text("alias", reason.name).text("file", reason.file).number("line", reason.line);
      break;
    case Kind::Dependency:
      object.text("project", reason.name);
      break;
    case Kind::Widened:
      object.text("file", reason.file).text("why", reason.name);
      break;
    case Kind::Removed:
      object.text("file", reason.file);
      if (!reason.name.empty()) object.text("name", reason.name);
      break;
  }
  // Every kind that starts a trace carries the hops from where it started to the use.
  if (reason.kind != Kind::Dependency && reason.kind != Kind::ChangedFile && reason.kind != Kind::GlobalInput &&
      (reason.kind == Kind::Symbol || !reason.hops.empty())) {
    object.set("hops", make_array(env, reason.hops.size(), [&](std::size_t i) { return make_hop(env, reason.hops[i]); }));
  }
  return object.done();
}

}  // namespace

Binding<napi_value> make_reasons(napi_env env, const std::map<std::string, Reason>& reasons) {
  ObjectBuilder object(env);
  for (const auto& [project, reason] : reasons) {
    HandleScope scope(env);
    object.keyed(project, make_reason(env, reason));
  }
  return object.done();
}

Binding<napi_value> make_not_affected(napi_env env, const std::vector<NotAffected>& entries) {
  return make_array(env, entries.size(), [&](std::size_t i) {
    const NotAffected& entry = entries[i];
    ObjectBuilder object(env);
    object.text("project", entry.project).text("file", entry.file).number("line", entry.line).text("from", entry.from);
    object.set("names", make_string_array(env, entry.names));
    return object.done();
  });
}

}  // namespace talvek::addon

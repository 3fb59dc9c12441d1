#include "addon/project_record.hpp"

#include <array>

#include "addon/values.hpp"

namespace talvek::addon {

namespace {

constexpr std::string_view kRecord = "NapiProject";

Binding<void> set_property(napi_env env, napi_value object, const char* name, Binding<napi_value> value) {
  if (!value) return std::unexpected(std::move(value).error());
  if (napi_status status = napi_set_named_property(env, object, name, *value); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to set property"});
  }
  return {};
}

}  // namespace

Binding<Project> read_napi_project(napi_env env, napi_value value) {
  RecordReader reader(env, value, kRecord);
  Project project;
  TALVEK_TRY(project.name, reader.required("name", to_string));
  TALVEK_TRY(std::optional<std::string> root, reader.optional("root", to_string));
  TALVEK_TRY(project.source_root, reader.required("sourceRoot", to_string));
  TALVEK_TRY(project.tsconfig, reader.optional("tsConfig", to_string));
  TALVEK_TRY(project.implicit_dependencies, reader.required("implicitDependencies", to_string_array));
  TALVEK_TRY(std::optional<std::vector<std::string>> config_dependencies,
             reader.optional("configDependencies", to_string_array));
  TALVEK_TRY(project.targets, reader.required("targets", to_string_array));
  project.root = root ? std::move(*root) : project.source_root;
  if (config_dependencies) project.config_dependencies = std::move(*config_dependencies);
  return project;
}

Binding<napi_value> write_napi_project(napi_env env, const Project& project) {
  napi_value object;
  if (napi_status status = napi_create_object(env, &object); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to create object"});
  }
  TALVEK_TRY(napi_value name, make_string(env, project.name));
  TALVEK_TRY(napi_value source_root, make_string(env, project.source_root));
  TALVEK_TRY(napi_value implicit_dependencies, make_string_array(env, project.implicit_dependencies));
  TALVEK_TRY(napi_value targets, make_string_array(env, project.targets));
  const auto data = [](const char* key, napi_value v) {
    return napi_property_descriptor{key, nullptr, nullptr, nullptr, nullptr, v, napi_default_jsproperty, nullptr};
  };
  const std::array descriptors = {
      data("name", name),
      data("sourceRoot", source_root),
      data("implicitDependencies", implicit_dependencies),
      data("targets", targets),
  };
  if (napi_status status = napi_define_properties(env, object, descriptors.size(), descriptors.data());
      status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to define properties"});
  }
  TALVEK_TRY_VOID(set_property(env, object, "root", make_string(env, project.root)));
  if (project.tsconfig) TALVEK_TRY_VOID(set_property(env, object, "tsConfig", make_string(env, *project.tsconfig)));
  TALVEK_TRY_VOID(set_property(env, object, "configDependencies", make_string_array(env, project.config_dependencies)));
  return object;
}

}  // namespace talvek::addon

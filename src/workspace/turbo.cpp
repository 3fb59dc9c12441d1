#include "workspace/turbo.hpp"

#include "support/error.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/jsonc.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"

namespace talvek {

namespace {

// `globalDependencies` of an already comment-stripped configuration: absent → empty; present, it
// must be an array of strings (null included in what fails).
TextResult<std::vector<std::string>> parse_turbo_config(std::string_view text) {
  TALVEK_TRY(JsonDocument document, JsonDocument::parse(text));
  TALVEK_TRY(simdjson::dom::object root, json_root_object(document));
  std::optional<simdjson::dom::element> dependencies = json_find(root, "globalDependencies");
  if (!dependencies) return std::vector<std::string>{};
  return json_as_string_array(*dependencies);
}

std::string read_error_text(const AffectedError& error) {
  return error.kind() == ErrorKind::Io ? os_error_text(error.code()) : error.display();
}

}  // namespace

std::optional<std::string> find_turbo_config(const std::string& root) {
  for (const char* name : {"turbo.json", "turbo.jsonc"}) {
    std::string path = join_path(root, name);
    if (is_regular_file(path)) return path;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> read_turbo_global_dependencies(const std::string& root) {
  std::optional<std::string> path = find_turbo_config(root);
  if (!path) return std::nullopt;
  Result<std::string> text = read_file(*path);
  if (!text) {
    log::warn(kTurboLogTarget, "Failed to read {}: {}", *path, read_error_text(text.error()));
    return std::nullopt;
  }
  TextResult<std::string> stripped = strip_json_comments(*text);
  if (!stripped) {
    log::warn(kTurboLogTarget, "Failed to strip comments from {}: {}", *path, stripped.error());
    return std::nullopt;
  }
  TextResult<std::vector<std::string>> dependencies = parse_turbo_config(*stripped);
  if (!dependencies) {
    log::warn(kTurboLogTarget, "Failed to parse {}: {}", *path, dependencies.error());
    return std::nullopt;
  }
  log::debug(kTurboLogTarget, "Parsed {} ({} globalDependencies)", *path, dependencies->size());
  return std::move(*dependencies);
}

}  // namespace talvek

#include "workspace/rush.hpp"

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/jsonc.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"

namespace talvek {

namespace {

struct RushProjectEntry {
  std::string package_name;
  std::string project_folder;
};

// The `projects` list of rush.json (comments and trailing commas allowed), in file order.
TextResult<std::vector<RushProjectEntry>> parse_rush_json(std::string_view text) {
  TALVEK_TRY(std::string stripped, strip_json_comments(text));
  TALVEK_TRY(JsonDocument document, JsonDocument::parse(stripped));
  TALVEK_TRY(simdjson::dom::object root, json_root_object(document));
  TALVEK_TRY(simdjson::dom::array projects, json_required_array(root, "projects"));
  std::vector<RushProjectEntry> out;
  out.reserve(projects.size());
  for (simdjson::dom::element item : projects) {
    TALVEK_TRY(simdjson::dom::object project, json_as_object(item));
    TALVEK_TRY(std::string_view package_name, json_required_string(project, "packageName"));
    TALVEK_TRY(std::string_view project_folder, json_required_string(project, "projectFolder"));
    // Rush joins the folder to the repository root, so "./apps/web/" and "apps/web" are one folder.
    out.push_back({std::string(package_name), normalize_root(project_folder)});
  }
  return out;
}

// The `name` of a project's package.json (strict JSON).
TextResult<std::string> parse_manifest_name(std::string_view text) {
  TALVEK_TRY(JsonDocument document, JsonDocument::parse(text));
  TALVEK_TRY(simdjson::dom::object root, json_root_object(document));
  TALVEK_TRY(std::string_view name, json_required_string(root, "name"));
  return std::string(name);
}

std::string read_error_text(const AffectedError& error) {
  return error.kind() == ErrorKind::Io ? os_error_text(error.code()) : error.display();
}

// The package.json name of the project, else its rush.json packageName after one WARN.
std::string project_name(const std::string& root, const RushProjectEntry& entry) {
  const std::string manifest = join_path(join_path(root, entry.project_folder), "package.json");
  if (!path_exists(manifest)) {
    log::warn(kRushLogTarget, "package.json not found at {}, using rush.json packageName", manifest);
    return entry.package_name;
  }
  Result<std::string> text = read_file(manifest);
  if (!text) {
    log::warn(kRushLogTarget, "Failed to read package.json at {}: {}, using rush.json packageName", manifest,
              read_error_text(text.error()));
    return entry.package_name;
  }
  TextResult<std::string> name = parse_manifest_name(*text);
  if (!name) {
    log::warn(kRushLogTarget, "Failed to parse package.json at {}: {}, using rush.json packageName", manifest,
              name.error());
    return entry.package_name;
  }
  return std::move(*name);
}

}  // namespace

bool is_rush_workspace(const std::string& root) { return path_exists(join_path(root, "rush.json")); }

Result<std::vector<Project>> discover_rush_projects(const std::string& root) {
  TALVEK_TRY(std::string text, read_file(join_path(root, "rush.json")));
  TextResult<std::vector<RushProjectEntry>> entries = parse_rush_json(text);
  if (!entries) return unexpected(AffectedError::parse(fmt::format("Failed to parse rush.json: {}", entries.error())));

  std::vector<Project> projects;
  projects.reserve(entries->size());
  for (const RushProjectEntry& entry : *entries) {
    Project project;
    project.name = project_name(root, entry);
    project.root = entry.project_folder;
    project.source_root = entry.project_folder;
    projects.push_back(std::move(project));
  }
  log::debug(kRushLogTarget, "Found {} Rush projects", projects.size());
  return projects;
}

}  // namespace talvek

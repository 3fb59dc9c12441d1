#include "workspace/workspaces.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/glob.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/yaml.hpp"

namespace talvek {

TextResult<std::vector<std::string>> parse_pnpm_workspace(std::string_view text) {
  TALVEK_TRY(YamlNode document, parse_yaml_single_mapping(text));
  const YamlNode* packages = document.find("packages");
  if (packages == nullptr) return unexpected(std::string("missing field `packages`"));
  return yaml_string_sequence(*packages);
}

namespace {

TextResult<PackageJson> read_package_json(std::string_view text, bool name_required) {
  TALVEK_TRY(JsonDocument document, JsonDocument::parse(text));
  TALVEK_TRY(simdjson::dom::object object, json_root_object(document));
  PackageJson out;
  if (name_required) {
    TALVEK_TRY(std::string_view name, json_required_string(object, "name"));
    out.name = std::string(name);
  } else {
    TALVEK_TRY(std::optional<std::string_view> name, json_optional_string(object, "name"));
    out.name = std::string(name.value_or(""));
  }
  std::optional<simdjson::dom::element> workspaces = json_find(object, "workspaces");
  if (workspaces && workspaces->is_object()) {
    // yarn's object form: {"packages": [...], "nohoist": [...]}.
    TALVEK_TRY(std::optional<std::vector<std::string>> packages,
               json_optional_string_array(workspaces->get_object().value_unsafe(), "packages"));
    out.workspaces = std::move(packages).value_or(std::vector<std::string>{});
  } else {
    TALVEK_TRY(out.workspaces, json_optional_string_array(object, "workspaces"));
  }
  return out;
}

}  // namespace

TextResult<PackageJson> parse_package_json(std::string_view text) { return read_package_json(text, true); }

TextResult<PackageJson> parse_root_package_json(std::string_view text) { return read_package_json(text, false); }

WorkspaceMembers WorkspaceMembers::compile(const std::vector<std::string>& patterns) {
  WorkspaceMembers out;
  for (std::string_view pattern : patterns) {
    const bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    // Package managers accept "./packages/*" and "packages/*/" for "packages/*"; the relative
    // paths matched here never begin with "./".
    while (pattern.starts_with("./")) pattern.remove_prefix(2);
    while (pattern.size() > 1 && pattern.ends_with('/')) pattern.remove_suffix(1);
    const bool names_manifest = pattern == "package.json" || pattern.ends_with("/package.json");
    // A pattern the matcher rejects is dropped without a message.
    auto glob = Glob::compile(names_manifest ? std::string(pattern) : fmt::format("{}/package.json", pattern),
                              kWorkspaceGlobOptions);
    if (!glob) continue;
    (negated ? out.exclude_ : out.include_).push_back(std::move(*glob));
  }
  return out;
}

void WorkspaceMembers::include_everything() {
  if (auto glob = Glob::compile("**/package.json", kWorkspaceGlobOptions)) include_.push_back(std::move(*glob));
}

bool WorkspaceMembers::matches(std::string_view rel) const {
  if (!is_valid_utf8(rel)) return false;
  const auto hit = [&](const Glob& g) { return g.matches(rel); };
  return std::ranges::any_of(include_, hit) && !std::ranges::any_of(exclude_, hit);
}

bool has_package_workspaces(const std::string& root) {
  if (path_exists(join_path(root, "pnpm-workspace.yaml"))) return true;
  Result<std::string> text = read_file(join_path(root, "package.json"));
  if (!text) return false;
  TextResult<PackageJson> package = parse_root_package_json(*text);
  return package && package->workspaces.has_value();
}

Result<std::vector<std::string>> read_workspace_patterns(const std::string& root) {
  const std::string pnpm = join_path(root, "pnpm-workspace.yaml");
  if (path_exists(pnpm)) {
    TALVEK_TRY(std::string text, read_file(pnpm));
    TextResult<std::vector<std::string>> patterns = parse_pnpm_workspace(text);
    if (!patterns) {
      return unexpected(AffectedError::parse(fmt::format("Failed to parse pnpm-workspace.yaml: {}", patterns.error())));
    }
    return std::move(*patterns);
  }
  const std::string manifest = join_path(root, "package.json");
  if (!path_exists(manifest)) return std::vector<std::string>{};
  TALVEK_TRY(std::string text, read_file(manifest));
  TextResult<PackageJson> package = parse_root_package_json(text);
  if (!package) {
    return unexpected(AffectedError::parse(fmt::format("Failed to parse package.json: {}", package.error())));
  }
  return std::move(package->workspaces).value_or(std::vector<std::string>{});
}

Result<Walker> build_discovery_walker(const std::string& root, std::string_view custom_ignore_filename) {
  WalkOptions options;
  options.root = root;
  for (const char* glob : {"!node_modules/", "!dist/", "!__fixtures__/"}) {
    TextResult<void> added = options.overrides.add(glob);
    if (!added) return unexpected(AffectedError::other(fmt::format("Override error: {}", added.error())));
  }
  options.custom_ignore_filename = std::string(custom_ignore_filename);
  return Walker(std::move(options));
}

Result<std::vector<Project>> discover_package_workspaces(const std::string& root) {
  TALVEK_TRY(std::vector<std::string> patterns, read_workspace_patterns(root));
  const WorkspaceMembers members = WorkspaceMembers::compile(patterns);
  if (members.empty()) return std::vector<Project>{};
  TALVEK_TRY(Walker walker, build_discovery_walker(root, ""));

  std::vector<Project> projects;
  const auto read_member = [&](const WalkEntry& entry) -> Result<Project> {
    TALVEK_TRY(std::string text, read_file(std::string(entry.path)));
    TextResult<PackageJson> package = parse_package_json(text);
    if (!package) {
      return unexpected(AffectedError::parse(fmt::format("Failed to parse package.json: {}", package.error())));
    }
    std::optional<std::string_view> dir = parent_path(entry.relative);
    if (!dir) return unexpected(AffectedError::other("Invalid package path"));
    Project project;
    project.name = std::move(package->name);
    project.root = std::string(*dir);
    project.source_root = project.root;
    return project;
  };
  walker.walk(
      [&](const WalkEntry& entry) {
        if (entry.kind != EntryKind::File || file_name(entry.relative) != "package.json") return;
        if (!members.matches(entry.relative)) return;
        Result<Project> project = read_member(entry);
        if (!project) {
          log::warn(kWorkspacesLogTarget, "Failed to parse package.json at {}: {}", entry.path,
                    project.error().display());
          return;
        }
        projects.push_back(std::move(*project));
      },
      [](std::string_view message) {
        log::warn(kWorkspacesLogTarget, "Walk error during workspace discovery: {}", message);
      });
  log::debug(kWorkspacesLogTarget, "Found {} workspace projects", projects.size());
  return projects;
}

}  // namespace talvek

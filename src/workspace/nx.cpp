#include "workspace/nx.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/glob.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/walker.hpp"
#include "workspace/workspaces.hpp"

namespace talvek {

namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::object;

// A present, non-null value of `key`.
std::optional<element> find_present(object obj, std::string_view key) {
  std::optional<element> value = json_find(obj, key);
  if (value && value->is_null()) return std::nullopt;
  return value;
}

TextResult<std::optional<std::string>> optional_owned_string(object obj, std::string_view key) {
  TALVEK_TRY(std::optional<std::string_view> text, json_optional_string(obj, key));
  if (!text) return std::optional<std::string>();
  return std::optional<std::string>(std::string(*text));
}

// A string, or an array of strings of which the first counts (empty: none).
TextResult<std::optional<std::string>> read_string_or_vec(element value) {
  std::string_view text;
  if (value.get(text) == simdjson::SUCCESS) return std::optional<std::string>(std::string(text));
  if (value.is_array()) {
    TextResult<std::vector<std::string>> items = json_as_string_array(value);
    if (items) {
      if (items->empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::move(items->front()));
    }
  }
  return unexpected(std::string("data did not match any variant of untagged enum StringOrVec"));
}

TextResult<NxTargetOptions> read_target_options(object obj) {
  NxTargetOptions out;
  if (std::optional<element> ts_config = find_present(obj, "tsConfig")) {
    TALVEK_TRY(out.ts_config, read_string_or_vec(*ts_config));
  }
  return out;
}

TextResult<NxTarget> read_target(element value) {
  TALVEK_TRY(object obj, json_as_object(value));
  NxTarget out;
  TALVEK_TRY(std::optional<object> options, json_optional_object(obj, "options"));
  if (options) {
    TALVEK_TRY(out.options, read_target_options(*options));
  }
  TALVEK_TRY(out.executor, optional_owned_string(obj, "executor"));
  out.has_command = find_present(obj, "command").has_value();
  out.inputs = find_present(obj, "inputs");
  out.depends_on = find_present(obj, "dependsOn");
  return out;
}

TextResult<NxTargets> read_targets(object obj) {
  NxTargets out;
  for (auto [key, value] : obj) {
    TALVEK_TRY(NxTarget target, read_target(value));
    // A repeated target name: the last one stands.
    out.insert_or_assign(std::string(key), std::move(target));
  }
  return out;
}

std::vector<std::string> target_names(const std::optional<NxTargets>& targets) {
  std::vector<std::string> out;
  if (!targets) return out;
  out.reserve(targets->size());
  for (const auto& [name, target] : *targets) out.push_back(name);
  return out;
}

bool is_glob_key(std::string_view key) { return key.find_first_of("()*[{|}") != std::string_view::npos; }

bool has_key(element value, std::string_view key) {
  object obj;
  return value.get(obj) == simdjson::SUCCESS && json_find(obj, key).has_value();
}

// The value of `key` in `value` when that is an object holding it.
std::optional<element> member(element value, std::string_view key) {
  object obj;
  if (value.get(obj) != simdjson::SUCCESS) return std::nullopt;
  return json_find(obj, key);
}

void append_all(std::vector<std::string>& out, std::vector<std::string> more) {
  out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The fields of a Project that project.json files and workspace.json entries compute alike.
void fill_from_targets(Project& project, NxProjectJson& record, const NxTargetDefaults& target_defaults) {
  project.targets = target_names(record.targets);
  project.implicit_dependencies = std::move(record.implicit_dependencies);
  project.config_dependencies = collect_config_dependencies(record.targets, target_defaults);
}

void append_workspace_json_projects(const std::string& root, const NxTargetDefaults& target_defaults,
                                    std::vector<Project>& projects) {
  Result<std::string> text = read_file(join_path(root, "workspace.json"));
  if (!text) return;
  TextResult<JsonDocument> parsed = JsonDocument::parse(*text);
  if (!parsed) return;
  auto document = std::make_shared<const JsonDocument>(std::move(*parsed));
  TextResult<object> top = json_root_object(*document);
  if (!top) return;
  TextResult<object> entries = json_required_object(*top, "projects");
  if (!entries) return;
  for (auto [key, value] : *entries) {
    // A directory path given as a string (or anything else that is not a record) is passed over.
    if (!value.is_object()) continue;
    TextResult<NxProjectJson> record = read_nx_project_json(document, value);
    if (!record) continue;
    Project project;
    project.name = std::string(key);
    project.root = record->root.value_or(project.name);
    project.source_root = record->source_root.value_or(project.name);
    project.tsconfig = choose_project_tsconfig(*record, root, project.source_root, root);
    fill_from_targets(project, *record, target_defaults);
    projects.push_back(std::move(project));
  }
}


// The keys of an object member, when it is one.
void append_keys(object obj, std::string_view key, std::vector<std::string>& out) {
  std::optional<element> value = find_present(obj, key);
  object members;
  if (!value || value->get(members) != simdjson::SUCCESS) return;
  for (auto [name, ignored] : members) out.emplace_back(name);
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The patterns of lerna.json: its `packages`, else packages/* (as Nx reads it).
std::vector<std::string> lerna_patterns(const std::string& root) {
  Result<std::string> text = read_file(join_path(root, "lerna.json"));
  if (!text) return {};
  TextResult<JsonDocument> parsed = JsonDocument::parse(*text);
  if (!parsed) return {};
  TextResult<object> top = json_root_object(*parsed);
  if (!top) return {};
  TextResult<std::optional<std::vector<std::string>>> packages = json_optional_string_array(*top, "packages");
  if (packages && *packages && !(*packages)->empty()) return std::move(**packages);
  return {"packages/*"};
}

// One project.json or package.json met by the walk.
struct ConfigFile {
  std::string path;      // absolute
  std::string relative;  // to the workspace root
  std::string dir;       // relative directory, "" for the root
  bool is_project_json;
};

}  // namespace

std::optional<std::string_view> NxTarget::effective_executor() const {
  if (executor) return std::string_view(*executor);
  if (has_command) return std::string_view("nx:run-commands");
  return std::nullopt;
}

TextResult<NxPackageJson> parse_nx_package_json(std::string_view text) {
  TALVEK_TRY(JsonDocument document, JsonDocument::parse(text));
  TALVEK_TRY(object top, json_root_object(document));
  NxPackageJson out;
  TALVEK_TRY(out.name, optional_owned_string(top, "name"));
  append_keys(top, "scripts", out.targets);
  TALVEK_TRY(std::optional<object> nx, json_optional_object(top, "nx"));
  if (nx) {
    TALVEK_TRY(std::optional<std::string> nx_name, optional_owned_string(*nx, "name"));
    if (nx_name) out.name = std::move(nx_name);
    TALVEK_TRY(std::optional<std::vector<std::string>> implicit,
               json_optional_string_array(*nx, "implicitDependencies"));
    if (implicit) out.implicit_dependencies = std::move(*implicit);
    append_keys(*nx, "targets", out.targets);
  }
  std::ranges::sort(out.targets);
  const auto [first, last] = std::ranges::unique(out.targets);
  out.targets.erase(first, last);
  return out;
}

WorkspaceMembers nx_package_members(const std::string& root) {
  std::vector<std::string> patterns;
  if (Result<std::string> text = read_file(join_path(root, "package.json"))) {
    if (TextResult<PackageJson> manifest = parse_root_package_json(*text); manifest && manifest->workspaces) {
      patterns = std::move(*manifest->workspaces);
    }
    if (TextResult<JsonDocument> parsed = JsonDocument::parse(*text)) {
      TextResult<object> top = json_root_object(*parsed);
      if (top && find_present(*top, "nx")) patterns.emplace_back("package.json");
    }
  }
  if (Result<std::string> text = read_file(join_path(root, "pnpm-workspace.yaml"))) {
    if (TextResult<std::vector<std::string>> packages = parse_pnpm_workspace(*text)) {
      patterns.insert(patterns.end(), packages->begin(), packages->end());
    }
  }
  std::vector<std::string> lerna = lerna_patterns(root);
  patterns.insert(patterns.end(), lerna.begin(), lerna.end());
  WorkspaceMembers members = WorkspaceMembers::compile(patterns);
  const bool only_root = std::ranges::count_if(patterns, [](const std::string& p) { return !p.starts_with('!'); }) ==
                         std::ranges::count(patterns, std::string("package.json"));
  if (members.has_exclusions() && only_root) members.include_everything();
  return members;
}

bool is_nx_workspace(const std::string& root) { return path_exists(join_path(root, "nx.json")); }

TextResult<NxTargetDefaults> parse_nx_target_defaults(std::string_view text) {
  TALVEK_TRY(JsonDocument parsed, JsonDocument::parse(text));
  NxTargetDefaults out;
  out.document = std::make_shared<const JsonDocument>(std::move(parsed));
  TALVEK_TRY(object top, json_root_object(*out.document));
  TALVEK_TRY(std::optional<object> defaults, json_optional_object(top, "targetDefaults"));
  if (defaults) {
    for (auto [key, value] : *defaults) out.entries.insert_or_assign(std::string(key), value);
  }
  return out;
}

TextResult<NxProjectJson> read_nx_project_json(const SharedJsonDocument& owner, element value) {
  TALVEK_TRY(object obj, json_as_object(value));
  NxProjectJson out;
  out.document = owner;
  TALVEK_TRY(out.name, optional_owned_string(obj, "name"));
  TALVEK_TRY(out.root, optional_owned_string(obj, "root"));
  TALVEK_TRY(out.source_root, optional_owned_string(obj, "sourceRoot"));
  TALVEK_TRY(out.project_type, optional_owned_string(obj, "projectType"));
  // Null is not "absent" here: it fails like any other value that is not an array of strings.
  if (std::optional<element> implicit = json_find(obj, "implicitDependencies")) {
    TALVEK_TRY(out.implicit_dependencies, json_as_string_array(*implicit));
  }
  TALVEK_TRY(std::optional<object> targets, json_optional_object(obj, "targets"));
  if (targets) {
    TALVEK_TRY(out.targets, read_targets(*targets));
  }
  return out;
}

TextResult<NxProjectJson> parse_nx_project_json(std::string_view text) {
  TALVEK_TRY(JsonDocument parsed, JsonDocument::parse(text));
  auto document = std::make_shared<const JsonDocument>(std::move(parsed));
  return read_nx_project_json(document, document->root());
}

Result<std::vector<Project>> discover_nx_projects(const std::string& root) {
  NxTargetDefaults target_defaults;
  if (Result<std::string> text = read_file(join_path(root, "nx.json"))) {
    if (TextResult<NxTargetDefaults> parsed = parse_nx_target_defaults(*text)) target_defaults = std::move(*parsed);
  }
  TALVEK_TRY(std::vector<Project> projects,
             discover_project_json_projects(root, target_defaults, nx_package_members(root)));
  if (path_exists(join_path(root, "workspace.json"))) append_workspace_json_projects(root, target_defaults, projects);
  log::debug(kNxLogTarget, "Found {} Nx projects", projects.size());
  return projects;
}

Result<std::vector<Project>> discover_project_json_projects(const std::string& root,
                                                           const NxTargetDefaults& target_defaults,
                                                           const WorkspaceMembers& members) {
  TALVEK_TRY(Walker walker, build_discovery_walker(root, ".nxignore"));

  // One walk for both kinds of file; a directory with both is one project, that of its project.json.
  std::vector<ConfigFile> files;
  walker.walk(
      [&](const WalkEntry& entry) {
        if (entry.kind != EntryKind::File) return;
        const std::string_view name = file_name(entry.relative);
        const bool project_json = name == "project.json";
        if (!project_json && name != "package.json") return;
        std::optional<std::string_view> dir = parent_path(entry.relative);
        files.push_back({.path = std::string(entry.path),
                         .relative = std::string(entry.relative),
                         .dir = std::string(dir.value_or("")),
                         .is_project_json = project_json});
      },
      [](std::string_view message) { log::warn(kNxLogTarget, "Walk error during project discovery: {}", message); });
  std::unordered_set<std::string_view> project_json_dirs;
  std::unordered_map<std::string_view, const ConfigFile*> package_json_in;
  for (const ConfigFile& file : files) {
    if (file.is_project_json) {
      project_json_dirs.insert(file.dir);
    } else {
      package_json_in.emplace(file.dir, &file);
    }
  }
  // The package.json beside a project.json, read only when the project.json lacks what it gives.
  const auto sibling_package = [&](const ConfigFile& file) -> std::optional<NxPackageJson> {
    const auto found = package_json_in.find(file.dir);
    if (found == package_json_in.end()) return std::nullopt;
    Result<std::string> text = read_file(found->second->path);
    if (!text) return std::nullopt;
    TextResult<NxPackageJson> package = parse_nx_package_json(*text);
    return package ? std::optional<NxPackageJson>(std::move(*package)) : std::nullopt;
  };

  const auto read_project = [&](const ConfigFile& file) -> Result<Project> {
    TALVEK_TRY(std::string text, read_file(file.path));
    TextResult<NxProjectJson> record = parse_nx_project_json(text);
    if (!record) {
      return unexpected(AffectedError::parse(fmt::format("Failed to parse project.json: {}", record.error())));
    }
    std::optional<std::string_view> dir = parent_path(file.path);
    if (!dir) return unexpected(AffectedError::other("Invalid project path"));

    std::optional<NxPackageJson> package = sibling_package(file);
    Project project;
    if (record->name) {
      project.name = *record->name;
    } else if (package && package->name) {
      project.name = *package->name;
    } else {
      const std::string_view last = file_name(*dir);
      project.name = !last.empty() && is_valid_utf8(last) ? std::string(last) : std::string("unknown");
    }
    project.root = strip_path_prefix(*dir, root).value_or(std::string(*dir));
    project.source_root = record->source_root.value_or(project.root);
    project.tsconfig = choose_project_tsconfig(*record, *dir, project.source_root, root);
    fill_from_targets(project, *record, target_defaults);
    if (package) {
      // Nx puts the package's implicit dependencies before those of project.json, and its
      // scripts beside the targets.
      project.implicit_dependencies.insert(project.implicit_dependencies.begin(),
                                           package->implicit_dependencies.begin(),
                                           package->implicit_dependencies.end());
      for (std::string& target : package->targets) {
        if (std::ranges::find(project.targets, target) == project.targets.end()) {
          project.targets.push_back(std::move(target));
        }
      }
    }
    return project;
  };
  const auto read_package = [&](const ConfigFile& file) -> Result<Project> {
    TALVEK_TRY(std::string text, read_file(file.path));
    TextResult<NxPackageJson> package = parse_nx_package_json(text);
    if (!package) {
      return unexpected(AffectedError::parse(fmt::format("Failed to parse package.json: {}", package.error())));
    }
    Project project;
    if (package->name) {
      project.name = std::move(*package->name);
    } else if (!file.dir.empty() && is_valid_utf8(file_name(file.dir))) {
      project.name = lower_ascii(file_name(file.dir));
    } else {
      // Nx refuses a root project without a name.
      return unexpected(AffectedError::parse("Failed to parse package.json: missing field `name`"));
    }
    project.root = file.dir;
    project.source_root = file.dir;
    project.implicit_dependencies = std::move(package->implicit_dependencies);
    project.targets = std::move(package->targets);
    return project;
  };

  std::vector<Project> projects;
  for (const ConfigFile& file : files) {
    if (file.is_project_json) {
      Result<Project> project = read_project(file);
      if (!project) {
        log::warn(kNxLogTarget, "Failed to parse project.json at {}: {}", file.path, project.error().display());
        continue;
      }
      projects.push_back(std::move(*project));
      continue;
    }
    if (project_json_dirs.contains(file.dir) || !members.matches(file.relative)) continue;
    Result<Project> project = read_package(file);
    if (!project) {
      log::warn(kNxLogTarget, "Failed to parse package.json at {}: {}", file.path, project.error().display());
      continue;
    }
    projects.push_back(std::move(*project));
  }
  return projects;
}

std::optional<std::string> choose_project_tsconfig(const NxProjectJson& project, std::string_view base_dir,
                                                   std::string_view source_root, std::string_view workspace_root) {
  if (project.targets) {
    const auto build = project.targets->find("build");
    if (build != project.targets->end() && build->second.options && build->second.options->ts_config) {
      return join_path(workspace_root, *build->second.options->ts_config);
    }
  }
  std::string base(base_dir);
  // join_path keeps an absolute source root as it is. The search moves to the source root's
  // parent only inside the workspace: a root project without sourceRoot would otherwise take a
  // tsconfig from the directory above the workspace.
  const std::string source = join_path(workspace_root, normalize_root(source_root));
  if (path_exists(source)) {
    std::optional<std::string_view> parent = parent_path(source);
    if (parent && path_starts_with(*parent, workspace_root)) base = std::string(*parent);
  }
  const char* candidate = project.project_type == "library" ? "tsconfig.lib.json" : "tsconfig.app.json";
  for (const char* file : {candidate, "tsconfig.json"}) {
    std::string path = join_path(base, file);
    if (path_exists(path)) return path;
  }
  return std::nullopt;
}

std::vector<std::string> collect_config_dependencies(const std::optional<NxTargets>& targets,
                                                     const NxTargetDefaults& target_defaults) {
  std::vector<std::string> out;
  if (!targets) return out;
  for (const auto& [name, target] : *targets) {
    std::vector<element> defaults;
    if (!target_defaults.empty()) defaults = matching_target_defaults(name, target, target_defaults);
    const auto collect = [&](const std::optional<element>& own, std::string_view key, bool dependency_mode) {
      if (own) {
        append_all(out, extract_project_references(*own, dependency_mode));
        return;
      }
      for (element value : defaults) {
        if (std::optional<element> inherited = member(value, key)) {
          append_all(out, extract_project_references(*inherited, dependency_mode));
        }
      }
    };
    collect(target.inputs, "inputs", false);
    collect(target.depends_on, "dependsOn", true);
  }
  std::ranges::sort(out);
  const auto [first, last] = std::ranges::unique(out);
  out.erase(first, last);
  return out;
}

std::vector<element> matching_target_defaults(std::string_view name, const NxTarget& target,
                                              const NxTargetDefaults& target_defaults) {
  std::vector<std::string_view> keys;
  if (std::optional<std::string_view> executor = target.effective_executor()) keys.push_back(*executor);
  keys.push_back(name);
  std::vector<std::string_view> glob_keys;
  for (const auto& [key, value] : target_defaults.entries) {
    if (!is_glob_key(key)) continue;
    TextResult<Glob> glob = Glob::compile(key);
    if (glob && glob->matches(name)) glob_keys.push_back(key);
  }
  std::ranges::sort(glob_keys, [](std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  keys.insert(keys.end(), glob_keys.begin(), glob_keys.end());

  std::vector<element> out;
  for (std::string_view key : keys) {
    const auto entry = target_defaults.entries.find(key);
    if (entry == target_defaults.entries.end()) continue;
    std::vector<element> contributed;
    array items;
    if (entry->second.get(items) == simdjson::SUCCESS) {
      for (element item : items) contributed.push_back(item);
    } else {
      contributed.push_back(entry->second);
    }
    out.insert(out.end(), contributed.begin(), contributed.end());
    // Values carrying a `filter` are conditional, so a later key may still apply.
    const bool all_filtered = std::ranges::all_of(contributed, [](element v) { return has_key(v, "filter"); });
    if (!all_filtered) break;
  }
  return out;
}

std::vector<std::string> extract_project_references(element value, bool dependency_mode) {
  std::vector<std::string> out;
  array items;
  if (value.get(items) != simdjson::SUCCESS) return out;
  for (element item : items) {
    std::string_view text;
    if (item.get(text) == simdjson::SUCCESS) {
      if (!dependency_mode || text.starts_with('^')) continue;
      for (std::size_t colon = text.find(':'); colon != std::string_view::npos; colon = text.find(':', colon + 1)) {
        out.emplace_back(text.substr(0, colon));
      }
      continue;
    }
    std::optional<element> projects = member(item, "projects");
    if (!projects) continue;
    if (projects->get(text) == simdjson::SUCCESS) {
      out.emplace_back(text);
    } else if (array names; projects->get(names) == simdjson::SUCCESS) {
      for (element project_name : names) {
        if (project_name.get(text) == simdjson::SUCCESS) out.emplace_back(text);
      }
    }
  }
  return out;
}

}  // namespace talvek

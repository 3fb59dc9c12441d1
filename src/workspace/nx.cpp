#include "workspace/nx.hpp"

#include <algorithm>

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

}  // namespace

std::optional<std::string_view> NxTarget::effective_executor() const {
  if (executor) return std::string_view(*executor);
  if (has_command) return std::string_view("nx:run-commands");
  return std::nullopt;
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
  TALVEK_TRY(std::vector<Project> projects, discover_project_json_projects(root, target_defaults));
  if (path_exists(join_path(root, "workspace.json"))) append_workspace_json_projects(root, target_defaults, projects);
  log::debug(kNxLogTarget, "Found {} Nx projects", projects.size());
  return projects;
}

Result<std::vector<Project>> discover_project_json_projects(const std::string& root,
                                                           const NxTargetDefaults& target_defaults) {
  TALVEK_TRY(Walker walker, build_discovery_walker(root, ".nxignore"));

  std::vector<Project> projects;
  const auto read_project = [&](const WalkEntry& entry) -> Result<Project> {
    TALVEK_TRY(std::string text, read_file(std::string(entry.path)));
    TextResult<NxProjectJson> record = parse_nx_project_json(text);
    if (!record) {
      return unexpected(AffectedError::parse(fmt::format("Failed to parse project.json: {}", record.error())));
    }
    std::optional<std::string_view> dir = parent_path(entry.path);
    if (!dir) return unexpected(AffectedError::other("Invalid project path"));

    Project project;
    if (record->name) {
      project.name = *record->name;
    } else {
      const std::string_view last = file_name(*dir);
      project.name = !last.empty() && is_valid_utf8(last) ? std::string(last) : std::string("unknown");
    }
    project.root = strip_path_prefix(*dir, root).value_or(std::string(*dir));
    project.source_root = record->source_root.value_or(project.root);
    project.tsconfig = choose_project_tsconfig(*record, *dir, project.source_root, root);
    fill_from_targets(project, *record, target_defaults);
    return project;
  };
  walker.walk(
      [&](const WalkEntry& entry) {
        if (entry.kind != EntryKind::File || file_name(entry.relative) != "project.json") return;
        Result<Project> project = read_project(entry);
        if (!project) {
          log::warn(kNxLogTarget, "Failed to parse project.json at {}: {}", entry.path, project.error().display());
          return;
        }
        projects.push_back(std::move(*project));
      },
      [](std::string_view message) { log::warn(kNxLogTarget, "Walk error during project discovery: {}", message); });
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
  const std::string source = join_path(workspace_root, source_root);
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

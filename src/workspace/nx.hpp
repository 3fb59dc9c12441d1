// Nx workspaces: recognised by an nx.json in the workspace root; their projects come from every
// project.json below the root (".nxignore" files honoured), from the package.json files of the
// package-manager workspaces (as Nx infers them) and from the inline entries of workspace.json,
// with the target defaults of nx.json applied to the targets' configuration.
#pragma once

#include <simdjson.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/json.hpp"
#include "workspace/project.hpp"
#include "workspace/workspaces.hpp"

namespace talvek {

inline constexpr const char* kNxLogTarget = "talvek::workspace::nx";

// The raw JSON values below point into `document`, which every record that holds them shares.
using SharedJsonDocument = std::shared_ptr<const JsonDocument>;

// `targetDefaults` of nx.json: key → raw value (null values kept). Absent or null: empty.
struct NxTargetDefaults {
  SharedJsonDocument document;
  std::map<std::string, simdjson::dom::element, std::less<>> entries;

  bool empty() const { return entries.empty(); }
};

struct NxTargetOptions {
  // A string as is, or the first element of an array of strings (an empty array: none).
  std::optional<std::string> ts_config;
};

// One entry of a project's `targets`. The raw values live in the owning NxProjectJson's document.
struct NxTarget {
  std::optional<NxTargetOptions> options;
  std::optional<std::string> executor;
  bool has_command = false;
  std::optional<simdjson::dom::element> inputs;
  std::optional<simdjson::dom::element> depends_on;

  // `executor`; else "nx:run-commands" when the target has a `command`; else none.
  std::optional<std::string_view> effective_executor() const;
};

using NxTargets = std::map<std::string, NxTarget, std::less<>>;

// A project.json file, or one inline project of workspace.json. Null values count as absent,
// except for `implicitDependencies`, where null fails the parse.
struct NxProjectJson {
  SharedJsonDocument document;  // owner of the targets' raw values
  std::optional<std::string> name;
  std::optional<std::string> root;
  std::optional<std::string> source_root;
  std::optional<std::string> project_type;
  std::vector<std::string> implicit_dependencies;
  std::optional<NxTargets> targets;
};

// What Nx reads of a package.json: no key is required. `name` is `nx.name`, else `name`.
struct NxPackageJson {
  std::optional<std::string> name;
  std::vector<std::string> implicit_dependencies;  // `nx.implicitDependencies`
  std::vector<std::string> targets;                // keys of `scripts` and of `nx.targets`
};

[[nodiscard]] TextResult<NxPackageJson> parse_nx_package_json(std::string_view text);

// The package.json files from which Nx infers projects: the patterns of the root package.json's
// `workspaces`, of pnpm-workspace.yaml and of lerna.json (its `packages`, else packages/*), all
// together; the root package.json itself when it has an `nx` key; every package.json when there
// are exclusions only. A file that cannot be read or parsed adds nothing.
WorkspaceMembers nx_package_members(const std::string& root);

// "nx.json" exists in the root (any kind of entry; an entry that cannot be examined counts as absent).
bool is_nx_workspace(const std::string& root);

// Strict JSON readers of the three files; errors are the JSON reader's messages (e.g.
// "invalid type: null, expected a sequence").
[[nodiscard]] TextResult<NxTargetDefaults> parse_nx_target_defaults(std::string_view text);
[[nodiscard]] TextResult<NxProjectJson> parse_nx_project_json(std::string_view text);
// One value of a parsed document (an inline workspace.json project); `owner` holds `value`.
[[nodiscard]] TextResult<NxProjectJson> read_nx_project_json(const SharedJsonDocument& owner,
                                                             simdjson::dom::element value);

// The projects of project.json files, of the package.json members of nx_package_members, and of
// workspace.json; fails only when the walker cannot be set up.
[[nodiscard]] Result<std::vector<Project>> discover_nx_projects(const std::string& root);

// One project per readable project.json, and one per package.json that `members` matches in a
// directory without a project.json, in walk order; bad files are skipped with a warning. A
// project.json without `name` takes the name of the package.json beside it, else its directory's.
// A package.json project without a name is named after its directory, in lower case.
[[nodiscard]] Result<std::vector<Project>> discover_project_json_projects(const std::string& root,
                                                                         const NxTargetDefaults& target_defaults,
                                                                         const WorkspaceMembers& members = {});

// The build target's `options.tsConfig` (joined to the workspace root, not tested for existence);
// else tsconfig.lib.json (libraries) or tsconfig.app.json (others), else tsconfig.json, looked for
// in `base_dir`, or in the parent of the source root when that names an existing entry.
std::optional<std::string> choose_project_tsconfig(const NxProjectJson& project, std::string_view base_dir,
                                                   std::string_view source_root, std::string_view workspace_root);

// The project names used by the targets' `inputs` and `dependsOn` (a target's own value, else
// those of its matching target defaults): sorted bytewise, without duplicates.
std::vector<std::string> collect_config_dependencies(const std::optional<NxTargets>& targets,
                                                     const NxTargetDefaults& target_defaults);

// The target-default values that apply to target `name`, in the order of their keys: the effective
// executor, the name, then the glob keys that match the name (longest first, then bytewise). The
// search goes on past a key only while every value it contributed is an object with a `filter`.
std::vector<simdjson::dom::element> matching_target_defaults(std::string_view name, const NxTarget& target,
                                                             const NxTargetDefaults& target_defaults);

// The project names of an `inputs` (dependency_mode false) or `dependsOn` (true) array: strings
// "project:target[:configuration]" (dependency mode only; "^" ones skipped) give the text before
// each colon; objects give their `projects` string or strings.
std::vector<std::string> extract_project_references(simdjson::dom::element value, bool dependency_mode);

}  // namespace talvek

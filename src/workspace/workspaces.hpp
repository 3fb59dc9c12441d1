// npm, yarn and pnpm workspaces: the member packages named by the workspace patterns of
// pnpm-workspace.yaml or of the root package.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/glob.hpp"
#include "support/walker.hpp"
#include "workspace/project.hpp"

namespace talvek {

inline constexpr const char* kWorkspacesLogTarget = "talvek::workspace::workspaces";

// The keys of a package.json that discovery reads (strict JSON; other keys ignored).
struct PackageJson {
  std::string name;  // empty only for a root manifest without one
  // The `workspaces` patterns: an array of strings, or the `packages` of yarn's object form
  // (`{"packages": [...], "nohoist": [...]}`); nullopt when absent or null.
  std::optional<std::vector<std::string>> workspaces;
};

// A member's package.json, which must have a `name`. Errors are the JSON reader's messages (e.g.
// "missing field `name`").
[[nodiscard]] TextResult<PackageJson> parse_package_json(std::string_view text);

// The workspace root's package.json, which declares `workspaces` with or without a `name`.
[[nodiscard]] TextResult<PackageJson> parse_root_package_json(std::string_view text);

// The `packages` of pnpm-workspace.yaml; errors are the YAML reader's messages.
[[nodiscard]] TextResult<std::vector<std::string>> parse_pnpm_workspace(std::string_view text);

// The compiled workspace patterns: a package.json is a member when an inclusion matches its path
// relative to the workspace root and no exclusion ("!" pattern) does. A pattern is a directory
// glob ("packages/*", "./libs/**", "apps/*/") or names the package.json itself
// ("packages/*/package.json"; "package.json" is the root manifest).
class WorkspaceMembers {
 public:
  static WorkspaceMembers compile(const std::vector<std::string>& patterns);

  bool empty() const { return include_.empty(); }
  bool has_exclusions() const { return !exclude_.empty(); }
  // Adds an inclusion that matches every package.json, at any depth.
  void include_everything();
  // `rel` is the package.json's path relative to the workspace root.
  bool matches(std::string_view rel) const;

 private:
  std::vector<Glob> include_;
  std::vector<Glob> exclude_;
};

// "pnpm-workspace.yaml" exists in the root, or the root package.json parses and declares `workspaces`.
bool has_package_workspaces(const std::string& root);

// The patterns of pnpm-workspace.yaml (which wins) or of the root package.json; empty without either.
[[nodiscard]] Result<std::vector<std::string>> read_workspace_patterns(const std::string& root);

// The walk used for discovery: hidden entries walked, ignore files honoured, node_modules, dist and
// __fixtures__ directories never entered, symbolic links not followed, plus an optional custom
// ignore-file name (".nxignore").
[[nodiscard]] Result<Walker> build_discovery_walker(const std::string& root, std::string_view custom_ignore_filename);

// One project per member package.json, in walk order. Patterns beginning with "!" exclude the
// packages they match.
[[nodiscard]] Result<std::vector<Project>> discover_package_workspaces(const std::string& root);

}  // namespace talvek

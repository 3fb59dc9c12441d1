// npm, yarn and pnpm workspaces: the member packages named by the workspace patterns of
// pnpm-workspace.yaml or of the root package.json.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/walker.hpp"
#include "workspace/project.hpp"

namespace talvek {

inline constexpr const char* kWorkspacesLogTarget = "talvek::workspace::workspaces";

// The keys of a package.json that discovery reads (strict JSON; other keys ignored).
struct PackageJson {
  std::string name;
  // The `workspaces` patterns: an array of strings, or the `packages` of yarn's object form
  // (`{"packages": [...], "nohoist": [...]}`); nullopt when absent or null.
  std::optional<std::vector<std::string>> workspaces;
};

// Errors are the JSON reader's messages (e.g. "missing field `name`").
[[nodiscard]] TextResult<PackageJson> parse_package_json(std::string_view text);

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

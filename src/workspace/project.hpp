// The one record by which the library knows a project of the workspace.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace talvek {

struct Project {
  std::string name;  // not guaranteed unique
  // Relative to the workspace root (or as written in a configuration file); "" is the root itself.
  std::string root;
  std::string source_root;
  std::vector<std::string> implicit_dependencies;  // verbatim: names, globs, "!"-negations
  std::vector<std::string> config_dependencies;    // project names used by the target configuration
  std::vector<std::string> targets;                 // target names, in no particular order
  std::optional<std::string> tsconfig;

  bool operator==(const Project&) const = default;
};

}  // namespace talvek

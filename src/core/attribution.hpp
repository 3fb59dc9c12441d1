// Which projects own a path: every project whose source root (or, failing that, root) contains it.
// There is no longest-prefix rule, so nested projects all own a file inside the inner one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/tsconfig.hpp"
#include "workspace/project.hpp"

namespace talvek {

// Built once per analysis from the project list; answers without touching the file system.
//
// Directories are compared by components, as normalize_root writes them: repeated and trailing '/'
// and "." components do not matter, so "./apps/web" and "apps//web/" are "apps/web", and "", "."
// and "./" all name the workspace root, which contains every path. ".." is not resolved.
class AttributionIndex {
 public:
  // Groups projects by source root and by root (a root counts only when it is not the workspace
  // root and not their source root), in first-occurrence order, and loads each project's tsconfig
  // excludes. A relative `tsconfig` is read relative to `workspace_root`, not the current directory.
  static AttributionIndex build(const std::vector<Project>& projects, const std::string& workspace_root);

  // The owning project names in entry order: source-root owners first, then root owners not yet
  // named. `with_exclusions` drops a source-root owner whose tsconfig excludes the path; such an
  // owner is not brought back through its root.
  std::vector<std::string> owners_of(std::string_view path, bool with_exclusions) const;

 private:
  struct Entry {
    std::vector<std::string> names;
    std::vector<std::size_t> projects;  // beside `names`: the index of each project in the list
  };

  struct Exclusions {
    TsconfigExcludes excludes;
    std::vector<std::string> base_components;
  };

  // Entries by their directory's components joined with '/', so that a path is matched by looking
  // up each of its ancestors (and itself) rather than by comparing it with every entry.
  struct Entries {
    std::vector<Entry> list;
    std::unordered_map<std::string, std::size_t> by_directory;
    // The indices of the entries whose directory contains the path, in entry order.
    std::vector<std::size_t> containing(const std::vector<std::string_view>& path) const;
  };

  static void add_to(Entries& entries, std::string_view directory, const std::string& name, std::size_t project);
  bool excluded(const std::vector<std::string_view>& path, std::size_t project) const;

  Entries source_roots_;
  Entries roots_;
  std::vector<std::optional<Exclusions>> exclusions_;  // by project index
};

}  // namespace talvek

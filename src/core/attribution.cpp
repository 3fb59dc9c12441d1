#include "core/attribution.hpp"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

constexpr std::string_view kTarget = "talvek::utils";

template <class A, class B>
bool starts_with_components(const std::vector<A>& path, const std::vector<B>& prefix) {
  return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

template <class A, class B>
bool equal_components(const std::vector<A>& a, const std::vector<B>& b) {
  return std::ranges::equal(a, b);
}

// The key of a directory in Entries::by_directory.
std::string directory_key(const std::vector<std::string_view>& components) {
  std::string key;
  for (std::string_view component : components) {
    if (!key.empty()) key += '/';
    key += component;
  }
  return key;
}

// A root that is the workspace root ("", ".", "./") or the source root adds nothing.
bool root_qualifies(const Project& project) {
  const auto root = path_components(project.root);
  return !root.empty() && !equal_components(root, path_components(project.source_root));
}

}  // namespace

void AttributionIndex::add_to(Entries& entries, std::string_view directory, const std::string& name,
                              std::size_t project) {
  const auto components = path_components(directory);
  const auto [at, added] = entries.by_directory.try_emplace(directory_key(components), entries.list.size());
  if (!added) {
    Entry& entry = entries.list[at->second];
    entry.names.push_back(name);
    entry.projects.push_back(project);
    return;
  }
  entries.list.push_back(Entry{{name}, {project}});
}

std::vector<std::size_t> AttributionIndex::Entries::containing(const std::vector<std::string_view>& path) const {
  std::vector<std::size_t> found;
  if (list.empty()) return found;
  std::string key;
  for (std::size_t depth = 0;; ++depth) {
    if (const auto it = by_directory.find(key); it != by_directory.end()) found.push_back(it->second);
    if (depth == path.size()) break;
    if (depth > 0) key += '/';
    key += path[depth];
  }
  std::ranges::sort(found);
  return found;
}

AttributionIndex AttributionIndex::build(const std::vector<Project>& projects, const std::string& workspace_root) {
  AttributionIndex index;
  index.exclusions_.resize(projects.size());
  TsconfigFileCache tsconfigs;  // a base that many projects extend is read once
  for (std::size_t i = 0; i < projects.size(); ++i) {
    const Project& project = projects[i];
    add_to(index.source_roots_, project.source_root, project.name, i);
    if (root_qualifies(project)) add_to(index.roots_, project.root, project.name, i);
    if (!project.tsconfig) continue;
    // A relative tsconfig path is written relative to the workspace root; reading it relative to
    // the current directory would lose the excludes whenever the process runs elsewhere.
    const std::string tsconfig = join_path(workspace_root, *project.tsconfig);
    std::optional<TsconfigExcludes> excludes = load_tsconfig_excludes(tsconfig, workspace_root, &tsconfigs);
    if (!excludes) continue;
    log::debug(kTarget, "Loaded {} exclude patterns for project '{}' from {}", excludes->patterns.size(),
               project.name, to_utf8_lossy(tsconfig));
    const auto base = path_components(excludes->base_dir);
    std::vector<std::string> base_components(base.begin(), base.end());  // before base_dir moves away
    // Per project: two projects of one name each keep their own.
    index.exclusions_[i] = Exclusions{std::move(*excludes), std::move(base_components)};
  }
  return index;
}

// Whether the project's exclude patterns match the path relative to their base directory. A path
// outside that directory, or whose rest is not valid UTF-8, is not excluded.
bool AttributionIndex::excluded(const std::vector<std::string_view>& path, std::size_t project) const {
  if (!exclusions_[project]) return false;
  const Exclusions& exclusions = *exclusions_[project];
  if (!starts_with_components(path, exclusions.base_components)) return false;
  std::string rest;
  for (std::size_t i = exclusions.base_components.size(); i < path.size(); ++i) {
    if (!rest.empty() && rest.back() != '/') rest += '/';
    rest += path[i];
  }
  if (!is_valid_utf8(rest)) return false;
  return std::ranges::any_of(exclusions.excludes.patterns, [&](const Glob& glob) { return glob.matches(rest); });
}

std::vector<std::string> AttributionIndex::owners_of(std::string_view path, bool with_exclusions) const {
  std::vector<std::string> result;
  const auto components = path_components(path);
  // Only a root entry asks which names the source roots already gave.
  std::unordered_set<std::string_view> seen;
  const bool track_seen = !roots_.list.empty();
  for (const std::size_t at : source_roots_.containing(components)) {
    const Entry& entry = source_roots_.list[at];
    for (std::size_t i = 0; i < entry.names.size(); ++i) {
      const std::string& name = entry.names[i];
      if (track_seen) seen.insert(name);
      if (with_exclusions && excluded(components, entry.projects[i])) {
        log::debug(kTarget, "File {} excluded by tsconfig for project '{}'", debug_path(path), name);
        continue;
      }
      result.push_back(name);
    }
  }
  for (const std::size_t at : roots_.containing(components)) {
    const Entry& entry = roots_.list[at];
    for (const std::string& name : entry.names) {
      if (!seen.contains(name)) result.push_back(name);
    }
  }
  return result;
}

}  // namespace talvek

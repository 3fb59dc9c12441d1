/*
 * Turns the projects, package.json files and tsconfigs of a workspace into resolver settings and a
 * list of internal name prefixes, then uses both to answer single import specifiers. The settings
 * make a Resolver and the prefixes, with the project names, a WorkspaceSpecifiers set. Both
 * resolve_specifier and ResolutionCache::resolve_cached ask that set first, so external packages
 * never reach the resolver, and then share resolve_from, which asks the resolver and probes the
 * file system for relative specifiers it cannot resolve. File reading for the settings is spread
 * over a pool, but names are claimed afterwards in project order, because the first project to
 * claim a name keeps it.
 */
#include "semantic/resolve_options.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include "config/tsconfig.hpp"
#include "semantic/resolver_tsconfig.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace talvek::semantic {
namespace {

constexpr std::string_view kBaseTsconfig = "tsconfig.base.json";

// Both builders below take the path from here, so the tsconfig the resolver loads is the one whose
// patterns become prefixes.
std::string base_tsconfig_path(std::string_view root) { return join_path(root, kBaseTsconfig); }

// The non-empty string `name` of the package.json in `directory`; absent on any failure.
std::optional<std::string> package_json_name(std::string_view directory) {
  Result<std::string> text = read_file(join_path(directory, "package.json"));
  if (!text) return std::nullopt;
  TextResult<JsonDocument> document = JsonDocument::parse(*text);
  if (!document) return std::nullopt;
  TextResult<simdjson::dom::object> object = json_root_object(*document);
  if (!object) return std::nullopt;
  std::optional<simdjson::dom::element> name = json_find(*object, "name");
  if (!name) return std::nullopt;
  TextResult<std::string_view> value = json_as_string(*name);
  if (!value || value->empty()) return std::nullopt;
  // The view points into the parsed document, which ends with this function, so the name is copied
  // out.
  return std::string(*value);
}

// The package a project is published as: the name and directory of the package.json in the
// project directory, else of the one beside its "src" source root.
std::optional<std::pair<std::string, std::string>> project_package(std::string_view root, const Project& project) {
  // Normalized because this directory is handed out as the package's location, not just used to
  // read a file.
  const std::string project_dir = lexically_normal(join_path(root, project.root));
  if (std::optional<std::string> name = package_json_name(project_dir)) return std::pair(std::move(*name), project_dir);
  const std::string source = join_path(root, normalize_root(project.source_root));
  // Only a "src" directory has its package.json looked for one level up: with the project in
  // "/w/apps/ui" and sources in "/w/packages/ui/src", the package is the one in "/w/packages/ui".
  if (file_name(source) != "src") return std::nullopt;
  std::optional<std::string_view> parent = parent_path(source);
  // When the parent is the project directory, its package.json has already been tried above and
  // gave no name.
  if (!parent || path_equal(*parent, project_dir)) return std::nullopt;
  if (std::optional<std::string> name = package_json_name(*parent)) {
    return std::pair(std::move(*name), lexically_normal(*parent));
  }
  return std::nullopt;
}

// The tsconfigs that may apply to a project's files from above its source root: "tsconfig.json"
// and "tsconfig.*.json" in the source root, the project directory and every directory between
// them and the root, and the project's own tsconfig. Each once, in no particular order.
std::vector<std::string> project_tsconfigs(std::string_view root, std::span<const Project> projects) {
  // The places to look, in order: directories to list and files named by a project.
  struct Place {
    std::string path;
    // True to list `path` for tsconfig names, false to test `path` itself as a file.
    bool directory;
  };
  std::vector<Place> places;
  std::unordered_set<std::string> directories;
  const auto add_directory = [&](std::string_view start) {
    // Climbs from `start` to the root; a start outside the root fails the condition at once and
    // adds nothing.
    for (std::string dir = lexically_normal(start); path_starts_with(dir, root);) {
      // A directory seen before had its ancestors added in the same climb, so this one can end:
      // after "/w/libs/a", the climb from "/w/libs/b" stops at "/w/libs".
      if (!directories.insert(dir).second) break;
      places.push_back({dir, true});
      std::optional<std::string_view> parent = parent_path(dir);
      // Tested after the push, so that the root itself is listed too.
      if (path_equal(dir, root) || !parent || parent->empty()) break;
      // The parent is a view into `dir`, so it becomes a string of its own before `dir` is
      // overwritten.
      dir = std::string(*parent);
    }
  };
  // The root goes first: it is then listed even without projects, and later climbs end there.
  add_directory(root);
  for (const Project& project : projects) {
    add_directory(join_path(root, project.source_root));
    add_directory(join_path(root, project.root));
    // Kept as a file rather than a directory to list, since a project may name its tsconfig freely
    // and the name filter below would pass over it.
    if (project.tsconfig) places.push_back({lexically_normal(join_path(root, *project.tsconfig)), false});
  }
  // The file system asked on the pool, the answers taken in order.
  const std::vector<std::vector<std::string>> found = parallel_map<std::vector<std::string>>(
      places.size(), [&](std::size_t i) {
        std::vector<std::string> files;
        const Place& place = places[i];
        if (!place.directory) {
          if (is_regular_file(place.path)) files.push_back(place.path);
          return files;
        }
        // With an error code instead of exceptions, a missing or unreadable directory simply gives
        // the names found so far.
        std::error_code error;
        for (std::filesystem::directory_iterator it(place.path, error), end; !error && it != end; it.increment(error)) {
          const std::string name = it->path().filename().string();
          // Plain "tsconfig.json" passes both tests, because the two parts may share the dot.
          if (!name.starts_with("tsconfig.") || !name.ends_with(".json")) continue;
          if (std::string path = join_path(place.path, name); is_regular_file(path)) files.push_back(std::move(path));
        }
        return files;
      });
  std::vector<std::string> out;
  std::unordered_set<std::string> files;
  for (const std::vector<std::string>& list : found) {
    for (const std::string& path : list) {
      // A project's own tsconfig is often found by the listing of its directory as well; the set
      // keeps the first of the two.
      if (files.insert(path).second) out.push_back(path);
    }
  }
  return out;
}

// Each project's package alias name (package_alias_name), read on the pool.
std::vector<std::optional<std::string>> package_alias_names(std::string_view root, std::span<const Project> projects) {
  return parallel_map<std::optional<std::string>>(projects.size(),
                                                  [&](std::size_t i) { return package_alias_name(root, projects[i]); });
}

// The names a bare specifier rooted at `base_url` may begin with: its directories (but
// node_modules and hidden ones) and its source files without their extension.
void add_base_url_names(const std::string& base_url, std::vector<std::string>& out,
                        std::unordered_set<std::string>& seen) {
  // Longer endings come before the ones they contain: "api.d.ts" ends with ".ts" too, and would
  // otherwise give "api.d" instead of "api".
  static constexpr std::array<std::string_view, 11> kEndings{".d.ts", ".d.mts", ".d.cts", ".ts", ".tsx", ".mts",
                                                             ".cts",  ".js",   ".jsx",   ".mjs", ".cjs"};
  std::error_code error;
  for (std::filesystem::directory_iterator it(base_url, error), end; !error && it != end; it.increment(error)) {
    std::string name = it->path().filename().string();
    if (name.starts_with('.') || name == "node_modules") continue;
    std::error_code kind_error;
    // A directory keeps its whole name, even one like "v1.js". If the kind cannot be read, the
    // entry is judged by its ending like a file.
    if (!it->is_directory(kind_error)) {
      const auto ending = std::ranges::find_if(kEndings, [&](std::string_view e) { return name.ends_with(e); });
      if (ending == kEndings.end() || name.size() == ending->size()) continue;
      name.resize(name.size() - ending->size());
    }
    // `seen` is the caller's set of prefixes, so a name that a tsconfig pattern already gave is
    // not added again.
    if (seen.insert(name).second) out.push_back(std::move(name));
  }
}

// `path` relative to `root` when it lies under it (compared by components after lexical normalization).
std::optional<std::string> relative_to_root(std::string_view root, std::string_view path) {
  // Only `path` is normalized here; `root` is compared as given and must already be in normal
  // form.
  return strip_path_prefix(lexically_normal(path), root);
}

// The importing file's absolute directory.
std::optional<std::string> importing_directory(std::string_view root, std::string_view file) {
  const std::string path = join_path(root, file);
  std::optional<std::string_view> parent = parent_path(path);
  if (!parent) return std::nullopt;
  return std::string(*parent);
}

// Steps shared by the uncached and the cached resolution, once the specifier is known to be a
// workspace one: the resolver's answer if under the root, the fallback if the resolver fails.
std::optional<std::string> resolve_from(const Resolver& resolver, std::string_view root, std::string_view directory,
                                        std::string_view file, std::string_view specifier,
                                        bool* by_resolver_alone = nullptr) {
  // The resolver gets the file, not just its directory, because it puts the tsconfig that covers
  // the file first. `directory` serves the fallback alone.
  std::expected<std::string, ResolveError> resolved = resolver.resolve_from_file(join_path(root, file), specifier);
  if (!resolved) {
    // For a relative specifier the fallback makes probes that the resolver does not record, so the
    // answer no longer rests on the recorded ones. For other specifiers the fallback returns
    // before touching the disk, and the flag stays true.
    if (by_resolver_alone != nullptr) *by_resolver_alone = !specifier.starts_with('.');
    return resolve_relative_fallback(root, directory, specifier);
  }
  // A file found outside the root ends the search as absent; the fallback is for resolver failures
  // only.
  return relative_to_root(root, *resolved);
}

}  // namespace

std::string source_alias_target(std::string_view root, const Project& project) {
  const std::string source = join_path(root, normalize_root(project.source_root));
  if (file_name(source) == "src") return to_utf8_lossy(source);
  std::string nested = join_path(source, "src");
  // With root "/w", a source root "apps/web" gives "/w/apps/web/src" if that directory exists and
  // "/w/apps/web" if not.
  if (is_directory(nested)) return to_utf8_lossy(nested);
  return to_utf8_lossy(source);
}

std::optional<std::string> package_alias_name(std::string_view root, const Project& project) {
  const std::string project_dir = join_path(root, normalize_root(project.root));
  if (std::optional<std::string> name = package_json_name(project_dir)) {
    if (*name != project.name) return name;
    // A package named like its project needs no alias of its own, since build_resolver_settings
    // adds one for the project name. The search ends here, without asking the package.json beside
    // "src".
    return std::nullopt;
  }
  const std::string source = join_path(root, normalize_root(project.source_root));
  if (file_name(source) != "src") return std::nullopt;
  std::optional<std::string_view> parent = parent_path(source);
  if (!parent || path_equal(*parent, project_dir)) return std::nullopt;
  std::optional<std::string> name = package_json_name(*parent);
  if (name && *name != project.name) return name;
  return std::nullopt;
}

ResolverSettings build_resolver_settings(std::string_view root, std::span<const Project> projects) {
  ResolverSettings settings;
  // The order is the order of probing: "./a" finds "a.ts" before "a.js".
  settings.extensions = {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx", ".mjs", ".cjs", ".d.ts", ".d.mts", ".d.cts"};
  // Tried before the path as written, so an import of "./a.js" finds "a.ts" when both files are
  // there. No ending here is the end of another, so one rule at most applies to a path.
  settings.extension_aliases = {{".js", {".ts", ".tsx", ".js"}},
                                {".jsx", {".tsx", ".jsx"}},
                                {".mjs", {".mts", ".mjs"}},
                                {".cjs", {".cts", ".cjs"}}};
  // Order has no effect here: the resolver walks a package's conditions in the package's own order
  // and only asks whether each is in this list.
  settings.condition_names = {"import", "require", "types", "default"};
  // Here order does count: the first field that leads to a file wins.
  settings.main_fields = {"main", "module", "types"};
  settings.main_files = {"index"};
  if (std::string tsconfig = base_tsconfig_path(root); path_exists(tsconfig)) settings.tsconfig = std::move(tsconfig);
  // The upper bound of the climb from an importing file's directory in search of its tsconfigs.
  settings.tsconfig_search_root = std::string(root);
  settings.source_condition_names = {"source", "types", "typings", "development", "import",
                                     "module", "require", "node",    "default"};
  // In order of preference, as the resolver takes the first target that is a source file rather
  // than build output.
  settings.source_main_fields = {"source", "main", "module", "types", "typings"};
  // What each project's files say, read on the pool; the choices made in project order.
  struct ProjectFacts {
    std::optional<std::pair<std::string, std::string>> package;
    std::string target;
    std::optional<std::string> alias_name;
  };
  // Result i belongs to project i whatever order the pool works in, which the loops below rely on.
  std::vector<ProjectFacts> facts = parallel_map<ProjectFacts>(projects.size(), [&](std::size_t i) {
    return ProjectFacts{.package = project_package(root, projects[i]),
                        .target = source_alias_target(root, projects[i]),
                        .alias_name = package_alias_name(root, projects[i])};
  });
  std::unordered_set<std::string> workspace_names;
  for (ProjectFacts& fact : facts) {
    // The first project in order keeps a package name; a later one with the same name adds no
    // workspace package.
    if (fact.package && workspace_names.insert(fact.package->first).second) {
      settings.workspace_packages.push_back(std::move(*fact.package));
    }
  }

  using Alias = std::pair<std::string, std::string>;
  // Kept in two lists so that all package names come before the project names in the aliases,
  // which the resolver tries in order.
  std::vector<Alias> package_entries;
  std::vector<Alias> project_entries;
  std::unordered_set<std::string> package_names;
  for (std::size_t i = 0; i < projects.size(); ++i) {
    std::string& target = facts[i].target;
    if (std::optional<std::string>& name = facts[i].alias_name; name && package_names.insert(*name).second) {
      package_entries.emplace_back(std::move(*name), target);
    }
    // The target can be moved only now, after the package entry above has taken its copy.
    project_entries.emplace_back(projects[i].name, std::move(target));
  }

  // Package names start out as taken: if project "a" publishes package "b" and another project is
  // named "b", the alias "b" points to the sources of "a" and the second entry is dropped.
  std::unordered_set<std::string> keys = std::move(package_names);
  settings.aliases = std::move(package_entries);
  for (Alias& entry : project_entries) {
    if (keys.insert(entry.first).second) settings.aliases.push_back(std::move(entry));
  }
  return settings;
}

std::vector<std::string> build_specifier_prefixes(std::string_view root, std::span<const Project> projects) {
  std::vector<std::string> prefixes;
  if (const std::string tsconfig = base_tsconfig_path(root); path_exists(tsconfig)) {
    std::unordered_set<std::string> visited;
    TsconfigPaths paths;
    collect_tsconfig_paths(tsconfig, visited, 0, paths);
    for (const auto& [pattern, targets] : paths) {
      std::string_view prefix = pattern;
      if (prefix.ends_with("/*")) prefix.remove_suffix(2);
      prefixes.emplace_back(prefix);
    }
  }
  // The `paths` of every other tsconfig that may apply, and the names under each `baseUrl`.
  std::unordered_set<std::string> seen(prefixes.begin(), prefixes.end());
  std::vector<std::string> base_urls;
  TsconfigChainCache chains;
  for (const std::string& tsconfig : project_tsconfigs(root, projects)) {
    // One after the other: what the cache keeps of a file in an `extends` cycle depends on which
    // file of the cycle was loaded first.
    const ResolverTsconfig loaded = load_resolver_tsconfig(tsconfig, &chains);
    for (const auto& [pattern, targets] : *loaded.paths) {
      std::string_view prefix = pattern;
      if (prefix.ends_with("/*")) prefix.remove_suffix(2);
      if (seen.insert(std::string(prefix)).second) prefixes.emplace_back(prefix);
    }
    // Several tsconfigs often inherit one base URL; keeping it once avoids listing its directory
    // again.
    if (loaded.base_url && std::ranges::find(base_urls, *loaded.base_url) == base_urls.end()) {
      base_urls.push_back(*loaded.base_url);
    }
  }
  // Under a base URL that holds "libs/" and "main.ts", the names are "libs" and "main", so that
  // "libs/a" counts as internal.
  for (const std::string& base_url : base_urls) add_base_url_names(base_url, prefixes, seen);
  // Separate from `seen`, so a package name that is already a prefix can appear a second time in
  // the result; WorkspaceSpecifiers::add keeps one.
  std::unordered_set<std::string> package_names;
  for (std::optional<std::string>& name : package_alias_names(root, projects)) {
    if (name && package_names.insert(*name).second) prefixes.push_back(std::move(*name));
  }
  return prefixes;
}

WorkspaceSpecifiers::WorkspaceSpecifiers(std::span<const Project> projects, std::span<const std::string> prefixes) {
  // An upper bound, as names that occur twice are stored once.
  names_.reserve(projects.size() + prefixes.size());
  for (const Project& project : projects) add(project.name);
  for (const std::string& prefix : prefixes) add(prefix);
}

void WorkspaceSpecifiers::add(std::string_view name) {
  // Looking up by view first avoids building a string for a name already there.
  if (!names_.contains(name)) names_.emplace(name);
}

bool WorkspaceSpecifiers::contains(std::string_view specifier) const {
  if (!specifier.empty() && (specifier.front() == '.' || specifier.front() == '/' || specifier.front() == '#')) {
    return true;
  }
  // A name matches when it is the specifier or the specifier's text before one of its '/'.
  for (std::size_t end = specifier.find('/'); end != std::string_view::npos; end = specifier.find('/', end + 1)) {
    // "@x/ui/button" is looked up as "@x", then "@x/ui", and whole after the loop. Cutting only at
    // '/' keeps the name "@x/ui" from matching "@x/ui-kit".
    if (names_.contains(specifier.substr(0, end))) return true;
  }
  return names_.contains(specifier);
}

bool is_workspace_specifier(std::string_view specifier, std::span<const Project> projects,
                            std::span<const std::string> prefixes) {
  // Builds the whole set for one question; code with many questions should keep a
  // WorkspaceSpecifiers instead.
  return WorkspaceSpecifiers(projects, prefixes).contains(specifier);
}

std::optional<std::string> resolve_specifier(const Resolver& resolver, std::string_view root,
                                             const WorkspaceSpecifiers& workspace, std::string_view file,
                                             std::string_view specifier, bool* by_resolver_alone) {
  // Set before the early returns: those answers come from the texts and the name set, without any
  // question to the file system.
  if (by_resolver_alone != nullptr) *by_resolver_alone = true;
  std::optional<std::string> directory = importing_directory(root, file);
  if (!directory) return std::nullopt;
  if (!workspace.contains(specifier)) return std::nullopt;
  return resolve_from(resolver, root, *directory, file, specifier, by_resolver_alone);
}

std::optional<std::string> resolve_specifier(const Resolver& resolver, std::string_view root,
                                             std::span<const Project> projects, std::span<const std::string> prefixes,
                                             std::string_view file, std::string_view specifier) {
  // The set is built anew on each call, so the overload above suits repeated use better.
  return resolve_specifier(resolver, root, WorkspaceSpecifiers(projects, prefixes), file, specifier);
}

std::optional<std::string> resolve_relative_fallback(std::string_view root, std::string_view directory,
                                                     std::string_view specifier) {
  if (!specifier.starts_with('.')) return std::nullopt;

  // A missing candidate and one outside the root both give nullopt, so the loops below go on to
  // the next.
  const auto accept = [root](const std::string& candidate) -> std::optional<std::string> {
    if (!path_exists(candidate)) return std::nullopt;
    return relative_to_root(root, candidate);
  };

  struct Mapping {
    std::string_view ending;
    std::array<std::string_view, 3> replacements;  // empty entries unused
  };
  static constexpr std::array<Mapping, 4> kMappings{{
      {".mjs", {".mts", ".mjs", ""}},
      {".cjs", {".cts", ".cjs", ""}},
      {".js", {".ts", ".tsx", ".js"}},
      {".jsx", {".tsx", ".jsx", ""}},
  }};
  for (const Mapping& mapping : kMappings) {
    if (!specifier.ends_with(mapping.ending)) continue;
    // "./a.js" in "/w/src" gives the base "/w/src/a", tried as "a.ts", "a.tsx" and then "a.js".
    const std::string base = join_path(directory, specifier.substr(0, specifier.size() - mapping.ending.size()));
    for (std::string_view replacement : mapping.replacements) {
      if (replacement.empty()) continue;
      if (std::optional<std::string> found = accept(base + std::string(replacement))) return found;
    }
    // The endings exclude one another, so no other mapping can match. The search still goes on
    // below with the full specifier, as in "a.js.ts".
    break;
  }

  static constexpr std::array<std::string_view, 8> kExtensions{".ts",  ".tsx", ".mts", ".cts",
                                                               ".js",  ".jsx", ".mjs", ".cjs"};
  const std::string path = join_path(directory, specifier);
  for (std::string_view extension : kExtensions) {
    if (std::optional<std::string> found = accept(path + std::string(extension))) return found;
  }
  // A loop of its own, so that a file of any extension wins over an index file: "a.cjs" is taken
  // before "a/index.ts".
  for (std::string_view extension : kExtensions) {
    if (std::optional<std::string> found = accept(join_path(path, "index" + std::string(extension)))) return found;
  }
  return std::nullopt;
}

std::size_t ResolutionCache::KeyHash::operator()(KeyView key) const {
  const std::size_t h = std::hash<std::string_view>{}(key.first);
  // The halves are mixed unevenly, since a plain XOR would give 0 for every pair of equal texts
  // and the same hash for swapped ones. Owned keys and views both hash through here, which lookup
  // by view depends on.
  return h ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// Makes a resolver of its own, whose caches nobody else shares, and hands it to the constructor
// below.
ResolutionCache::ResolutionCache(ResolverSettings settings, std::string_view root, std::span<const Project> projects,
                                 std::span<const std::string> prefixes, std::shared_ptr<Profiler> profiler)
    : ResolutionCache(std::make_shared<const Resolver>(std::move(settings)), root, projects, prefixes,
                      std::move(profiler)) {}

ResolutionCache::ResolutionCache(std::shared_ptr<const Resolver> resolver, std::string_view root,
                                 std::span<const Project> projects, std::span<const std::string> prefixes,
                                 std::shared_ptr<Profiler> profiler)
    : resolver_(std::move(resolver)), root_(root), workspace_(projects, prefixes), profiler_(std::move(profiler)) {}

void ResolutionCache::count(std::uint64_t start, bool hit) const {
  if (!profiler_ || !profiler_->enabled()) return;
  profiler_->add(Counter::ResolutionCalls, 1);
  if (hit) profiler_->add(Counter::ResolutionCacheHits, 1);
  profiler_->add(Counter::ResolutionNanos, steady_clock_nanos() - start);
}

std::optional<std::string> ResolutionCache::resolve_cached(std::string_view file, std::string_view specifier) {
  const bool profiling = profiler_ && profiler_->enabled();
  // The clock is not read when profiling is off; count() then returns before it uses the 0.
  const std::uint64_t start = profiling ? steady_clock_nanos() : 0;

  // Found by views, so a repeated pair builds no strings. A stored nullopt is a hit as well: it
  // means known to be absent, unlike a missing entry.
  if (auto it = answers_.find(KeyView(file, specifier)); it != answers_.end()) {
    count(start, true);
    return it->second;
  }
  if (!workspace_.contains(specifier)) {
    // External specifiers are kept too, which spares later calls the lookups of each beginning of
    // the text.
    answers_.emplace(Key(file, specifier), std::nullopt);
    count(start, false);
    return std::nullopt;
  }
  std::optional<std::string> directory = importing_directory(root_, file);
  if (!directory) return std::nullopt;

  std::optional<std::string> answer = resolve_from(*resolver_, root_, *directory, file, specifier);
  // The key copies both texts, because the caller's views need not outlive this call while the
  // entry stays as long as the cache.
  answers_.emplace(Key(file, specifier), answer);
  count(start, false);
  return answer;
}

}  // namespace talvek::semantic

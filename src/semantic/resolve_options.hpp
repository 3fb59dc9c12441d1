// How the semantic analysis resolves an import specifier to a workspace file: the module resolver's
// settings (extensions, conditions, the root "tsconfig.base.json", aliases for workspace packages
// and projects), the prefixes that mark a bare specifier as workspace-internal, resolution of one
// specifier with a file-system fallback for relative ones, and the reference finder's cache.
//
// The workspace root handed in is canonical and absolute; every path handed out is relative to it,
// with '/' separators. Nothing here fails its caller or writes log records: what cannot be read
// or resolved is simply absent.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

// The profiler is the one piece of `core` that this layer shares; it depends on nothing itself.
#include "core/profiler.hpp"
#include "semantic/resolver.hpp"
#include "workspace/project.hpp"

namespace talvek::semantic {

// The directory an import of the project's name (or package name) points into: the project's
// `source_root` joined to the root; when its last component is not "src" but it has an existing
// "src" subdirectory, that subdirectory. As UTF-8 text (invalid bytes replaced), not canonicalized.
std::string source_alias_target(std::string_view root, const Project& project);

// The `name` of the project's package.json when it is a non-empty string that differs from the
// project's name. Without a usable name there, and when `source_root` is a "src" directory whose
// parent is not the project directory, the name from that parent's package.json instead.
std::optional<std::string> package_alias_name(std::string_view root, const Project& project);

// The resolver settings of a workspace: TypeScript-first extensions and extension aliases, the
// "import"/"require"/"types"/"default" conditions, the root "tsconfig.base.json" when it exists,
// each file's own tsconfigs up to the root, one alias per package name (first project wins)
// followed by one per project name not already aliased, and every project's package (the
// package.json with a name in its directory, or beside its "src") as a workspace package,
// resolved from source under the "source"/"types"/"development"/... conditions.
ResolverSettings build_resolver_settings(std::string_view root, std::span<const Project> projects);

// The bare-specifier prefixes that are workspace-internal: the `paths` patterns of the root
// "tsconfig.base.json" chain with one trailing "/*" removed; those of the other tsconfigs that
// may apply to a project's files ("tsconfig.json" and "tsconfig.*.json" from the root down to each
// project's directory and source root, and the project's own tsconfig); the names of the entries
// under each of their `baseUrl`s (directories, and source files without extension); then the
// distinct package alias names.
std::vector<std::string> build_specifier_prefixes(std::string_view root, std::span<const Project> projects);

// The names that make a bare specifier workspace-internal (project names and prefixes), hashed:
// a specifier is looked up once for each of its '/'-bounded beginnings, however many names there are.
class WorkspaceSpecifiers {
 public:
  WorkspaceSpecifiers() = default;
  WorkspaceSpecifiers(std::span<const Project> projects, std::span<const std::string> prefixes);

  void add(std::string_view name);

  // Whether the specifier may designate a workspace file: relative or absolute ("." or "/"
  // first), a package `imports` name ("#" first), or one of the names, alone or followed by "/".
  // Everything else is an external package.
  bool contains(std::string_view specifier) const;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> names_;
};

// WorkspaceSpecifiers(projects, prefixes).contains(specifier).
bool is_workspace_specifier(std::string_view specifier, std::span<const Project> projects,
                            std::span<const std::string> prefixes);

// The workspace file `specifier`, written in `file` (relative to `root`), designates. The resolver
// is asked only for workspace specifiers; a resolved file outside the root is absent, and when the
// resolver fails, relative specifiers get resolve_relative_fallback. Safe to call from many threads.
// With `by_resolver_alone`, it is set to whether the answer came from the resolver's questions
// alone (the fallback probes the file system by itself).
std::optional<std::string> resolve_specifier(const Resolver& resolver, std::string_view root,
                                             const WorkspaceSpecifiers& workspace, std::string_view file,
                                             std::string_view specifier, bool* by_resolver_alone = nullptr);
std::optional<std::string> resolve_specifier(const Resolver& resolver, std::string_view root,
                                             std::span<const Project> projects, std::span<const std::string> prefixes,
                                             std::string_view file, std::string_view specifier);

// A file-system probe for a relative specifier from the absolute `directory`: first the TypeScript
// counterparts of a ".js"/".jsx"/".mjs"/".cjs" ending, else the specifier with each of eight
// extensions appended, then as a directory with an index file of each. Any kind of entry counts;
// candidates outside the root are passed over; the specifier's own path is never a candidate.
std::optional<std::string> resolve_relative_fallback(std::string_view root, std::string_view directory,
                                                     std::string_view specifier);

// The reference finder's resolutions for one analysis call: answers, negative ones included, are
// kept per (importing file, specifier) and never evicted, so repeated pairs touch neither the
// resolver nor the file system. Counts every answered lookup in the profiler's resolution counters.
// Borrows the root, which must outlive it. One thread only.
class ResolutionCache {
 public:
  ResolutionCache(ResolverSettings settings, std::string_view root, std::span<const Project> projects,
                  std::span<const std::string> prefixes, std::shared_ptr<Profiler> profiler);
  // Through a resolver that others use too (its own caches shared with theirs).
  ResolutionCache(std::shared_ptr<const Resolver> resolver, std::string_view root, std::span<const Project> projects,
                  std::span<const std::string> prefixes, std::shared_ptr<Profiler> profiler);

  // As resolve_specifier, through the cache. `file` is relative to the root and is keyed as given.
  std::optional<std::string> resolve_cached(std::string_view file, std::string_view specifier);

 private:
  using Key = std::pair<std::string, std::string>;
  using KeyView = std::pair<std::string_view, std::string_view>;
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(KeyView key) const;
    std::size_t operator()(const Key& key) const { return (*this)(KeyView(key.first, key.second)); }
  };
  struct KeyEqual {
    using is_transparent = void;
    bool operator()(KeyView a, KeyView b) const { return a == b; }
  };

  // Adds one call (and a hit when `hit`) and the time since `start` to the counters when profiling.
  void count(std::uint64_t start, bool hit) const;

  std::shared_ptr<const Resolver> resolver_;
  std::string_view root_;
  WorkspaceSpecifiers workspace_;
  std::shared_ptr<Profiler> profiler_;
  std::unordered_map<Key, std::optional<std::string>, KeyHash, KeyEqual> answers_;
};

}  // namespace talvek::semantic

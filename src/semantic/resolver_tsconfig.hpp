// The part of a tsconfig chain the module resolver applies: `compilerOptions.paths` and `baseUrl`,
// which files the tsconfig covers (`files`, `include`), and where its output goes (`outDir`,
// `declarationDir`, `rootDir`), so that an entry pointing at build output can be mapped back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/resolver_cache.hpp"

namespace talvek::semantic {

// Pattern → targets, in file order.
using TsconfigPathList = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct ResolverTsconfig {
  // The file read (as given) and its directory.
  std::string path;
  std::string directory;
  // Pattern → targets, relative to `paths_base`; shared by every tsconfig that inherits them.
  std::shared_ptr<const TsconfigPathList> paths = std::make_shared<TsconfigPathList>();
  // `baseUrl` when set, else the directory of the file that declares `paths`.
  std::string paths_base;
  // The absolute `baseUrl` (relative to the file that declares it), when set.
  std::optional<std::string> base_url;
  // Absolute `outDir`, `declarationDir` and `rootDir`, each relative to the file that declares it.
  std::optional<std::string> out_dir;
  std::optional<std::string> declaration_dir;
  std::optional<std::string> root_dir;
  // The directories under which `include` may match (each pattern's components before the first
  // wildcard), and the absolute `files`. Without both, `include` is "**/*": the tsconfig's own
  // directory. An explicit empty `files` without `include` covers nothing.
  std::vector<std::string> include_bases;
  std::vector<std::string> files;
};

// What each file of a chain contributes, kept across loads so that a base tsconfig extended by
// many projects is read once and its `paths` are shared. Safe for concurrent use.
class TsconfigChainCache {
 public:
  struct Values;
  ShardedCache<std::shared_ptr<const Values>, 16> files;
  // What the loads read: each file, each canonical path, each bare `extends` candidate.
  ResolverReadLog log;
};

// Reads the file and its `extends` chain (relative entries, and bare ones looked up in the
// node_modules directories above the file); for each option separately the nearest file that sets
// it wins (a later `extends` entry over an earlier one). A file that cannot be read or parsed
// contributes nothing; cycles and chains deeper than the tsconfig loader's limit stop silently.
// With `cache`, the files of the chain already read are taken from it.
ResolverTsconfig load_resolver_tsconfig(const std::string& path, TsconfigChainCache* cache = nullptr);

// Whether `file` (absolute, lexically normal) lies in one of the tsconfig's `files` or under one
// of its `include` bases. `exclude` is not consulted: a covered file may still be excluded.
bool tsconfig_covers(const ResolverTsconfig& tsconfig, std::string_view file);

// The targets of the pattern that matches `specifier`, with "*" replaced by the matched text: an
// exact pattern first, else the pattern with one "*" whose prefix is longest. Empty when none matches.
std::vector<std::string> match_tsconfig_paths(const ResolverTsconfig& tsconfig, std::string_view specifier);

}  // namespace talvek::semantic

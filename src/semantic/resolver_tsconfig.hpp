// The part of a tsconfig chain the module resolver applies: `compilerOptions.paths` and `baseUrl`.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvek::semantic {

struct ResolverTsconfig {
  // Pattern → targets, in file order. Targets are relative to `paths_base`.
  std::vector<std::pair<std::string, std::vector<std::string>>> paths;
  // `baseUrl` when set, else the directory of the file that declares `paths`.
  std::string paths_base;
  // The absolute `baseUrl` (relative to the file that declares it), when set.
  std::optional<std::string> base_url;
};

// Reads the file and its relative `extends` chain; for `paths` and `baseUrl` separately the
// nearest file that sets one wins (a later `extends` entry over an earlier one). A file that cannot
// be read or parsed contributes nothing; cycles and chains deeper than the tsconfig loader's limit
// stop silently.
ResolverTsconfig load_resolver_tsconfig(const std::string& path);

// The targets of the pattern that matches `specifier`, with "*" replaced by the matched text: an
// exact pattern first, else the pattern with one "*" whose prefix is longest. Empty when none matches.
std::vector<std::string> match_tsconfig_paths(const ResolverTsconfig& tsconfig, std::string_view specifier);

}  // namespace talvek::semantic

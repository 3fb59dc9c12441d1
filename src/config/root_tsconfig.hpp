// The workspace's root tsconfig ("tsconfig.base.json"): whether a change to it can be narrowed
// to the path aliases that changed, and which files outside the semantic index use them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/named_inputs.hpp"
#include "git/diff.hpp"
#include "workspace/project.hpp"

namespace re2 {
class RE2;
}

namespace talvek {

inline constexpr std::string_view kPathAliasesLogTarget = "talvek::path_aliases";
inline constexpr std::string_view kRootTsconfigFileName = "tsconfig.base.json";

struct AliasMatcher {
  std::string key;     // as written in `paths`: @app/utils or @app/utils/*
  std::string needle;  // the key, or for a wildcard key its prefix followed by "/"
  bool wildcard = false;
  std::shared_ptr<const re2::RE2> matcher;  // a quoted module specifier that uses the alias
};

// The trigger {path "tsconfig.base.json", origin "rootTsConfig", pattern "{workspaceRoot}/tsconfig.base.json"}
// when that file changed and no global trigger has its path already; else none.
std::vector<GlobalTrigger> root_tsconfig_triggers(const std::vector<ChangedFile>& changed,
                                                  const std::vector<GlobalTrigger>& global);

// The matchers of the changed aliases (sorted by key; possibly empty), comparing the root
// tsconfig at `base_commit` with `head` (or the working tree); nullopt when the change cannot be
// narrowed, with the DEBUG records that say why.
std::optional<std::vector<AliasMatcher>> narrow_root_tsconfig(const std::string& root, std::string_view base_commit,
                                                              const std::optional<std::string>& head);

// Nullopt unless the two texts differ in compilerOptions.paths only (see narrow_root_tsconfig).
std::optional<std::vector<AliasMatcher>> changed_path_aliases(std::string_view base_text, std::string_view head_text);

// Nullopt for the empty key and for a key with an asterisk other than a final "/*".
std::optional<AliasMatcher> make_alias_matcher(std::string_view key);

// The text holds the needle and the matcher finds a quoted specifier.
bool matches_alias(const AliasMatcher& matcher, std::string_view text);

struct AliasReference {
  std::string file;                  // relative to the root
  std::vector<std::size_t> matchers;  // indices into the matcher list, ascending
};

// The files under the projects' roots that are not in the semantic index (`in_index`, by path
// relative to the root) and use a changed alias: each file once, at most 2 MiB, in walk order.
std::vector<AliasReference> find_alias_references(const std::string& root, const std::vector<Project>& projects,
                                                  const std::vector<AliasMatcher>& matchers,
                                                  const std::function<bool(std::string_view)>& in_index);

}  // namespace talvek

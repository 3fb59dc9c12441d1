// The git ignore rules that live outside the work tree: the enclosing repository (found from a
// directory upwards), its info/exclude file, and the user's global excludes file that
// core.excludesFile names in git's configuration files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvek {

struct GitRepository {
  std::string top_level;   // the directory holding the ".git" entry
  std::string git_dir;     // the ".git" directory, or the directory a ".git" file's "gitdir:" line names
  std::string common_dir;  // where config and info/ live: git_dir unless its "commondir" file names another
};

// The repository of the nearest directory at or above `dir` (absolute, lexically normal) that
// holds a ".git" directory or a ".git" file with a "gitdir:" line; nullopt outside any repository.
std::optional<GitRepository> find_git_repository(std::string_view dir);

// The last value of core.excludesFile in one git configuration file: `[core]` section, key names
// case-insensitive, quotes, escapes, comments and line continuations as git reads them. Include
// directives are not followed. nullopt when the file does not set it.
std::optional<std::string> config_excludes_file(std::string_view config_text);

// The two variables git reads to find its per-user files.
struct GitUserDirs {
  std::string home;             // $HOME
  std::string xdg_config_home;  // $XDG_CONFIG_HOME (empty: unset)
  static GitUserDirs from_environment();
};

// The global excludes file: core.excludesFile from `$XDG_CONFIG_HOME/git/config` (or
// `~/.config/git/config`), `~/.gitconfig` and `{common_dir}/config`, the last setting winning,
// with "~/" expanded and a relative value taken from `base_dir`; when unset,
// `$XDG_CONFIG_HOME/git/ignore` or `~/.config/git/ignore`. Empty when nothing can be named.
// Configuration files that exist but cannot be read are reported in `errors`.
std::string global_excludes_path(const GitUserDirs& dirs, std::string_view common_dir, std::string_view base_dir,
                                 std::vector<std::string>* errors);

}  // namespace talvek

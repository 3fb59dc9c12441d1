// Recursive directory walk that honours ignore rules: `.gitignore` in every directory, the
// repository's `info/exclude`, the global excludes file (`core.excludesFile`, else
// `$XDG_CONFIG_HOME/git/ignore` or `~/.config/git/ignore`) — git rules only inside a git
// repository — plus `.ignore` files and an optional custom ignore-file name, also read from the
// root's parent directories. The first source with a decision wins, in this order: override
// globs anchored at the root, custom ignore files, `.ignore` files, `.gitignore` files (each kind
// nearest directory first), info/exclude, the global excludes file. Hidden entries are walked,
// symbolic links are reported but never followed, and `.git` entries are never entered nor reported.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace talvek {

enum class EntryKind { File, Directory, Symlink, Other };

struct WalkEntry {
  std::string_view path;      // absolute: the root joined with `relative`
  std::string_view relative;  // relative to the root, '/'-separated, never empty
  EntryKind kind;             // of the entry itself (a symbolic link is Symlink, whatever it points to)
  std::size_t depth;          // 1 for the root's children
};

// Override globs in ignore-file syntax, matched against paths relative to the root: "!dist/"
// excludes every directory named dist at any depth; a glob without "!" whitelists, and once one
// exists every file (not directory) that no override matches is excluded. The last matching glob
// wins. An override decision takes precedence over every ignore file. `{a,b}` alternatives work.
class Overrides {
 public:
  Overrides();
  ~Overrides();
  Overrides(Overrides&&) noexcept;
  Overrides& operator=(Overrides&&) noexcept;

  // Adds one glob; the error is the glob matcher's message.
  [[nodiscard]] TextResult<void> add(std::string_view glob);

  struct Rules;
  const Rules* rules() const { return rules_.get(); }

 private:
  std::unique_ptr<Rules> rules_;
};

struct WalkOptions {
  std::string root;                    // absolute directory to walk
  Overrides overrides;                 // empty: none
  std::string custom_ignore_filename;  // empty: none (e.g. ".nxignore")
  bool git_ignore = true;              // .gitignore, info/exclude, global excludes
  bool require_git = true;             // git rules only inside a git repository; false: .gitignore files and the
                                       // global excludes file (taken from the root) also apply outside one
  bool dot_ignore = true;              // .ignore files
  bool parents = true;                 // also read ignore files of the root's parent directories (.gitignore
                                       // only up to the repository's top level)
};

class Walker {
 public:
  explicit Walker(WalkOptions options);
  ~Walker();
  Walker(Walker&&) noexcept;
  Walker& operator=(Walker&&) noexcept;

  // Visits every entry below the root that no rule excludes, depth first, each directory's entries
  // in the order the file system lists them; a directory is visited before its contents and an
  // excluded directory is not entered. The entry's views are valid during the call only. Problems
  // with one entry (an unreadable directory or ignore file, a bad pattern) are reported to
  // `on_error` as one line naming the path, and the walk goes on. Ignore files are read during
  // the walk, so one Walker may walk several times.
  void walk(const std::function<void(const WalkEntry&)>& on_entry,
            const std::function<void(std::string_view message)>& on_error) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvek

// The git blob ids of the files of a work tree whose content git knows to be that of the index,
// read from the index alone (no file is read), as the key of what was derived from a content.
#pragma once

#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/text_map.hpp"

namespace talvek {

// For each file tracked below `root` (paths relative to `root`, '/'-separated, as `git ls-files`
// run in `root` prints them), its blob id in the index (hex), but only where the work tree's
// content is that blob: a path is left out when `git diff-files` lists it (modified, deleted,
// stat-dirty, intent-to-add), when it is unmerged, marked assume-unchanged or skip-worktree, not a
// regular file (a symbolic link, a submodule), or when checkout or check-in may convert its bytes
// (the `text`, `eol`, `crlf`, `filter`, `ident` or `working-tree-encoding` attribute is given, or
// core.autocrlf is on). Fails when git cannot be started or `root` is not in a work tree.
//
// A file edited (or added to the index) while the caller reads it can be read with a content
// that is not its id's: before keeping what was derived from the files read, ask again and drop
// what was derived for the paths that paths_not_confirmed names.
[[nodiscard]] Result<TextKeyedMap<std::string>> worktree_blob_ids(const std::string& root);

// The paths of `before` (a worktree_blob_ids answer) that have no id, or another id, in `after`
// (a later answer), sorted.
std::vector<std::string> paths_not_confirmed(const TextKeyedMap<std::string>& before,
                                             const TextKeyedMap<std::string>& after);

}  // namespace talvek

// The git blob ids of the files of a work tree whose content git knows to be that of the index,
// read from the index alone (no file is read), as the key of what was derived from a content.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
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

// The ids in the index of the cached regular files below `root` whose bytes no attribute or
// core.autocrlf converts (as worktree_blob_ids, but whether the work tree holds them is not
// asked); empty when core.autocrlf is on.
[[nodiscard]] Result<TextKeyedMap<std::string>> unconverted_index_ids(const std::string& root);

// The paths below `root` (relative to it) whose index entry is not `commit`'s: changed, added or
// deleted in the index since (`git diff --cached --name-only`, renames as a deletion and an
// addition). No file of the work tree is looked at.
[[nodiscard]] Result<std::vector<std::string>> index_paths_differing_from(const std::string& root,
                                                                          std::string_view commit);

// The files whose work-tree content is their index blob, known without looking at the work tree:
// the paths of `index_ids` (an unconverted_index_ids answer) that `named` leaves out, where
// `named` holds every path that a diff of the work tree against a base commit names (its content
// is not the base's) and every path that index_paths_differing_from the same base gives (its
// index entry is not the base's). A path named by neither holds the base's blob in the work tree
// and in the index alike. This spares the check of every file's stat against the index that
// worktree_blob_ids makes.
TextKeyedMap<std::string> ids_unchanged_since(TextKeyedMap<std::string> index_ids,
                                              const std::unordered_set<std::string_view>& named);

// The paths of `before` (a worktree_blob_ids answer) that have no id, or another id, in `after`
// (a later answer), sorted.
std::vector<std::string> paths_not_confirmed(const TextKeyedMap<std::string>& before,
                                             const TextKeyedMap<std::string>& after);

}  // namespace talvek

// Change detection: the base revision resolved to a commit, the diff from it, and one file's
// content at a revision, all through the `git` executable run in the workspace root.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/diff.hpp"
#include "support/error.hpp"

namespace talvek {

struct ChangeSet {
  std::vector<ChangedFile> files;  // in diff order
  std::string base_commit;         // what every later look at the base revision uses
  std::vector<std::string> warnings;  // fallbacks taken on the way, for the caller
  // When asked for (the working tree compared): the paths whose index entry is not the base's
  // (index_paths_differing_from), read beside the diff; nothing when git could not list them, or
  // when the diff names a file whose names cannot be read.
  std::optional<std::vector<std::string>> staged_since_base;
};

// The files changed between the merge base of `base` and `head` (HEAD when no head is given) and
// `head`, or the working tree when there is none, untracked files that are not ignored included
// (after the diff's files, by path). Without a merge base the comparison starts at `base` itself
// and `warnings` says so. A base or head that is empty, starts with "-" or names no commit is
// refused before any diff runs. With `staged_since_base` and no head, the index is compared with
// the base too.
// Files that git calls binary (attributes such as `-diff` or `binary` can say so of any file) are
// diffed again as text when `is_text` says they are text: sources need their lines.
[[nodiscard]] Result<ChangeSet> get_changed_files(const std::string& root, std::string_view base,
                                                  const std::optional<std::string>& head,
                                                  bool staged_since_base = false,
                                                  const std::function<bool(std::string_view)>& is_text = {});

// The change set of files named from outside (workspace-relative paths): the base is resolved as
// for get_changed_files, and each file counts as changed on every line it has at the head (or in
// the working tree) and on every line it had at the base; one that exists on neither side at
// the head is deleted, one that did not exist at the base is added. No diff runs.
[[nodiscard]] Result<ChangeSet> get_given_files(const std::string& root, std::string_view base,
                                                const std::optional<std::string>& head,
                                                const std::vector<std::string>& files);

// `git merge-base base second`: the merge base, or nothing when git finds none.
[[nodiscard]] Result<std::optional<std::string>> resolve_merge_base(const std::string& root, std::string_view base,
                                                                    std::string_view second);

// `git diff base_commit[..head] --unified=0 --relative` with the options that keep its text the
// same whatever the user's configuration, decoded as UTF-8 (lossy when invalid). With `as_text`,
// only those paths, as text whatever their attributes say (and without rename detection).
[[nodiscard]] Result<std::string> run_git_diff(const std::string& root, std::string_view base_commit,
                                               const std::optional<std::string>& head,
                                               const std::vector<std::string>& as_text = {});

// The files below `root` that git does not track and does not ignore, relative to it, sorted.
[[nodiscard]] Result<std::vector<std::string>> list_untracked_files(const std::string& root);

// The content of `path` (workspace-relative) at `revision`; nullopt when git exits non-zero (the
// file is absent at that revision). A revision starting with "-" is refused.
[[nodiscard]] Result<std::optional<std::string>> show_file_at_revision(const std::string& root,
                                                                       std::string_view revision,
                                                                       std::string_view path);

}  // namespace talvek

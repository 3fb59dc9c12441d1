// The workspace's lockfile: which package manager wrote it, and reading it (and the yarn
// manifests that declare the direct dependencies) in the working tree and at git revisions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace talvek::lockfile {

inline constexpr std::string_view kLockfileLogTarget = "talvek::lockfile";

enum class LockfileKind { Npm, Yarn, Pnpm, Bun };

// "package-lock.json", "yarn.lock", "pnpm-lock.yaml", "bun.lock".
std::string_view lockfile_file_name(LockfileKind kind);

// 256 MiB: the largest lockfile (in the working tree, at a revision, or handed to a parser) that
// is read; a size equal to the limit is accepted.
inline constexpr std::uint64_t kLockfileSizeLimit = 268435456;
inline constexpr std::uint64_t kLockfileSizeLimitMb = 256;
// 10 MiB: the largest package.json read from the working tree for yarn.
inline constexpr std::uint64_t kManifestSizeLimit = 10485760;

// The first of package-lock.json, yarn.lock, pnpm-lock.yaml, bun.lock that exists in `root`
// (symbolic links followed; any failure to look counts as absent); none when there is none.
std::optional<LockfileKind> detect_lockfile(const std::string& root);

// The working-tree lockfile's text. Errors (kind Other): "Read lockfile metadata: {}",
// "Lockfile {path} exceeds 256 MB size limit ({size} bytes)", "Read lockfile: {}" (also for
// text that is not UTF-8).
[[nodiscard]] Result<std::string> read_lockfile_at_head(const std::string& root, LockfileKind kind);

// The text of `path` (relative to `root`) at `revision`, asked of git as "{revision}:./{path}" so
// that a workspace in a subdirectory of its repository reads its own files. Nullopt when git says
// the object does not exist. The size is asked first (`cat-file -s`), so an object above the limit
// is never loaded. Errors (kind Other) as their texts say: "Failed to execute git cat-file -s: {}",
// "git cat-file -s failed for '{object}': {stderr}", "git cat-file -s returned non-UTF-8 for '{}'",
// "git cat-file -s returned unparseable size for '{}': {quoted}", "Git object '{}' exceeds 256 MB
// size limit ({} bytes)", "Failed to execute git cat-file -p: {}", "git cat-file -p failed for '{}'
// (object exists but content unreadable)", "Invalid UTF-8 in '{}': {}".
[[nodiscard]] Result<std::optional<std::string>> read_blob_at_revision(const std::string& root,
                                                                       std::string_view revision,
                                                                       std::string_view path);

// Every file path of `revision` relative to `root` (git ls-tree -r --name-only, run in `root`),
// one per element, a trailing carriage return removed. Errors: "Failed to execute git ls-tree: {}",
// "git ls-tree failed for '{revision}'".
[[nodiscard]] Result<std::vector<std::string>> list_files_at_revision(const std::string& root,
                                                                      std::string_view revision);

struct Manifests {
  // The root package.json first, then the workspace members': in glob order from the working
  // tree, in listing order from a revision.
  std::vector<std::string> head;
  std::vector<std::string> base;
  // One sentence for each manifest or workspace pattern that was skipped because it could not be
  // read, parsed or expanded: the direct dependencies it declares are unknown.
  std::vector<std::string> warnings;
};

// The yarn workspace's package.json texts at `head` (in the working tree when there is none) and
// at `base_revision`. A member directory without a package.json is not a member. A manifest that
// cannot be read (too large, not UTF-8, unreadable in the working tree) or is not a JSON object,
// and a workspace pattern that is not a valid glob, give a warning (the texts that are not JSON are
// kept; they only declare nothing). Errors of git reading a revision end the collection.
[[nodiscard]] Result<Manifests> collect_manifests(const std::string& root, std::string_view base_revision,
                                                  const std::optional<std::string>& head);

}  // namespace talvek::lockfile

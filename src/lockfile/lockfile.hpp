// The workspace's lockfile: which package manager wrote it, and reading it (and the yarn
// manifests that declare the direct dependencies) in the working tree and at a git revision.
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
  std::vector<std::string> head;  // root package.json first, then the workspace members' in glob order
  std::vector<std::string> base;  // the same at the revision, members in listing order
};

// The yarn workspace's package.json texts in the working tree and at `revision`. Unreadable,
// missing, too large or non-JSON working-tree manifests are skipped silently; errors reading
// the revision end the collection.
[[nodiscard]] Result<Manifests> collect_manifests(const std::string& root, std::string_view revision);

}  // namespace talvek::lockfile

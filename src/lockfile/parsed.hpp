// One neutral record of a lockfile of any format: the direct dependencies of the workspace's own
// manifests and every locked package instance with its version, integrity and requested ranges.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "lockfile/lockfile.hpp"
#include "support/error.hpp"

namespace talvek::lockfile {

// Owns the bytes that the views of a record point into. Blocks never move, so the views stay
// valid when the arena (or the record holding it) is moved.
class TextArena {
 public:
  TextArena() = default;
  TextArena(TextArena&&) noexcept = default;
  TextArena& operator=(TextArena&&) noexcept = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;

  // A stable copy of `text`.
  std::string_view store(std::string_view text);
  // Bytes held, for measurements.
  std::size_t allocated() const { return allocated_; }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t allocated_ = 0;
};

struct LockfilePackage {
  // The name that imports and the other entries' dependency ranges use for this instance. An
  // entry inserted without one gets package_name_from_key of its key.
  std::string_view name;
  std::string_view version;  // empty when the lockfile gives none
  std::optional<std::string_view> integrity;
  // Package name → requested range. Parsers append in reading order and then call
  // finish_ranges, which leaves one entry per name (the last one written), sorted by name.
  std::vector<std::pair<std::string_view, std::string_view>> dependency_ranges;
};

// Sorts `package.dependency_ranges` by name (byte order) keeping, of each name, the last appended range.
void finish_ranges(LockfilePackage& package);

struct ParsedLockfile {
  std::optional<std::string> cache_key;  // yarn's YAML format only
  std::unordered_set<std::string> direct_dependencies;
  // Entry key → package. The key names one locked instance, so that an instance compares with
  // itself at the other revision: as the lockfile writes it (npm's node_modules paths, pnpm's
  // and bun's keys), an instance path built from the nesting (npm version 1), or the resolution
  // (yarn, whose keys list the descriptors that share an instance). Keys and every view point into `arena`.
  std::unordered_map<std::string_view, LockfilePackage> packages;
  TextArena arena;

  // Stores `key` in the arena and inserts, replacing an earlier entry with the same key; a
  // package without a name gets package_name_from_key(key).
  void insert(std::string_view key, LockfilePackage package);
  // The same for a key that already lies in `arena`.
  void insert_stored(std::string_view key, LockfilePackage package);
  std::string_view store(std::string_view text) { return arena.store(text); }
};

// The package name of an entry key: after the last "node_modules/" if there is one; otherwise,
// with one leading "/" and enclosing double quotes removed, up to the version's "@" (the first
// "@" after the first character). Examples: node_modules/a/node_modules/@s/b → @s/b, /@s/b@1.2.0 →
// @s/b, b@1.2.0(c@2.0.0) → b, lodash → lodash, packages/app → packages/app.
std::string_view package_name_from_key(std::string_view key);

// The record of `text`. `manifests` (yarn only; empty for the other kinds) are the package.json
// texts whose dependency sections give the direct dependencies. Errors: "Lockfile exceeds 256 MB
// size limit" (Other) for a text above the limit; Parse errors "npm lockfile: {}", "yarn lockfile:
// merge conflict marker on line {}", "yarn berry lockfile: {}", "pnpm lockfile: empty input",
// "pnpm lockfile: {}", "bun lockfile: {}".
[[nodiscard]] Result<ParsedLockfile> parse_lockfile(std::string_view text, LockfileKind kind,
                                                    const std::vector<std::string>& manifests);

}  // namespace talvek::lockfile

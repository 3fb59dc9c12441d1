// The parsers of the four formats, behind parse_lockfile. Each takes a text within the size limit.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "lockfile/parsed.hpp"
#include "support/error.hpp"

namespace talvek::lockfile {

// The dependency sections of a manifest or importer, in reading order.
inline constexpr std::string_view kDependencySections[] = {"dependencies", "devDependencies", "optionalDependencies"};

// npm: v2/v3 "packages" (root and workspace member entries give the direct dependencies), or
// the v1 nested "dependencies" to depth 64. "npm lockfile: {}" for text that is not JSON.
[[nodiscard]] Result<ParsedLockfile> parse_npm_lockfile(std::string_view text);

// bun.lock (JSON with trailing commas and comments, as bun writes it). "bun lockfile: {}".
[[nodiscard]] Result<ParsedLockfile> parse_bun_lockfile(std::string_view text);

// yarn.lock, classic line format or YAML format (any "__metadata:" in the text), with the
// direct dependencies of `manifests`. "yarn lockfile: merge conflict marker on line {}" for a
// line that starts with one.
[[nodiscard]] Result<ParsedLockfile> parse_yarn_lockfile(std::string_view text,
                                                         const std::vector<std::string>& manifests);

// The YAML format's cache key and entries into `record`. "yarn berry lockfile: {}" for text
// that is not YAML.
[[nodiscard]] Result<void> read_yarn_berry_entries(std::string_view text, ParsedLockfile& record);

// pnpm-lock.yaml, every document merged. "pnpm lockfile: empty input", "pnpm lockfile: {}".
[[nodiscard]] Result<ParsedLockfile> parse_pnpm_lockfile(std::string_view text);

}  // namespace talvek::lockfile

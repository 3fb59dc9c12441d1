// TypeScript configuration files: the `exclude` patterns of a project's tsconfig and the
// `compilerOptions.paths` aliases of the root one, both inherited through `extends` chains.
//
// Files are read as JSON with comments and trailing commas. Keys not listed below are ignored and
// a null value counts as absent. A key given twice takes its last value, as TypeScript reads it.
// Nothing here fails its caller: problems end in no file, no patterns or nothing added, with the
// WARN records named below.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/error.hpp"
#include "support/glob.hpp"

namespace talvek {

// A chain is followed through at most this many files (depths 0 to 63).
inline constexpr std::size_t kExtendsDepthLimit = 64;

// The value of `extends`: the string form becomes a one-element list; array entries keep their order.
struct TsconfigExtends {
  std::vector<std::string> entries;
  bool operator==(const TsconfigExtends&) const = default;
};

// The view of a tsconfig used for excludes.
struct TsconfigFile {
  std::optional<TsconfigExtends> extends;
  std::optional<std::vector<std::string>> exclude;
  bool operator==(const TsconfigFile&) const = default;
};

// Alias pattern ("shared/*") → its target list.
using TsconfigPaths = std::unordered_map<std::string, std::vector<std::string>>;

struct TsconfigCompilerOptions {
  std::optional<TsconfigPaths> paths;
  bool operator==(const TsconfigCompilerOptions&) const = default;
};

// The view of a tsconfig used for path aliases.
struct TsconfigJson {
  std::optional<TsconfigExtends> extends;
  std::optional<TsconfigCompilerOptions> compiler_options;
  bool operator==(const TsconfigJson&) const = default;
};

// The exclude patterns that apply to a project, compiled in file order, and the directory they
// are matched relative to: the directory of the project's own tsconfig (not of the file in the
// chain that declared them), relative to the workspace root.
struct TsconfigExcludes {
  std::vector<Glob> patterns;
  std::string base_dir;
};

// Parses tsconfig text (comments and trailing commas allowed). Errors are the comment stripper's
// or the JSON reader's message.
[[nodiscard]] TextResult<TsconfigFile> parse_tsconfig_file(std::string_view text);
[[nodiscard]] TextResult<TsconfigJson> parse_tsconfig_json(std::string_view text);

// The file an `extends` entry names, or nullopt when it is not followed: only entries that begin
// with "." or "/" are, joined to the directory of `tsconfig_path` ("." when it has none), with
// ".json" added when the file name has no extension. Bare package specifiers are not followed.
std::optional<std::string> resolve_tsconfig_extends(std::string_view tsconfig_path, std::string_view entry);

// The file at `path` for excludes; none when it cannot be read (silently) or parsed
// (WARN "Failed to parse tsconfig at {path}: {message}", target talvek::tsconfig).
std::optional<TsconfigFile> read_tsconfig_file(const std::string& path);

// The files read for excludes during one call, each read and parsed once, keyed like the visited
// sets below: a base tsconfig that every project extends is not read again for each of them. A
// file that failed to parse gives its WARN again at every use, as an uncached read would.
class TsconfigFileCache {
 public:
  // As read_tsconfig_file(path), through the cache under `key`.
  const std::optional<TsconfigFile>& read(const std::string& key, const std::string& path);

 private:
  struct Read {
    std::optional<TsconfigFile> file;
    std::optional<std::string> parse_error;
  };
  std::unordered_map<std::string, Read> files_;
};

// The `exclude` list of the nearest file of the chain that declares one, even an empty one; the
// lists of several files are never merged. Stops silently at the depth limit and at files
// already in `visited` (keyed by canonical path, or by the path given when that fails). With
// `cache`, files already read are taken from it.
std::vector<std::string> collect_exclude_patterns(const std::string& path, std::unordered_set<std::string>& visited,
                                                  std::size_t depth, TsconfigFileCache* cache = nullptr);

// The compiled exclude patterns of a project's tsconfig, or none when no pattern applies. A pattern
// the glob matcher rejects is dropped with WARN "Invalid exclude pattern '{}' in {}: {}".
// `base_dir` is computed lexically by path components: when the root is canonical and the tsconfig
// path reaches it through a symbolic link, the directory is not recognised as under the root and
// is kept as it is.
std::optional<TsconfigExcludes> load_tsconfig_excludes(const std::string& tsconfig_path,
                                                       const std::string& workspace_root,
                                                       TsconfigFileCache* cache = nullptr);

// The file at `path` for path aliases; none with WARN "Failed to read {}: {}" or
// "Failed to parse {}: {}" (target talvek::semantic::resolve_options).
std::optional<TsconfigJson> read_tsconfig_json(const std::string& path);

// Adds the `compilerOptions.paths` of the file at `path` and of every file it extends to `paths`:
// the files extended first, in entry order, then the file's own pairs, each replacing the whole
// target list of an alias already present. WARNs at the depth limit, at a file reached a second
// time ("Circular extends detected at {}") and for entries that are not followed.
void collect_tsconfig_paths(const std::string& path, std::unordered_set<std::string>& visited, std::size_t depth,
                            TsconfigPaths& paths);

}  // namespace talvek

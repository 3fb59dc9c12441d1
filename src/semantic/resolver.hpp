// The module resolver: turns an import specifier written in a file into the canonical absolute
// path of the file it designates, the way Node.js and TypeScript's bundler-style resolution do
// (relative paths, extension probing, package.json `exports`/`imports`/main fields, tsconfig
// `paths` and `baseUrl`, workspace aliases). Safe for concurrent use; keeps its own caches.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include "semantic/resolver_cache.hpp"
#include "support/text_map.hpp"

namespace talvek::semantic {

// Directory path → its entries (name → d_type as readdir gives it, DT_UNKNOWN when it gives none).
using DirectoryListings = TextKeyedMap<TextKeyedMap<unsigned char>>;

struct ResolverSettings {
  // Probed in order after the specifier's own path: ".ts", ".tsx", ...
  std::vector<std::string> extensions;
  // A specifier ending in the key may designate a file with any of the values, tried in order
  // (".js" → {".ts", ".tsx", ".js"}).
  std::vector<std::pair<std::string, std::vector<std::string>>> extension_aliases;
  // The conditions of `exports`/`imports` objects that apply ("default" always does).
  std::vector<std::string> condition_names;
  // package.json entry fields, in order: "main", "module", "types".
  std::vector<std::string> main_fields;
  // Directory entry file names (without extension): "index".
  std::vector<std::string> main_files;
  // Absolute path of a tsconfig whose `compilerOptions.paths` and `baseUrl` apply to every file.
  std::optional<std::string> tsconfig;
  // When set (absolute), each importing file's own tsconfigs apply before `tsconfig`: the
  // "tsconfig.json" and "tsconfig.*.json" files of its directory and of every ancestor up to this
  // one, nearest first, the first that covers the file (`files`/`include`) ahead of the others
  // (all are tried, in that order). "tsconfig.*.json" files are looked for only in directories
  // that have a "tsconfig.json" or a "package.json".
  std::optional<std::string> tsconfig_search_root;
  // Alias name → absolute target directory, in order of precedence.
  std::vector<std::pair<std::string, std::string>> aliases;
  // Package name → absolute directory of a package whose sources are in the workspace. A bare
  // import of it (after tsconfig `paths`, before `aliases`) reaches the source file an entry
  // stands for: `exports`/`imports` targets under `source_condition_names` (every applicable one,
  // in key order) or else `source_main_fields`; a target that is missing or lies in build output
  // is mapped back to source (see `map_output_to_source`); "src/index.*" last, for the root entry.
  std::vector<std::pair<std::string, std::string>> workspace_packages;
  std::vector<std::string> source_condition_names;
  std::vector<std::string> source_main_fields;
  // Absolute, lexically normal paths that count as regular files whatever the file system says,
  // and their ancestors as directories: files deleted since a base revision, to ask where a
  // specifier pointed then. A resolution that reaches one answers with the path itself.
  std::vector<std::string> assumed_files;
  // Directories read whole a moment ago (absolute, plain): what each holds, so that a path in one
  // is looked up there instead of asked of the file system. A link, or an entry whose type the
  // listing does not give, is still asked.
  std::shared_ptr<const DirectoryListings> listings;
};

enum class ResolveError {
  NotFound,                 // nothing on disk matches
  InvalidPackageJson,       // a package.json that is not JSON, or `exports`/`imports` of the wrong shape
  InvalidExportsTarget,     // an `exports`/`imports` target that is not a "./" path inside the package
  PackagePathNotExported,   // `exports`/`imports` exist but name no entry for the subpath
};

// "not found", "invalid package.json", ...
std::string_view resolve_error_text(ResolveError error);

class Resolver {
 public:
  explicit Resolver(ResolverSettings settings);
  ~Resolver();
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;

  // `directory`: absolute directory of the importing file. The result is the canonical absolute
  // path (symbolic links resolved) of the designated file.
  [[nodiscard]] std::expected<std::string, ResolveError> resolve(std::string_view directory,
                                                                 std::string_view specifier) const;

  // As `resolve`, from the importing file's absolute path: the tsconfig that covers the file
  // comes first among those of its directory.
  [[nodiscard]] std::expected<std::string, ResolveError> resolve_from_file(std::string_view file,
                                                                           std::string_view specifier) const;

  // Whether resolve_from_file answers alike for every file of `directory` (absolute): so it does
  // unless several tsconfigs apply there, one of which may cover some of its files and not others.
  [[nodiscard]] bool answers_alike_in(std::string_view directory) const;

  // The source file that the build output `target` (absolute, lexically normal) of the workspace
  // package in `package_directory` comes from, or nullopt: through the package's tsconfigs
  // (`outDir`/`declarationDir` → `rootDir`, else "src" or the package itself), then by layout (a
  // first component "dist", "lib", "build", "out", "esm", "cjs" or "types" replaced by "src" or
  // dropped, and one more component dropped, "dist/esm/x.js" → "src/x.ts"). Endings map back:
  // ".d.ts" → ".ts"/".tsx", ".js" → ".ts"/".tsx"/".js"/".jsx"/".mts"/".cts", ".mjs" → ".mts",
  // ".cjs" → ".cts"; no ending: the extensions, then an index file.
  [[nodiscard]] std::optional<std::string> map_output_to_source(std::string_view package_directory,
                                                                std::string_view target) const;

  // Calls visit(kind, path, answer) for every question this resolver has asked of the file system
  // so far (some more than once; see ResolverRead). Safe beside other calls. A resolver of the
  // same settings that gets the same answer to all of them answers every specifier they served
  // alike, since resolution depends on nothing else.
  void for_each_read(const std::function<void(char, std::string_view, std::string_view)>& visit) const;

  // One of `reads` (as "kind path") that the file system answers otherwise now, asked through
  // this resolver (whose caches keep the answers), or nothing when all answer alike. On the pool.
  [[nodiscard]] std::optional<std::string> read_that_differs(std::span<const ResolverRead> reads) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvek::semantic

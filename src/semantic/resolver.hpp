// The module resolver: turns an import specifier written in a file into the canonical absolute
// path of the file it designates, the way Node.js and TypeScript's bundler-style resolution do
// (relative paths, extension probing, package.json `exports`/`imports`/main fields, tsconfig
// `paths` and `baseUrl`, workspace aliases). Safe for concurrent use; keeps its own caches.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace talvek::semantic {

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
  // Alias name → absolute target directory, in order of precedence.
  std::vector<std::pair<std::string, std::string>> aliases;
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

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace talvek::semantic

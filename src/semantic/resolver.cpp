#include "semantic/resolver.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "semantic/resolver_cache.hpp"
#include "semantic/resolver_tsconfig.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/paths.hpp"

namespace talvek::semantic {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;
using Resolved = std::expected<std::string, ResolveError>;

// What the file system says about one path. A symbolic-link loop (ELOOP) or any other failure of
// stat or realpath reads as nothing there.
struct PathFacts {
  enum class Kind { None, File, Directory } kind = Kind::None;
  std::string canonical;
};

PathFacts probe_path(const std::string& path) {
  PathFacts facts;
  if (path.find('\0') != std::string::npos) return facts;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return facts;
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return facts;
  facts.canonical = buffer;
  if (S_ISREG(st.st_mode)) {
    facts.kind = PathFacts::Kind::File;
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = PathFacts::Kind::Directory;
  }
  return facts;
}

// A package.json as read once: absent (no file), invalid (not a JSON object), or its document.
struct PackageJson {
  std::string directory;
  bool valid = false;
  std::optional<JsonDocument> document;
  object root;
};

bool is_relative_or_absolute(std::string_view s) {
  return s == "." || s == ".." || s.starts_with("./") || s.starts_with("../") || s.starts_with('/');
}

// A bare specifier split into the package name ("name" or "@scope/name") and the subpath after it.
struct BareSpecifier {
  std::string_view name;
  std::string_view subpath;  // "" or "/x/y"
};

std::optional<BareSpecifier> split_bare(std::string_view s) {
  std::size_t end = s.find('/');
  if (s.starts_with('@')) {
    if (end == std::string_view::npos || end == 1) return std::nullopt;
    const std::size_t scope_end = end;
    end = s.find('/', scope_end + 1);
    if (end == std::string_view::npos) end = s.size();
    if (end == scope_end + 1) return std::nullopt;
  }
  if (end == std::string_view::npos) end = s.size();
  if (end == 0) return std::nullopt;
  return BareSpecifier{s.substr(0, end), s.substr(end)};
}

// Outcome of an `exports`/`imports` target: a path, "no match here" (null, or no condition
// applies: the caller moves on), or an error.
using TargetResult = std::expected<std::optional<std::string>, ResolveError>;

}  // namespace

std::string_view resolve_error_text(ResolveError error) {
  switch (error) {
    case ResolveError::NotFound: return "not found";
    case ResolveError::InvalidPackageJson: return "invalid package.json";
    case ResolveError::InvalidExportsTarget: return "invalid exports target";
    case ResolveError::PackagePathNotExported: return "package path not exported";
  }
  return "unknown resolve error";
}

class Resolver::Impl {
 public:
  explicit Impl(ResolverSettings settings) : settings_(std::move(settings)) {
    if (settings_.tsconfig) tsconfig_ = load_resolver_tsconfig(*settings_.tsconfig);
  }

  // The order of the ways in: relative and absolute paths; `#` imports; then for bare
  // specifiers tsconfig `paths`, the workspace aliases, tsconfig `baseUrl`, and last the
  // node_modules directories. A way that matches but finds nothing hands over to the next.
  Resolved resolve(std::string_view directory, std::string_view specifier) const {
    if (specifier.empty()) return std::unexpected(ResolveError::NotFound);
    if (is_relative_or_absolute(specifier)) {
      // "./dir/", "." and ".." name a directory: its files are not probed as `dir.ts`.
      const std::string path = normal_join(directory, specifier);
      return names_directory(specifier) ? load_as_directory(path) : resolve_path(path);
    }
    if (specifier.starts_with('#')) return resolve_imports(directory, specifier);
    if (tsconfig_) {
      for (const std::string& candidate : match_tsconfig_paths(*tsconfig_, specifier)) {
        if (Resolved found = resolve_path(candidate)) return found;
      }
    }
    for (const auto& [name, target] : settings_.aliases) {
      if (!specifier.starts_with(name)) continue;
      const std::string_view rest = specifier.substr(name.size());
      if (!rest.empty() && rest.front() != '/') continue;
      if (Resolved found = resolve_path(rest.empty() ? lexically_normal(target) : normal_join(target, rest.substr(1)))) {
        return found;
      }
    }
    if (tsconfig_ && tsconfig_->base_url) {
      if (Resolved found = resolve_path(normal_join(*tsconfig_->base_url, specifier))) return found;
    }
    return resolve_node_modules(directory, specifier);
  }

 private:
  static bool names_directory(std::string_view specifier) {
    return specifier == "." || specifier == ".." || specifier.ends_with('/') || specifier.ends_with("/.") ||
           specifier.ends_with("/..");
  }

  static std::string normal_join(std::string_view head, std::string_view tail) {
    return lexically_normal(join_path(head, tail));
  }

  const PathFacts& facts(const std::string& path) const {
    return path_facts_.get_or_compute(path, [&] { return probe(path); });
  }

  // probe_path with fewer system calls: a path that is no symbolic link has for its real path
  // its directory's (cached) real path and its own name, so realpath, which reads every
  // component as a link, runs only for links and for paths that are not plain.
  PathFacts probe(const std::string& path) const {
    const std::size_t slash = path.rfind('/');
    if (!is_plain_absolute(path) || slash == 0) return probe_path(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return probe_path(path);
    const PathFacts& directory = facts(path.substr(0, slash));
    if (directory.kind != PathFacts::Kind::Directory) return probe_path(path);
    PathFacts out;
    out.canonical = directory.canonical == "/" ? path.substr(slash) : directory.canonical + path.substr(slash);
    if (S_ISREG(st.st_mode)) {
      out.kind = PathFacts::Kind::File;
    } else if (S_ISDIR(st.st_mode)) {
      out.kind = PathFacts::Kind::Directory;
    }
    return out;
  }

  // Absolute, without empty, "." or ".." components, without a NUL.
  static bool is_plain_absolute(std::string_view path) {
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
    for (std::size_t start = 1; start <= path.size();) {
      const std::size_t end = std::min(path.find('/', start), path.size());
      const std::string_view component = path.substr(start, end - start);
      if (component.empty() || component == "." || component == "..") return false;
      start = end + 1;
    }
    return true;
  }

  std::optional<std::string> existing_file(const std::string& path) const {
    const PathFacts& f = facts(path);
    if (f.kind != PathFacts::Kind::File) return std::nullopt;
    return f.canonical;
  }

  // The parsed package.json of `directory` (nullptr when there is none), owned by the cache.
  const PackageJson* package_json(const std::string& directory) const {
    const std::string path = join_path(directory, "package.json");
    return packages_.get_or_compute(path, [&]() -> std::shared_ptr<const PackageJson> {
      if (facts(path).kind != PathFacts::Kind::File) return nullptr;
      auto package = std::make_shared<PackageJson>();
      package->directory = directory;
      Result<std::string> text = read_file(path);
      if (!text) return package;
      TextResult<JsonDocument> document = JsonDocument::parse(*text);
      if (!document) return package;
      package->document = std::move(*document);
      TextResult<object> root = json_root_object(*package->document);
      if (!root) return package;
      package->root = *root;
      package->valid = true;
      return package;
    }).get();
  }

  // The path as a file: with an aliased extension replaced (".js" → ".ts", ".tsx", ".js"), which
  // comes first so that TypeScript sources win over emitted files; then as written; then with
  // each extension appended.
  std::optional<std::string> load_as_file(const std::string& path) const {
    for (const auto& [from, targets] : settings_.extension_aliases) {
      if (!path.ends_with(from) || path.size() == from.size()) continue;
      const std::string base = path.substr(0, path.size() - from.size());
      for (const std::string& to : targets) {
        if (std::optional<std::string> found = existing_file(base + to)) return found;
      }
      break;
    }
    if (std::optional<std::string> found = existing_file(path)) return found;
    for (const std::string& extension : settings_.extensions) {
      if (std::optional<std::string> found = existing_file(path + extension)) return found;
    }
    return std::nullopt;
  }

  std::optional<std::string> load_index(const std::string& directory) const {
    for (const std::string& main_file : settings_.main_files) {
      const std::string base = join_path(directory, main_file);
      for (const std::string& extension : settings_.extensions) {
        if (std::optional<std::string> found = existing_file(base + extension)) return found;
      }
    }
    return std::nullopt;
  }

  // A directory: the package.json entry fields in order (each as a file, then as a directory
  // with an index), then the index files.
  Resolved load_as_directory(const std::string& directory) const {
    if (facts(directory).kind != PathFacts::Kind::Directory) return std::unexpected(ResolveError::NotFound);
    if (const PackageJson* package = package_json(directory)) {
      if (!package->valid) return std::unexpected(ResolveError::InvalidPackageJson);
      for (const std::string& field : settings_.main_fields) {
        std::optional<element> value = json_find(package->root, field);
        std::string_view entry;
        if (!value || value->get(entry) != simdjson::SUCCESS || entry.empty()) continue;
        const std::string target = normal_join(directory, entry);
        if (std::optional<std::string> found = load_as_file(target)) return *found;
        if (std::optional<std::string> found = load_index(target)) return *found;
      }
    }
    if (std::optional<std::string> found = load_index(directory)) return *found;
    return std::unexpected(ResolveError::NotFound);
  }

  Resolved resolve_path(const std::string& path) const {
    if (std::optional<std::string> found = load_as_file(path)) return *found;
    return load_as_directory(path);
  }

  // --- node_modules -------------------------------------------------------------------------

  Resolved resolve_node_modules(std::string_view directory, std::string_view specifier) const {
    const std::optional<BareSpecifier> bare = split_bare(specifier);
    if (!bare) return std::unexpected(ResolveError::NotFound);
    std::optional<std::string_view> dir = directory;
    for (; dir; dir = parent_path(*dir)) {
      if (dir->empty()) break;
      if (file_name(*dir) == "node_modules") continue;
      const std::string package_dir = join_path(join_path(*dir, "node_modules"), bare->name);
      if (facts(package_dir).kind != PathFacts::Kind::Directory) continue;
      const PackageJson* package = package_json(package_dir);
      if (package && !package->valid) return std::unexpected(ResolveError::InvalidPackageJson);
      if (package) {
        if (std::optional<element> exports = json_find(package->root, "exports"); exports && !exports->is_null()) {
          // With `exports` present it is the only way into the package.
          return resolve_exports(*package, *exports, bare->subpath);
        }
      }
      Resolved found = bare->subpath.empty() ? load_as_directory(package_dir)
                                             : resolve_path(normal_join(package_dir, bare->subpath.substr(1)));
      if (found || found.error() != ResolveError::NotFound) return found;
    }
    return std::unexpected(ResolveError::NotFound);
  }

  Resolved resolve_exports(const PackageJson& package, element exports, std::string_view subpath) const {
    std::string key = ".";
    key += subpath;
    object map;
    bool subpath_map = false;
    if (exports.get(map) == simdjson::SUCCESS) {
      // Either every key is a subpath ("." or "./x") or none is (conditions of ".").
      bool any_dot = false;
      bool any_other = false;
      for (simdjson::dom::key_value_pair member : map) {
        (member.key.starts_with('.') ? any_dot : any_other) = true;
      }
      if (any_dot && any_other) return std::unexpected(ResolveError::InvalidPackageJson);
      subpath_map = any_dot;
    }
    TargetResult result = subpath_map ? resolve_in_map(package, map, key, false)
                          : key == "." ? resolve_target(package, exports, {}, false)
                                       : TargetResult(std::nullopt);
    return finish(std::move(result));
  }

  Resolved resolve_imports(std::string_view directory, std::string_view specifier) const {
    if (specifier == "#" || specifier.starts_with("#/")) return std::unexpected(ResolveError::NotFound);
    for (std::optional<std::string_view> dir = directory; dir && !dir->empty(); dir = parent_path(*dir)) {
      const PackageJson* package = package_json(std::string(*dir));
      if (!package) continue;
      if (!package->valid) return std::unexpected(ResolveError::InvalidPackageJson);
      std::optional<element> imports = json_find(package->root, "imports");
      if (!imports || imports->is_null()) return std::unexpected(ResolveError::PackagePathNotExported);
      object map;
      if (imports->get(map) != simdjson::SUCCESS) return std::unexpected(ResolveError::InvalidPackageJson);
      return finish(resolve_in_map(*package, map, specifier, true));
    }
    return std::unexpected(ResolveError::NotFound);
  }

  static Resolved finish(TargetResult result) {
    if (!result) return std::unexpected(result.error());
    if (!*result) return std::unexpected(ResolveError::PackagePathNotExported);
    return std::move(**result);
  }

  // The entry of a subpath map for `key`: the exact key, else the pattern with one "*" whose
  // prefix is longest (then the longer key), as Node.js orders them.
  TargetResult resolve_in_map(const PackageJson& package, object map, std::string_view key, bool imports) const {
    if (std::optional<element> exact = json_find(map, key); exact && key.find('*') == std::string_view::npos) {
      return resolve_target(package, *exact, {}, imports);
    }
    std::optional<element> best;
    std::string_view best_key;
    std::string_view best_capture;
    for (simdjson::dom::key_value_pair member : map) {
      const std::string_view pattern = member.key;
      const std::size_t star = pattern.find('*');
      if (star == std::string_view::npos || pattern.find('*', star + 1) != std::string_view::npos) continue;
      const std::string_view prefix = pattern.substr(0, star);
      const std::string_view suffix = pattern.substr(star + 1);
      if (key.size() < pattern.size() || !key.starts_with(prefix) || !key.ends_with(suffix)) continue;
      const std::size_t best_star = best_key.find('*');
      if (best && (best_star > prefix.size() || (best_star == prefix.size() && best_key.size() >= pattern.size()))) {
        continue;
      }
      best = member.value;
      best_key = pattern;
      best_capture = key.substr(prefix.size(), key.size() - prefix.size() - suffix.size());
    }
    if (!best) return std::nullopt;
    return resolve_target(package, *best, best_capture, imports);
  }

  // One target: a string, a condition object (its keys in their own order, the first that
  // applies and gives an answer), or an array of fallbacks (the first that resolves).
  TargetResult resolve_target(const PackageJson& package, element target, std::optional<std::string_view> capture,
                              bool imports) const {
    std::string_view text;
    object conditions;
    simdjson::dom::array fallbacks;
    if (target.is_null()) return std::nullopt;
    if (target.get(text) == simdjson::SUCCESS) return resolve_string_target(package, text, capture, imports);
    if (target.get(conditions) == simdjson::SUCCESS) {
      for (simdjson::dom::key_value_pair member : conditions) {
        if (member.key != "default" && !applies(member.key)) continue;
        TargetResult result = resolve_target(package, member.value, capture, imports);
        if (!result || *result) return result;
      }
      return std::nullopt;
    }
    if (target.get(fallbacks) == simdjson::SUCCESS) {
      ResolveError last = ResolveError::NotFound;
      bool any_error = false;
      for (element item : fallbacks) {
        TargetResult result = resolve_target(package, item, capture, imports);
        if (result && *result) return result;
        if (!result) {
          last = result.error();
          any_error = true;
        }
      }
      if (any_error) return std::unexpected(last);
      return std::nullopt;
    }
    return std::unexpected(ResolveError::InvalidExportsTarget);
  }

  bool applies(std::string_view condition) const {
    for (const std::string& name : settings_.condition_names) {
      if (name == condition) return true;
    }
    return false;
  }

  TargetResult resolve_string_target(const PackageJson& package, std::string_view text,
                                     std::optional<std::string_view> capture, bool imports) const {
    std::string target(text);
    if (capture) {
      for (std::size_t at = target.find('*'); at != std::string::npos; at = target.find('*', at + capture->size())) {
        target.replace(at, 1, *capture);
      }
    }
    if (!text.starts_with("./")) {
      // An `imports` target may name another package.
      if (imports && !text.starts_with("../") && !text.starts_with('/') && text.find(':') == std::string_view::npos) {
        Resolved found = resolve_node_modules(package.directory, target);
        if (!found) return std::unexpected(found.error());
        return std::optional<std::string>(std::move(*found));
      }
      return std::unexpected(ResolveError::InvalidExportsTarget);
    }
    // The target must stay inside the package: no "..", "." or node_modules steps after "./".
    for (std::string_view component : path_components(std::string_view(target).substr(2))) {
      if (component == ".." || component == "node_modules") return std::unexpected(ResolveError::InvalidExportsTarget);
    }
    if (std::optional<std::string> found = load_as_file(normal_join(package.directory, target))) {
      return std::optional<std::string>(std::move(*found));
    }
    return std::unexpected(ResolveError::NotFound);
  }

  ResolverSettings settings_;
  std::optional<ResolverTsconfig> tsconfig_;
  ShardedCache<PathFacts> path_facts_;
  ShardedCache<std::shared_ptr<const PackageJson>> packages_;
};

Resolver::Resolver(ResolverSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
Resolver::~Resolver() = default;
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;

std::expected<std::string, ResolveError> Resolver::resolve(std::string_view directory,
                                                           std::string_view specifier) const {
  return impl_->resolve(directory, specifier);
}

}  // namespace talvek::semantic

#include "semantic/resolver.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "semantic/resolver_cache.hpp"
#include "support/parallel.hpp"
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
    if (settings_.tsconfig) tsconfig_ = load_tsconfig(*settings_.tsconfig);
    if (settings_.tsconfig_search_root) search_root_ = lexically_normal(*settings_.tsconfig_search_root);
    for (const auto& [name, directory] : settings_.workspace_packages) {
      const std::string normal = lexically_normal(directory);
      workspace_packages_.try_emplace(name, normal);
      workspace_directories_.insert(normal);
    }
    for (const std::string& file : settings_.assumed_files) {
      assumed_files_.insert(file);
      for (std::optional<std::string_view> dir = parent_path(file); dir && !dir->empty() && *dir != "/";
           dir = parent_path(*dir)) {
        if (!assumed_directories_.insert(std::string(*dir)).second) break;
      }
    }
  }

  bool answers_alike_in(std::string_view directory) const {
    const std::vector<const ResolverTsconfig*>& scoped =
        is_plain_absolute(directory) ? scope(directory) : scope(lexically_normal(directory));
    return scoped.size() < 2;
  }

  // The order of the ways in: relative and absolute paths; `#` imports; then for bare
  // specifiers tsconfig `paths`, the workspace packages, the workspace aliases, tsconfig
  // `baseUrl`, and last the node_modules directories. A way that matches but finds nothing hands
  // over to the next. `file` (absolute, or empty) is the importing file.
  Resolved resolve(std::string_view directory, std::string_view specifier, std::string_view file) const {
    if (specifier.empty()) return std::unexpected(ResolveError::NotFound);
    if (is_relative_or_absolute(specifier)) {
      // "./dir/", "." and ".." name a directory: its files are not probed as `dir.ts`.
      const std::string path = normal_join(directory, specifier);
      return names_directory(specifier) ? load_as_directory(path) : resolve_path(path);
    }
    if (specifier.starts_with('#')) return resolve_imports(directory, specifier);
    const ScopeOrder tsconfigs = tsconfigs_for(directory, file);
    const TsconfigPathList* tried_paths = nullptr;
    for (std::size_t i = 0; i < tsconfigs.size(); ++i) {
      const ResolverTsconfig* tsconfig = tsconfigs[i];
      if (tsconfig->paths->empty() || tsconfig->paths.get() == tried_paths) continue;
      tried_paths = tsconfig->paths.get();
      for (const std::string& candidate : match_tsconfig_paths(*tsconfig, specifier)) {
        if (std::optional<std::string> found = resolve_paths_target(candidate)) return *found;
      }
    }
    if (!workspace_packages_.empty()) {
      if (const std::optional<BareSpecifier> bare = split_bare(specifier)) {
        if (auto it = workspace_packages_.find(bare->name); it != workspace_packages_.end()) {
          // The answer depends on the package and the subpath alone.
          std::string key = it->second;
          key += '\0';
          key += bare->subpath;
          const std::optional<std::string>& found = package_answers_.get_or_compute(
              key, [&] { return resolve_workspace_package(it->second, bare->subpath); });
          if (found) return *found;
        }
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
    const std::string* tried_base = nullptr;
    for (std::size_t i = 0; i < tsconfigs.size(); ++i) {
      const ResolverTsconfig* tsconfig = tsconfigs[i];
      if (!tsconfig->base_url || (tried_base != nullptr && *tried_base == *tsconfig->base_url)) continue;
      tried_base = &*tsconfig->base_url;
      if (Resolved found = resolve_path(normal_join(*tsconfig->base_url, specifier))) return found;
    }
    return resolve_node_modules(directory, specifier);
  }

  void for_each_read(const std::function<void(char, std::string_view, std::string_view)>& visit) const {
    for (const ResolverRead& read : chain_cache_.log.reads()) visit(read.kind, read.path, read.answer);
    // What the listings answered is asked again as the listings, whole; the facts of the paths
    // that they did not answer, one by one.
    if (settings_.listings) visit('L', "", listings_answer());
    std::vector<std::string> outside;
    {
      std::lock_guard lock(outside_mutex_);
      outside = probed_outside_;
    }
    std::ranges::sort(outside);
    outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
    for (const std::string& path : outside) visit('p', path, facts_answer(path, facts(path)));
  }

  // Whether the file system gives the same answer now to a question asked before. What is at a
  // path is found as facts() would (through the listings, and the cache for directories) but not
  // kept: most of those paths are never asked again.
  bool answers_alike(const ResolverRead& read) const {
    if (read.kind == 'L') return settings_.listings && listings_answer() == read.answer;
    if (read.kind != 'p') return answer_now(read) == read.answer;
    const PathFacts* known = path_facts_.find(read.path);
    const PathFacts found = known != nullptr ? PathFacts() : (assumed_files_.empty() ? probe(read.path) : probe_assuming(read.path));
    const PathFacts& now = known != nullptr ? *known : found;
    const char kind = now.kind == PathFacts::Kind::File ? '1' : now.kind == PathFacts::Kind::Directory ? '2' : '0';
    if (read.answer.empty() || read.answer.front() != kind) return false;
    // As facts_answer writes it: nothing after the kind when the canonical path is the path.
    const std::string_view rest = std::string_view(read.answer).substr(1);
    return now.canonical == read.path ? rest.empty() : rest == now.canonical;
  }

  // The answer the file system gives now to a question asked before, of a kind other than 'p'
  // and 'L' (which answers_alike checks itself).
  std::string answer_now(const ResolverRead& read) const {
    switch (read.kind) {
      case 'f': {
        Result<std::string> text = read_file(read.path);
        return text ? "=" + *text : std::string("-");
      }
      case 'c': {
        Result<std::string> canonical = canonicalize(read.path);
        return canonical ? "=" + *canonical : std::string("-");
      }
      case 'r': return is_regular_file(read.path) ? "1" : "0";
      case 'd': return names_answer(other_tsconfig_names(read.path));
    }
    return "?";  // a question of no known kind never answers alike
  }

  std::optional<std::string> map_output_to_source(std::string_view package_directory, std::string_view target) const {
    const std::string directory = lexically_normal(package_directory);
    std::optional<std::string> relative = strip_path_prefix(lexically_normal(target), directory);
    if (!relative) relative = strip_path_prefix(lexically_normal(target), facts(directory).canonical);
    if (!relative) return std::nullopt;
    for (const std::string& base : source_candidates(directory, *relative)) {
      if (std::optional<std::string> found = load_source(join_path(directory, base))) {
        if (!in_output(directory, *found)) return found;
      }
    }
    return std::nullopt;
  }

 private:
  // A listing as text: its entries sorted by name, each as the name, a NUL, its type, a NUL.
  static std::string listing_answer(const TextKeyedMap<unsigned char>& entries) {
    std::vector<std::pair<std::string_view, unsigned char>> sorted(entries.begin(), entries.end());
    std::ranges::sort(sorted);
    std::string out;
    for (const auto& [name, type] : sorted) {
      out += name;
      out += '\0';
      out += static_cast<char>(type);
      out += '\0';
    }
    return out;
  }

  // Every listing as text: the directories sorted, each as its path, a NUL, and its listing_answer
  // with a length before it.
  std::string listings_answer() const {
    std::vector<const DirectoryListings::value_type*> directories;
    directories.reserve(settings_.listings->size());
    for (const auto& entry : *settings_.listings) directories.push_back(&entry);
    std::ranges::sort(directories, [](const auto* a, const auto* b) { return a->first < b->first; });
    std::string out;
    for (const auto* directory : directories) {
      const std::string listing = listing_answer(directory->second);
      out += directory->first;
      out += '\0';
      out += std::to_string(listing.size());
      out += '\0';
      out += listing;
    }
    return out;
  }

  void note_outside(const std::string& path) const {
    std::lock_guard lock(outside_mutex_);
    probed_outside_.push_back(path);
  }

  // The kind, then the canonical path when it is not the path itself (it is absolute, so the
  // two forms never meet).
  static std::string facts_answer(std::string_view path, const PathFacts& facts) {
    const char kind = facts.kind == PathFacts::Kind::File ? '1' : facts.kind == PathFacts::Kind::Directory ? '2' : '0';
    std::string answer(1, kind);
    if (facts.canonical != path) answer += facts.canonical;
    return answer;
  }

  static bool names_directory(std::string_view specifier) {
    return specifier == "." || specifier == ".." || specifier.ends_with('/') || specifier.ends_with("/.") ||
           specifier.ends_with("/..");
  }

  static std::string normal_join(std::string_view head, std::string_view tail) {
    return lexically_normal(join_path(head, tail));
  }

  const PathFacts& facts(const std::string& path) const {
    return path_facts_.get_or_compute(path, [&] { return assumed_files_.empty() ? probe(path) : probe_assuming(path); });
  }

  // probe, with the assumed files there (and their directories, where nothing else is).
  PathFacts probe_assuming(const std::string& path) const {
    const std::string normal = is_plain_absolute(path) ? path : lexically_normal(path);
    if (assumed_files_.contains(normal)) return {.kind = PathFacts::Kind::File, .canonical = normal};
    PathFacts found = probe(path);
    if (found.kind == PathFacts::Kind::None && assumed_directories_.contains(normal)) {
      return {.kind = PathFacts::Kind::Directory, .canonical = normal};
    }
    return found;
  }

  // probe_path with fewer system calls: a path that is no symbolic link has for its real path
  // its directory's (cached) real path and its own name, so realpath, which reads every
  // component as a link, runs only for links and for paths that are not plain.
  PathFacts probe(const std::string& path) const {
    const std::size_t slash = path.rfind('/');
    if (!is_plain_absolute(path) || slash == 0) {
      note_outside(path);
      return probe_path(path);
    }
    if (std::optional<PathFacts> listed = from_listing(path, slash)) return *listed;
    note_outside(path);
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

  // What a listing of the path's directory says of it: absent, a file or a directory there (its
  // real path the directory's and its name); nullopt when the directory was not listed, or the
  // entry is a link or of a type the listing does not give.
  std::optional<PathFacts> from_listing(const std::string& path, std::size_t slash) const {
    if (!settings_.listings) return std::nullopt;
    const std::string_view view = path;
    const auto listed = settings_.listings->find(view.substr(0, slash));
    if (listed == settings_.listings->end()) return std::nullopt;
    const auto entry = listed->second.find(view.substr(slash + 1));
    if (entry == listed->second.end()) return PathFacts{};
    if (entry->second != DT_REG && entry->second != DT_DIR) return std::nullopt;
    const PathFacts& directory = facts(path.substr(0, slash));
    if (directory.kind != PathFacts::Kind::Directory) return std::nullopt;
    PathFacts out;
    out.canonical = directory.canonical == "/" ? path.substr(slash) : directory.canonical + path.substr(slash);
    out.kind = entry->second == DT_REG ? PathFacts::Kind::File : PathFacts::Kind::Directory;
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
      chain_cache_.log.add('f', path, text ? "=" + *text : std::string("-"));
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

  // --- tsconfigs ----------------------------------------------------------------------------

  const ResolverTsconfig* load_tsconfig(const std::string& path) const {
    return tsconfigs_.get_or_compute(path, [&] {
      return std::make_shared<const ResolverTsconfig>(load_resolver_tsconfig(path, &chain_cache_));
    }).get();
  }

  // The tsconfigs of one directory: "tsconfig.json" first, then the other "tsconfig.*.json" files
  // by name. The directory is listed only when it has a "tsconfig.json" or a "package.json".
  const std::vector<const ResolverTsconfig*>& own_tsconfigs(const std::string& directory) const {
    return own_tsconfigs_.get_or_compute(directory, [&] {
      std::vector<const ResolverTsconfig*> out;
      const std::string main = join_path(directory, "tsconfig.json");
      const bool has_main = facts(main).kind == PathFacts::Kind::File;
      if (has_main) out.push_back(load_tsconfig(main));
      if (!has_main && facts(join_path(directory, "package.json")).kind != PathFacts::Kind::File) return out;
      const std::vector<std::string> others = other_tsconfig_names(directory);
      chain_cache_.log.add('d', directory, names_answer(others));
      for (const std::string& name : others) {
        const std::string path = join_path(directory, name);
        if (facts(path).kind == PathFacts::Kind::File) out.push_back(load_tsconfig(path));
      }
      return out;
    });
  }

  // The "tsconfig.*.json" names in the directory, sorted.
  static std::vector<std::string> other_tsconfig_names(const std::string& directory) {
    std::vector<std::string> others;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.size() > 14 && name.starts_with("tsconfig.") && name.ends_with(".json") && name != "tsconfig.json") {
        others.push_back(name);
      }
    }
    std::ranges::sort(others);
    return others;
  }

  static std::string names_answer(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
      out += name;
      out += '\0';
    }
    return out;
  }

  // The tsconfigs that apply in `directory`, nearest first: its own and its ancestors' up to the
  // search root, then the settings' tsconfig; each once.
  const std::vector<const ResolverTsconfig*>& scope(std::string_view directory) const {
    return scopes_.get_or_compute(directory, [&] {
      std::vector<const ResolverTsconfig*> out;
      if (search_root_ && path_starts_with(directory, *search_root_)) {
        out = own_tsconfigs(std::string(directory));
        const std::optional<std::string_view> parent = parent_path(directory);
        if (!path_equal(directory, *search_root_) && parent && !parent->empty()) {
          for (const ResolverTsconfig* inherited : scope(std::string(*parent))) {
            if (std::ranges::find(out, inherited) == out.end()) out.push_back(inherited);
          }
          return out;
        }
      }
      if (tsconfig_ && std::ranges::find(out, tsconfig_) == out.end()) out.push_back(tsconfig_);
      return out;
    });
  }

  // A directory's scope in the order of one file: the first tsconfig that covers the file, then
  // the others in scope order. Borrows the cached scope.
  struct ScopeOrder {
    const std::vector<const ResolverTsconfig*>* scope;
    std::size_t first;
    std::size_t size() const { return scope->size(); }
    const ResolverTsconfig* operator[](std::size_t i) const {
      if (i == 0) return (*scope)[first];
      return (*scope)[i <= first ? i - 1 : i];
    }
  };

  ScopeOrder tsconfigs_for(std::string_view directory, std::string_view file) const {
    const std::vector<const ResolverTsconfig*>& scoped =
        is_plain_absolute(directory) ? scope(directory) : scope(lexically_normal(directory));
    ScopeOrder order{&scoped, 0};
    if (file.empty() || scoped.size() < 2) return order;
    const std::string normal = is_plain_absolute(file) ? std::string(file) : lexically_normal(file);
    for (std::size_t i = 0; i < scoped.size(); ++i) {
      if (tsconfig_covers(*scoped[i], normal)) {
        order.first = i;
        break;
      }
    }
    return order;
  }

  // --- workspace packages ---------------------------------------------------------------------

  // The workspace package directory that `path` lies in, if any.
  std::optional<std::string> containing_package(std::string_view path) const {
    if (workspace_directories_.empty()) return std::nullopt;
    for (std::optional<std::string_view> dir = parent_path(path); dir && !dir->empty() && *dir != "/";
         dir = parent_path(*dir)) {
      if (auto it = workspace_directories_.find(std::string(*dir)); it != workspace_directories_.end()) return *it;
    }
    return std::nullopt;
  }

  // A tsconfig `paths` target; one that names build output of a workspace package (present or
  // not) gives the source it comes from when there is one.
  std::optional<std::string> resolve_paths_target(const std::string& candidate) const {
    Resolved found = resolve_path(candidate);
    if (std::optional<std::string> package = containing_package(candidate)) {
      if (!found || in_output(*package, *found)) {
        if (std::optional<std::string> source = map_output_to_source(*package, candidate)) return source;
      }
    }
    if (found) return *found;
    return std::nullopt;
  }

  // The first components of build output in a package's usual layouts.
  static bool is_output_component(std::string_view component) {
    static constexpr std::array<std::string_view, 7> kOutput{"dist", "lib", "build", "out", "esm", "cjs", "types"};
    return std::ranges::find(kOutput, component) != kOutput.end();
  }

  // Package-relative directories of the package's tsconfig `outDir`/`declarationDir`.
  std::vector<std::pair<std::string, const ResolverTsconfig*>> output_dirs(const std::string& directory) const {
    std::vector<std::pair<std::string, const ResolverTsconfig*>> out;
    for (const ResolverTsconfig* tsconfig : own_tsconfigs(directory)) {
      for (const std::optional<std::string>* dir : {&tsconfig->out_dir, &tsconfig->declaration_dir}) {
        if (!*dir) continue;
        if (std::optional<std::string> relative = strip_path_prefix(**dir, directory); relative && !relative->empty()) {
          out.emplace_back(std::move(*relative), tsconfig);
        }
      }
    }
    return out;
  }

  // Whether the resolved file (canonical) of the package lies in its build output.
  bool in_output(const std::string& directory, const std::string& file) const {
    std::optional<std::string> relative = strip_path_prefix(file, facts(directory).canonical);
    if (!relative) relative = strip_path_prefix(file, directory);
    if (!relative) return false;
    const std::vector<std::string_view> components = path_components(*relative);
    if (components.size() >= 2 && (is_output_component(components.front()) || components.front() == "node_modules")) {
      return true;
    }
    for (const auto& [output, tsconfig] : output_dirs(directory)) {
      if (path_starts_with(*relative, output)) return true;
    }
    return false;
  }

  // Package-relative paths that the output file `relative` may come from, most likely first.
  std::vector<std::string> source_candidates(const std::string& directory, std::string_view relative) const {
    std::vector<std::string> out;
    const auto add = [&](std::string candidate) {
      if (std::ranges::find(out, candidate) == out.end()) out.push_back(std::move(candidate));
    };
    for (const auto& [output, tsconfig] : output_dirs(directory)) {
      const std::optional<std::string> rest = strip_path_prefix(relative, output);
      if (!rest || rest->empty()) continue;
      if (tsconfig->root_dir) {
        if (std::optional<std::string> root = strip_path_prefix(*tsconfig->root_dir, directory)) {
          add(join_path(*root, *rest));
          continue;
        }
      }
      add(join_path("src", *rest));
      add(*rest);
    }
    const std::vector<std::string_view> components = path_components(relative);
    if (components.size() >= 2 && is_output_component(components.front())) {
      for (std::size_t drop = 1; drop <= 2 && drop < components.size(); ++drop) {
        std::string rest;
        for (std::size_t i = drop; i < components.size(); ++i) rest = join_path(rest, components[i]);
        add(join_path("src", rest));
        add(rest);
      }
    }
    add(std::string(relative));  // the ending alone: "./src/index.d.ts" → "./src/index.ts"
    return out;
  }

  // A source file for an output path: its ending mapped back, else the path with each extension
  // and as a directory with an index file.
  std::optional<std::string> load_source(const std::string& path) const {
    struct Ending {
      std::string_view ending;
      std::array<std::string_view, 6> sources;  // empty entries unused
    };
    static constexpr std::array<Ending, 7> kEndings{{
        {".d.ts", {".ts", ".tsx"}},
        {".d.mts", {".mts", ".ts"}},
        {".d.cts", {".cts", ".ts"}},
        {".js", {".ts", ".tsx", ".js", ".jsx", ".mts", ".cts"}},
        {".mjs", {".mts", ".mjs", ".ts"}},
        {".cjs", {".cts", ".cjs", ".ts"}},
        {".jsx", {".tsx", ".jsx"}},
    }};
    for (const Ending& ending : kEndings) {
      if (!path.ends_with(ending.ending) || path.size() == ending.ending.size()) continue;
      const std::string base = path.substr(0, path.size() - ending.ending.size());
      for (std::string_view source : ending.sources) {
        if (source.empty()) continue;
        if (std::optional<std::string> found = existing_file(base + std::string(source))) return found;
      }
      return load_index(base);
    }
    if (std::optional<std::string> found = load_as_file(path)) return found;
    return load_index(path);
  }

  // The targets of `exports` for `subpath` ("" or "/x") under the source conditions, all of them.
  void collect_export_targets(element exports, std::string_view subpath, std::vector<std::string>& out) const {
    const std::string key = "." + std::string(subpath);
    object map;
    if (exports.get(map) == simdjson::SUCCESS) {
      bool any_dot = false;
      for (simdjson::dom::key_value_pair member : map) any_dot = any_dot || member.key.starts_with('.');
      if (any_dot) {
        if (std::optional<MapEntry> entry = find_in_map(map, key)) collect_targets(entry->value, entry->capture, out);
        return;
      }
    }
    if (key == ".") collect_targets(exports, {}, out);
  }

  void collect_targets(element target, std::optional<std::string_view> capture, std::vector<std::string>& out) const {
    std::string_view text;
    object conditions;
    simdjson::dom::array fallbacks;
    if (target.get(text) == simdjson::SUCCESS) {
      out.push_back(substitute(text, capture));
    } else if (target.get(conditions) == simdjson::SUCCESS) {
      for (simdjson::dom::key_value_pair member : conditions) {
        if (member.key == "default" || std::ranges::find(settings_.source_condition_names, member.key) !=
                                           settings_.source_condition_names.end()) {
          collect_targets(member.value, capture, out);
        }
      }
    } else if (target.get(fallbacks) == simdjson::SUCCESS) {
      for (element item : fallbacks) collect_targets(item, capture, out);
    }
  }

  // The first target that is a source file as it stands, else the first that maps back to one,
  // else the first that exists at all. Targets must stay inside the package; a bare target (of
  // `imports`) is resolved from the package.
  std::optional<std::string> choose_target(const std::string& directory, const std::vector<std::string>& targets) const {
    std::vector<std::string> paths;
    for (const std::string& target : targets) {
      if (!target.starts_with("./")) {
        if (is_relative_or_absolute(target) || target.find(':') != std::string::npos || target.starts_with('#')) continue;
        if (Resolved found = resolve(directory, target, {})) return *found;
        continue;
      }
      std::string path = normal_join(directory, target);
      if (path_starts_with(path, directory)) paths.push_back(std::move(path));
    }
    std::optional<std::string> existing_output;
    for (const std::string& path : paths) {
      Resolved found = resolve_path(path);
      if (!found) continue;
      if (!in_output(directory, *found)) return *found;
      if (!existing_output) existing_output = *found;
    }
    for (const std::string& path : paths) {
      if (std::optional<std::string> found = map_output_to_source(directory, path)) return found;
    }
    return existing_output;
  }

  std::optional<std::string> resolve_workspace_package(const std::string& directory, std::string_view subpath) const {
    const PackageJson* package = package_json(directory);
    std::vector<std::string> targets;
    if (package && package->valid) {
      if (std::optional<element> exports = json_find(package->root, "exports"); exports && !exports->is_null()) {
        collect_export_targets(*exports, subpath, targets);
      }
      if (targets.empty() && subpath.empty()) {
        for (const std::string& field : settings_.source_main_fields) {
          std::optional<element> value = json_find(package->root, field);
          std::string_view entry;
          if (!value || value->get(entry) != simdjson::SUCCESS || entry.empty()) continue;
          targets.push_back(entry.starts_with("./") ? std::string(entry) : "./" + std::string(entry));
        }
      }
    }
    // Not exported: the subpath inside the package, as resolution without `exports` has it.
    if (targets.empty() && !subpath.empty()) targets.push_back("." + std::string(subpath));
    if (std::optional<std::string> found = choose_target(directory, targets)) return found;
    if (subpath.empty()) return load_index(join_path(directory, "src"));
    return std::nullopt;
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
      if (workspace_directories_.contains(lexically_normal(*dir))) {
        std::vector<std::string> targets;
        if (std::optional<MapEntry> entry = find_in_map(map, specifier)) collect_targets(entry->value, entry->capture, targets);
        if (std::optional<std::string> found = choose_target(lexically_normal(*dir), targets)) return *found;
      }
      return finish(resolve_in_map(*package, map, specifier, true));
    }
    return std::unexpected(ResolveError::NotFound);
  }

  static Resolved finish(TargetResult result) {
    if (!result) return std::unexpected(result.error());
    if (!*result) return std::unexpected(ResolveError::PackagePathNotExported);
    return std::move(**result);
  }

  struct MapEntry {
    element value;
    std::optional<std::string_view> capture;
  };

  // The entry of a subpath map for `key`: the exact key, else the pattern with one "*" whose
  // prefix is longest (then the longer key), as Node.js orders them.
  static std::optional<MapEntry> find_in_map(object map, std::string_view key) {
    if (std::optional<element> exact = json_find(map, key); exact && key.find('*') == std::string_view::npos) {
      return MapEntry{*exact, std::nullopt};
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
    return MapEntry{*best, best_capture};
  }

  TargetResult resolve_in_map(const PackageJson& package, object map, std::string_view key, bool imports) const {
    const std::optional<MapEntry> entry = find_in_map(map, key);
    if (!entry) return std::nullopt;
    return resolve_target(package, entry->value, entry->capture, imports);
  }

  static std::string substitute(std::string_view text, std::optional<std::string_view> capture) {
    std::string target(text);
    if (capture) {
      for (std::size_t at = target.find('*'); at != std::string::npos; at = target.find('*', at + capture->size())) {
        target.replace(at, 1, *capture);
      }
    }
    return target;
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
    const std::string target = substitute(text, capture);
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

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  ResolverSettings settings_;
  std::optional<std::string> search_root_;
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> workspace_packages_;
  std::unordered_set<std::string> workspace_directories_;
  std::unordered_set<std::string> assumed_files_;
  std::unordered_set<std::string> assumed_directories_;
  mutable TsconfigChainCache chain_cache_;
  ShardedCache<std::shared_ptr<const ResolverTsconfig>, 16> tsconfigs_;
  const ResolverTsconfig* tsconfig_ = nullptr;
  ShardedCache<std::vector<const ResolverTsconfig*>> own_tsconfigs_;
  ShardedCache<std::vector<const ResolverTsconfig*>> scopes_;
  ShardedCache<std::optional<std::string>> package_answers_;
  ShardedCache<PathFacts> path_facts_;
  ShardedCache<std::shared_ptr<const PackageJson>> packages_;
  // The paths whose facts no listing gave (probed again by a later call one by one).
  mutable std::mutex outside_mutex_;
  mutable std::vector<std::string> probed_outside_;
};

Resolver::Resolver(ResolverSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}
Resolver::~Resolver() = default;
Resolver::Resolver(Resolver&&) noexcept = default;
Resolver& Resolver::operator=(Resolver&&) noexcept = default;

std::expected<std::string, ResolveError> Resolver::resolve(std::string_view directory,
                                                           std::string_view specifier) const {
  return impl_->resolve(directory, specifier, {});
}

std::expected<std::string, ResolveError> Resolver::resolve_from_file(std::string_view file,
                                                                     std::string_view specifier) const {
  const std::optional<std::string_view> directory = parent_path(file);
  if (!directory) return std::unexpected(ResolveError::NotFound);
  return impl_->resolve(*directory, specifier, file);
}

bool Resolver::answers_alike_in(std::string_view directory) const { return impl_->answers_alike_in(directory); }

void Resolver::for_each_read(const std::function<void(char, std::string_view, std::string_view)>& visit) const {
  impl_->for_each_read(visit);
}

std::optional<std::string> Resolver::read_that_differs(std::span<const ResolverRead> reads) const {
  std::atomic<std::size_t> differs{reads.size()};
  parallel_for(reads.size(), [&](std::size_t i) {
    if (differs.load(std::memory_order_relaxed) != reads.size()) return;
    if (!impl_->answers_alike(reads[i])) differs.store(i, std::memory_order_relaxed);
  });
  const std::size_t i = differs.load();
  if (i == reads.size()) return std::nullopt;
  return std::string(1, reads[i].kind) + " " + reads[i].path;
}

std::optional<std::string> Resolver::map_output_to_source(std::string_view package_directory,
                                                          std::string_view target) const {
  return impl_->map_output_to_source(package_directory, target);
}

}  // namespace talvek::semantic

/*
 * Flattens a tsconfig and the files it extends into one set of path options, then answers two
 * questions from it: whether a file is covered, and which paths a specifier may stand for. Loading
 * alternates between load_chain, which guards against cycles and excess depth and consults the
 * cache, and read_chain, which parses one file and recurses for its `extends`. Inherited values
 * are laid down first and the file's own fields written over them. With a cache, the file system
 * questions asked here are also logged, so that they can be asked again later.
 */
#include "semantic/resolver_tsconfig.hpp"

#include <unordered_set>

#include "config/tsconfig.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/jsonc.hpp"
#include "support/paths.hpp"

namespace talvek::semantic {

// What one file and its `extends` chain settle. An unset optional means nobody in the chain gave
// the field, which differs from an empty list: `"include": []` is set and so suppresses the
// default include base. Paths are joined to the declaring file's directory before being stored, so
// they need no rebasing when inherited.
struct TsconfigChainCache::Values {
  std::optional<std::shared_ptr<const TsconfigPathList>> paths;
  std::optional<std::string> paths_dir;  // the directory of the file that declares `paths`
  std::optional<std::string> base_url;
  std::optional<std::string> out_dir;
  std::optional<std::string> declaration_dir;
  std::optional<std::string> root_dir;
  std::optional<std::vector<std::string>> include_bases;
  std::optional<std::vector<std::string>> files;
};

namespace {

using simdjson::dom::element;
using simdjson::dom::object;
using ChainValues = TsconfigChainCache::Values;

// Falls back to "." when there is no parent, as for a plain "tsconfig.json", so later joins have a
// directory to start from.
std::string directory_of(std::string_view path) {
  const std::optional<std::string_view> parent = parent_path(path);
  return parent && !parent->empty() ? std::string(*parent) : std::string(".");
}

bool is_glob_component(std::string_view component) {
  return component.find_first_of("*?[{") != std::string_view::npos;
}

// The components of the joined pattern before its first wildcard component.
std::string include_base(std::string_view dir, std::string_view pattern) {
  const std::string joined = lexically_normal(join_path(dir, pattern));
  std::string base;
  for (std::string_view component : path_components(joined)) {
    if (is_glob_component(component)) break;
    base = base.empty() ? std::string(component) : join_path(base, component);
  }
  return base;
}

// A bare `extends` entry: the package file in the nearest node_modules directory above the
// tsconfig ("pkg/base.json", "pkg/base" + ".json", or "pkg" + "/tsconfig.json").
std::optional<std::string> resolve_bare_extends(std::string_view tsconfig_path, std::string_view entry,
                                               ResolverReadLog* log) {
  // Relative and absolute entries never name a package, so they get no node_modules lookup.
  if (entry.empty() || entry.starts_with('.') || entry.starts_with('/')) return std::nullopt;
  for (std::optional<std::string_view> dir = parent_path(tsconfig_path); dir && !dir->empty(); dir = parent_path(*dir)) {
    const std::string base = join_path(join_path(*dir, "node_modules"), entry);
    // The exact name comes first, so "pkg/base.json" is found before "pkg/base.json.json" is
    // tried. A directory is not a regular file, so plain "pkg" moves on to its tsconfig.json.
    for (const std::string& candidate : {base, base + ".json", join_path(base, "tsconfig.json")}) {
      const bool regular = is_regular_file(candidate);
      // Misses are logged as well as hits, because a file appearing at an earlier candidate would
      // change the answer.
      if (log != nullptr) log->add('r', candidate, regular ? "1" : "0");
      if (regular) return candidate;
    }
    if (*dir == "/") break;
  }
  return std::nullopt;
}

// The option as a normalized path under `dir`, or nullopt when it is absent or not a string, in
// which case the caller keeps the inherited value.
std::optional<std::string> string_option(object options, std::string_view key, std::string_view dir) {
  std::optional<element> value = json_find_last(options, key);
  std::string_view text;
  if (!value || value->get(text) != simdjson::SUCCESS) return std::nullopt;
  return lexically_normal(join_path(dir, text));
}

// Overwrites only the fields that `inherited` sets; lists are replaced whole, not merged. `paths`
// and `paths_dir` move together, since targets must be resolved against the directory of the file
// that declared them.
void inherit(ChainValues& out, ChainValues inherited) {
  if (inherited.paths) {
    out.paths = std::move(inherited.paths);
    out.paths_dir = std::move(inherited.paths_dir);
  }
  if (inherited.base_url) out.base_url = std::move(inherited.base_url);
  if (inherited.out_dir) out.out_dir = std::move(inherited.out_dir);
  if (inherited.declaration_dir) out.declaration_dir = std::move(inherited.declaration_dir);
  if (inherited.root_dir) out.root_dir = std::move(inherited.root_dir);
  if (inherited.include_bases) out.include_bases = std::move(inherited.include_bases);
  if (inherited.files) out.files = std::move(inherited.files);
}

ChainValues load_chain(const std::string& path, std::unordered_set<std::string>& visited, std::size_t depth,
                       TsconfigChainCache* cache);

// Reads one file over what it extends. A file that cannot be read or parsed yields empty values
// rather than an error, so the rest of the chain still counts.
ChainValues read_chain(const std::string& path, std::unordered_set<std::string>& visited, std::size_t depth,
                       TsconfigChainCache* cache) {
  ChainValues out;
  Result<std::string> text = read_file(path);
  if (cache != nullptr) cache->log.add('f', path, text ? "=" + *text : std::string("-"));
  if (!text) return out;
  TextResult<std::string> stripped = strip_json_comments(*text);
  if (!stripped) return out;
  TextResult<JsonDocument> document = JsonDocument::parse(*stripped);
  if (!document) return out;
  TextResult<object> root = json_root_object(*document);
  if (!root) return out;

  // What the extended files give, later entries overriding earlier ones.
  if (std::optional<element> extends = json_find_last(*root, "extends")) {
    std::vector<std::string_view> entries;
    std::string_view single;
    simdjson::dom::array list;
    if (extends->get(single) == simdjson::SUCCESS) {
      entries.push_back(single);
    } else if (extends->get(list) == simdjson::SUCCESS) {
      for (element item : list) {
        if (item.get(single) == simdjson::SUCCESS) entries.push_back(single);
      }
    }
    // Order matters: each entry overrides the ones before it, and the file's own fields are
    // written after the loop so that they win. An entry that resolves to nothing is skipped.
    for (std::string_view entry : entries) {
      std::optional<std::string> next = resolve_tsconfig_extends(path, entry);
      if (!next) next = resolve_bare_extends(path, entry, cache != nullptr ? &cache->log : nullptr);
      if (!next) continue;
      inherit(out, load_chain(*next, visited, depth + 1, cache));
    }
  }

  const std::string dir = directory_of(path);
  // Yields nullopt for a missing or unconvertible list, leaving the inherited one in place; an
  // empty list is a value and replaces it.
  const auto own_list = [&](std::string_view key, auto&& convert) -> std::optional<std::vector<std::string>> {
    std::optional<element> value = json_find_last(*root, key);
    if (!value) return std::nullopt;
    TextResult<std::vector<std::string>> items = json_as_string_array(*value);
    if (!items) return std::nullopt;
    std::vector<std::string> converted;
    for (const std::string& item : *items) converted.push_back(convert(item));
    return converted;
  };
  if (auto include = own_list("include", [&](const std::string& p) { return include_base(dir, p); })) {
    out.include_bases = std::move(include);
  }
  if (auto files = own_list("files", [&](const std::string& f) { return lexically_normal(join_path(dir, f)); })) {
    out.files = std::move(files);
  }

  const std::optional<element> options_value = json_find_last(*root, "compilerOptions");
  object options;
  if (!options_value || options_value->get(options) != simdjson::SUCCESS) return out;
  if (auto value = string_option(options, "baseUrl", dir)) out.base_url = std::move(value);
  if (auto value = string_option(options, "outDir", dir)) out.out_dir = std::move(value);
  if (auto value = string_option(options, "declarationDir", dir)) out.declaration_dir = std::move(value);
  if (auto value = string_option(options, "rootDir", dir)) out.root_dir = std::move(value);
  if (std::optional<element> paths = json_find_last(options, "paths")) {
    object paths_object;
    if (paths->get(paths_object) == simdjson::SUCCESS) {
      auto own = std::make_shared<TsconfigPathList>();
      for (simdjson::dom::key_value_pair member : paths_object) {
        TextResult<std::vector<std::string>> targets = json_as_string_array(member.value);
        if (!targets) continue;
        // When a key is repeated, the last usable definition wins and takes the later position.
        // Unusable targets are skipped before this point, so they do not erase an earlier good
        // entry.
        std::erase_if(*own, [&](const auto& pair) { return pair.first == member.key; });
        own->emplace_back(std::string(member.key), std::move(*targets));
      }
      // Set even when the object is empty, so `"paths": {}` cancels inherited mappings.
      out.paths = std::move(own);
      out.paths_dir = dir;
    }
  }
  return out;
}

ChainValues load_chain(const std::string& path, std::unordered_set<std::string>& visited, std::size_t depth,
                       TsconfigChainCache* cache) {
  if (depth >= kExtendsDepthLimit) return {};
  Result<std::string> canonical = canonicalize(path);
  if (cache != nullptr) cache->log.add('c', path, canonical ? "=" + *canonical : std::string("-"));
  const std::string key = canonical ? *canonical : path;
  // Keyed by canonical path, so a cycle is caught even through symbolic links: if A extends B and
  // B extends A, the second visit to A contributes nothing.
  if (!visited.insert(key).second) return {};
  if (cache == nullptr) return read_chain(path, visited, depth, cache);
  // The callback may re-enter this cache for extended files, which relies on get_or_compute
  // holding no lock while it computes. The shared entry is copied on return, so callers can move
  // from their own values.
  return *cache->files.get_or_compute(
      key, [&] { return std::make_shared<const ChainValues>(read_chain(path, visited, depth, cache)); });
}

}  // namespace

// Turns the chain's optional values into a usable tsconfig, filling in defaults that depend on the
// starting file rather than on the ones it extends.
ResolverTsconfig load_resolver_tsconfig(const std::string& path, TsconfigChainCache* cache) {
  std::unordered_set<std::string> visited;
  ChainValues chain = load_chain(path, visited, 0, cache);
  ResolverTsconfig out;
  out.path = path;
  out.directory = directory_of(path);
  if (chain.paths) out.paths = std::move(*chain.paths);
  out.base_url = std::move(chain.base_url);
  // A base URL from anywhere in the chain takes precedence; otherwise targets are relative to the
  // file that declared `paths`.
  out.paths_base = out.base_url ? *out.base_url : chain.paths_dir.value_or(out.directory);
  out.out_dir = std::move(chain.out_dir);
  out.declaration_dir = std::move(chain.declaration_dir);
  out.root_dir = std::move(chain.root_dir);
  if (chain.include_bases) {
    out.include_bases = std::move(*chain.include_bases);
  } else if (!chain.files) {
    out.include_bases.push_back(lexically_normal(out.directory));
  }
  if (chain.files) out.files = std::move(*chain.files);
  return out;
}

bool tsconfig_covers(const ResolverTsconfig& tsconfig, std::string_view file) {
  for (const std::string& listed : tsconfig.files) {
    if (listed == file) return true;
  }
  for (const std::string& base : tsconfig.include_bases) {
    if (path_starts_with(file, base)) return true;
  }
  return false;
}

// Picks one pattern and returns its targets in order, as candidate paths not checked for
// existence; empty when nothing matches. Expects `tsconfig.paths` to point to a list.
std::vector<std::string> match_tsconfig_paths(const ResolverTsconfig& tsconfig, std::string_view specifier) {
  const std::vector<std::string>* best_targets = nullptr;
  std::string_view best_capture;
  std::size_t best_prefix = 0;
  for (const auto& [pattern, targets] : *tsconfig.paths) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (pattern == specifier) {
        best_targets = &targets;
        best_capture = {};
        // An exact pattern beats wildcards wherever it stands in the list, so the search can stop.
        break;
      }
      continue;
    }
    if (pattern.find('*', star + 1) != std::string::npos) continue;
    const std::string_view prefix = std::string_view(pattern).substr(0, star);
    const std::string_view suffix = std::string_view(pattern).substr(star + 1);
    // The length test keeps prefix and suffix from overlapping: "a*a" must not match "a", where
    // the capture length below would wrap around.
    if (specifier.size() < prefix.size() + suffix.size() || !specifier.starts_with(prefix) ||
        !specifier.ends_with(suffix)) {
      continue;
    }
    if (best_targets == nullptr || prefix.size() > best_prefix) {
      best_targets = &targets;
      best_prefix = prefix.size();
      best_capture = specifier.substr(prefix.size(), specifier.size() - prefix.size() - suffix.size());
    }
  }
  std::vector<std::string> out;
  if (best_targets == nullptr) return out;
  for (const std::string& target : *best_targets) {
    std::string substituted = target;
    if (const std::size_t star = substituted.find('*'); star != std::string::npos) {
      substituted.replace(star, 1, best_capture);
    }
    out.push_back(lexically_normal(join_path(tsconfig.paths_base, substituted)));
  }
  return out;
}

}  // namespace talvek::semantic

/*
 * Reads tsconfig files for two purposes, each with its own walk over the extends chain. The
 * exclude walk stops at a file that sets exclude or, failing that, at the first extended one that
 * yields patterns, and the globs are then compiled. The paths walk goes through the extended files
 * before adding a file's own aliases, so nearer definitions replace inherited ones. Both walks
 * share the JSON helpers, the resolution of extends entries, a visited set handed down the
 * recursion and a depth limit. Failures leave out the file or entry concerned and are not passed
 * up.
 */
#include "config/tsconfig.hpp"

#include <utility>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/jsonc.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"

namespace talvek {

namespace {

constexpr std::string_view kExcludeTarget = "talvek::tsconfig";
constexpr std::string_view kPathsTarget = "talvek::semantic::resolve_options";

using simdjson::dom::element;
using simdjson::dom::object;


// A string becomes one entry and an array keeps its order. A value of another kind, null included,
// or one non-string item fails the whole file rather than just that entry.
TextResult<std::optional<TsconfigExtends>> read_extends(object root) {
  std::optional<element> value = json_find_last(root, "extends");
  if (!value) return std::optional<TsconfigExtends>();
  constexpr std::string_view kNeither = "`extends` matches neither a string nor a sequence of strings";
  TsconfigExtends out;
  std::string_view text;
  simdjson::dom::array items;
  if (value->get(text) == simdjson::SUCCESS) {
    out.entries.emplace_back(text);
  } else if (value->get(items) == simdjson::SUCCESS) {
    out.entries.reserve(items.size());
    for (element item : items) {
      if (item.get(text) != simdjson::SUCCESS) {
        return unexpected(fmt::format("{}: found {} in the sequence", kNeither, json_type_description(item)));
      }
      out.entries.emplace_back(text);
    }
  } else {
    return unexpected(fmt::format("{}: found {}", kNeither, json_type_description(*value)));
  }
  return std::optional<TsconfigExtends>(std::move(out));
}

// The stripped text as a document; its root object is read with json_root_object.
TextResult<JsonDocument> parse_document(std::string_view text) {
  TALVEK_TRY(std::string stripped, strip_json_comments(text));
  return JsonDocument::parse(stripped);
}

TextResult<TsconfigPaths> read_paths(object paths) {
  TsconfigPaths out;
  out.reserve(paths.size());
  for (simdjson::dom::key_value_pair member : paths) {
    TALVEK_TRY(std::vector<std::string> targets, json_as_string_array(member.value));
    // A later duplicate of an alias replaces the earlier one.
    out.insert_or_assign(std::string(member.key), std::move(targets));
  }
  return out;
}

// Nothing means there is no compilerOptions member; options without paths come back as a value
// whose paths is unset.
TextResult<std::optional<TsconfigCompilerOptions>> read_compiler_options(object root) {
  std::optional<element> value = json_find_last(root, "compilerOptions");
  if (!value) return std::optional<TsconfigCompilerOptions>();
  TALVEK_TRY(object options, json_as_object(*value));
  TsconfigCompilerOptions out;
  if (std::optional<element> paths = json_find_last(options, "paths")) {
    TALVEK_TRY(object paths_object, json_as_object(*paths));
    TALVEK_TRY(out.paths, read_paths(paths_object));
  }
  return std::optional<TsconfigCompilerOptions>(std::move(out));
}

// The visited-set key of a file: its canonical path, or the path itself when that cannot be had.
std::string visit_key(const std::string& path) {
  // Two spellings of one file, such as "a/../b.json" and "b.json", share a canonical path, so a
  // cycle is noticed. With the fallback they count as different files, and the depth limit ends
  // the recursion.
  Result<std::string> canonical = canonicalize(path);
  return canonical ? std::move(*canonical) : path;
}

// "The system's message" of a failed read: the operating-system text, or the reader's own.
std::string read_error_text(const AffectedError& error) {
  return error.kind() == ErrorKind::Io ? os_error_text(error.code()) : error.display();
}

}  // namespace

// Ignores compilerOptions, so a malformed one does not cost the file its exclude list.
TextResult<TsconfigFile> parse_tsconfig_file(std::string_view text) {
  TALVEK_TRY(JsonDocument document, parse_document(text));
  TALVEK_TRY(object root, json_root_object(document));
  TsconfigFile out;
  TALVEK_TRY(out.extends, read_extends(root));
  if (std::optional<element> exclude = json_find_last(root, "exclude")) {
    TALVEK_TRY(out.exclude, json_as_string_array(*exclude));
  }
  return out;
}

TextResult<TsconfigJson> parse_tsconfig_json(std::string_view text) {
  TALVEK_TRY(JsonDocument document, parse_document(text));
  TALVEK_TRY(object root, json_root_object(document));
  TsconfigJson out;
  TALVEK_TRY(out.extends, read_extends(root));
  TALVEK_TRY(out.compiler_options, read_compiler_options(root));
  return out;
}

// Nullopt marks a bare specifier such as "@tsconfig/node18", which names a package rather than a
// path. From "libs/a/tsconfig.json", "./base" gives "libs/a/base.json", while "./tsconfig.base"
// gives "libs/a/tsconfig.base" because its name already holds a dot. Whether the result exists is
// not checked here.
std::optional<std::string> resolve_tsconfig_extends(std::string_view tsconfig_path, std::string_view entry) {
  if (entry.empty() || (entry.front() != '.' && entry.front() != '/')) return std::nullopt;
  const std::optional<std::string_view> parent = parent_path(tsconfig_path);
  const std::string_view dir = parent && !parent->empty() ? *parent : std::string_view(".");
  // Leading "./" steps name the directory itself; dropping them keeps logged paths readable.
  std::string_view rest = entry;
  // Slashes after a "./" go too: ".//base" would otherwise leave "/base", an absolute path.
  while (rest.starts_with("./")) {
    rest.remove_prefix(2);
    while (rest.starts_with('/')) rest.remove_prefix(1);
  }
  std::string joined = join_path(dir, rest);
  // The file name ends where file_name says (a trailing '/' or "." component is not part of it).
  // It has an extension when it holds a dot after its first character: ".hidden" has none.
  const std::string_view name = file_name(joined);
  if (name.empty()) return joined;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) return joined;
  // The name is a view into joined, so its end gives the length to keep: "libs/base/" becomes
  // "libs/base". This has to come before the append, which may reallocate and leave the view
  // dangling.
  joined.resize(static_cast<std::size_t>(name.data() + name.size() - joined.data()));
  joined += ".json";
  return joined;
}

std::optional<TsconfigFile> read_tsconfig_file(const std::string& path) {
  Result<std::string> text = read_file(path);
  // A missing or unreadable file is passed over without a record, while a parse failure is logged.
  if (!text) return std::nullopt;
  TextResult<TsconfigFile> parsed = parse_tsconfig_file(*text);
  if (!parsed) {
    log::warn(kExcludeTarget, "Failed to parse tsconfig at {}: {}", path, parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

// A failed read is cached like a successful one, so a key is not read from disk again. The stored
// parse error is logged anew on later calls, with the path given in that call.
const std::optional<TsconfigFile>& TsconfigFileCache::read(const std::string& key, const std::string& path) {
  auto [it, added] = files_.try_emplace(key);
  Read& read = it->second;
  if (added) {
    if (Result<std::string> text = read_file(path)) {
      TextResult<TsconfigFile> parsed = parse_tsconfig_file(*text);
      if (parsed) {
        read.file = std::move(*parsed);
      } else {
        read.parse_error = fmt::format("{}", parsed.error());
      }
    }
  }
  if (read.parse_error) log::warn(kExcludeTarget, "Failed to parse tsconfig at {}: {}", path, *read.parse_error);
  return read.file;
}

std::vector<std::string> collect_exclude_patterns(const std::string& path, std::unordered_set<std::string>& visited,
                                                  std::size_t depth, TsconfigFileCache* cache) {
  if (depth >= kExtendsDepthLimit) return {};
  std::string key = visit_key(path);
  // A revisited file has nothing to add: had it yielded patterns, the walk would have ended with
  // them.
  if (!visited.insert(key).second) return {};
  std::optional<TsconfigFile> uncached;
  if (cache == nullptr) uncached = read_tsconfig_file(path);
  const std::optional<TsconfigFile>& file = cache != nullptr ? cache->read(key, path) : uncached;
  if (!file) return {};
  // An exclude that is present but empty also ends the search here, so this file inherits nothing.
  if (file->exclude) return *file->exclude;
  if (!file->extends) return {};
  // With a cache, the loop holds a reference into it while the recursion adds entries, so the
  // cache's container must not move its elements on insertion.
  for (const std::string& entry : file->extends->entries) {
    const std::optional<std::string> next = resolve_tsconfig_extends(path, entry);
    if (!next) continue;
    std::vector<std::string> inherited = collect_exclude_patterns(*next, visited, depth + 1, cache);
    if (!inherited.empty()) return inherited;
  }
  return {};
}

std::optional<TsconfigExcludes> load_tsconfig_excludes(const std::string& tsconfig_path,
                                                       const std::string& workspace_root,
                                                       TsconfigFileCache* cache) {
  const std::optional<std::string_view> dir = parent_path(tsconfig_path);
  if (!dir) return std::nullopt;
  std::unordered_set<std::string> visited;
  const std::vector<std::string> texts = collect_exclude_patterns(tsconfig_path, visited, 0, cache);
  if (texts.empty()) return std::nullopt;
  TsconfigExcludes out;
  out.patterns.reserve(texts.size());
  for (const std::string& text : texts) {
    TextResult<Glob> glob = Glob::compile(text, kDefaultGlobOptions);
    if (!glob) {
      log::warn(kExcludeTarget, "Invalid exclude pattern '{}' in {}: {}", text, tsconfig_path, glob.error());
      continue;
    }
    out.patterns.push_back(std::move(*glob));
  }
  // An invalid glob costs just itself, but if none is left the result is the same as for no
  // exclude at all.
  if (out.patterns.empty()) return std::nullopt;
  // "/ws/libs/a" in the workspace "/ws" gives "libs/a"; a directory outside the workspace keeps
  // its path as given.
  std::optional<std::string> relative = strip_path_prefix(*dir, workspace_root);
  out.base_dir = relative ? std::move(*relative) : std::string(*dir);
  return out;
}

std::optional<TsconfigJson> read_tsconfig_json(const std::string& path) {
  Result<std::string> text = read_file(path);
  if (!text) {
    log::warn(kPathsTarget, "Failed to read {}: {}", path, read_error_text(text.error()));
    return std::nullopt;
  }
  TextResult<TsconfigJson> parsed = parse_tsconfig_json(*text);
  if (!parsed) {
    log::warn(kPathsTarget, "Failed to parse {}: {}", path, parsed.error());
    return std::nullopt;
  }
  return std::move(*parsed);
}

void collect_tsconfig_paths(const std::string& path, std::unordered_set<std::string>& visited, std::size_t depth,
                            TsconfigPaths& paths) {
  if (depth >= kExtendsDepthLimit) {
    log::warn(kPathsTarget, "tsconfig extends chain exceeded {} levels at {} — possible cycle with non-canonical paths",
              kExtendsDepthLimit, path);
    return;
  }
  if (!visited.insert(visit_key(path)).second) {
    log::warn(kPathsTarget, "Circular extends detected at {}", path);
    return;
  }
  std::optional<TsconfigJson> config = read_tsconfig_json(path);
  if (!config) return;
  // Extended files go first so that this file's own aliases, written below, replace theirs.
  if (config->extends) {
    for (const std::string& entry : config->extends->entries) {
      if (const std::optional<std::string> next = resolve_tsconfig_extends(path, entry)) {
        collect_tsconfig_paths(*next, visited, depth + 1, paths);
      } else {
        log::warn(kPathsTarget, "Skipping bare package extends specifier '{}' — only relative paths are supported",
                  entry);
      }
    }
  }
  if (config->compiler_options && config->compiler_options->paths) {
    // A redefined alias takes the new target list whole: inherited "@a": ["x"] and own "@a": ["y"]
    // end as ["y"].
    for (auto& [alias, targets] : *config->compiler_options->paths) paths.insert_or_assign(alias, std::move(targets));
  }
}

}  // namespace talvek

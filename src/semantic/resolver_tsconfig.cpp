#include "semantic/resolver_tsconfig.hpp"

#include <unordered_set>

#include "config/tsconfig.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/jsonc.hpp"
#include "support/paths.hpp"

namespace talvek::semantic {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

// The values one file of the chain contributes (its own merged with what it extends).
struct ChainValues {
  std::optional<std::vector<std::pair<std::string, std::vector<std::string>>>> paths;
  std::optional<std::string> paths_dir;  // the directory of the file that declares `paths`
  std::optional<std::string> base_url;
};


std::string directory_of(std::string_view path) {
  const std::optional<std::string_view> parent = parent_path(path);
  return parent && !parent->empty() ? std::string(*parent) : std::string(".");
}

ChainValues load_chain(const std::string& path, std::unordered_set<std::string>& visited, std::size_t depth) {
  ChainValues out;
  if (depth >= kExtendsDepthLimit) return out;
  Result<std::string> canonical = canonicalize(path);
  if (!visited.insert(canonical ? *canonical : path).second) return out;
  Result<std::string> text = read_file(path);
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
    for (std::string_view entry : entries) {
      const std::optional<std::string> next = resolve_tsconfig_extends(path, entry);
      if (!next) continue;
      ChainValues inherited = load_chain(*next, visited, depth + 1);
      if (inherited.paths) {
        out.paths = std::move(inherited.paths);
        out.paths_dir = std::move(inherited.paths_dir);
      }
      if (inherited.base_url) out.base_url = std::move(inherited.base_url);
    }
  }

  const std::optional<element> options_value = json_find_last(*root, "compilerOptions");
  object options;
  if (!options_value || options_value->get(options) != simdjson::SUCCESS) return out;
  const std::string dir = directory_of(path);
  if (std::optional<element> base_url = json_find_last(options, "baseUrl")) {
    std::string_view text_value;
    if (base_url->get(text_value) == simdjson::SUCCESS) out.base_url = lexically_normal(join_path(dir, text_value));
  }
  if (std::optional<element> paths = json_find_last(options, "paths")) {
    object paths_object;
    if (paths->get(paths_object) == simdjson::SUCCESS) {
      std::vector<std::pair<std::string, std::vector<std::string>>> own;
      for (simdjson::dom::key_value_pair member : paths_object) {
        TextResult<std::vector<std::string>> targets = json_as_string_array(member.value);
        if (!targets) continue;
        std::erase_if(own, [&](const auto& pair) { return pair.first == member.key; });
        own.emplace_back(std::string(member.key), std::move(*targets));
      }
      out.paths = std::move(own);
      out.paths_dir = dir;
    }
  }
  return out;
}

}  // namespace

ResolverTsconfig load_resolver_tsconfig(const std::string& path) {
  std::unordered_set<std::string> visited;
  ChainValues chain = load_chain(path, visited, 0);
  ResolverTsconfig out;
  if (chain.paths) out.paths = std::move(*chain.paths);
  out.base_url = std::move(chain.base_url);
  out.paths_base = out.base_url ? *out.base_url : chain.paths_dir.value_or(directory_of(path));
  return out;
}

std::vector<std::string> match_tsconfig_paths(const ResolverTsconfig& tsconfig, std::string_view specifier) {
  const std::vector<std::string>* best_targets = nullptr;
  std::string_view best_capture;
  std::size_t best_prefix = 0;
  for (const auto& [pattern, targets] : tsconfig.paths) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) {
      if (pattern == specifier) {
        best_targets = &targets;
        best_capture = {};
        break;
      }
      continue;
    }
    if (pattern.find('*', star + 1) != std::string::npos) continue;
    const std::string_view prefix = std::string_view(pattern).substr(0, star);
    const std::string_view suffix = std::string_view(pattern).substr(star + 1);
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

#include "config/named_inputs.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "workspace/turbo.hpp"

namespace talvek {

namespace {

constexpr std::string_view kProjectRootNegation = "!{projectRoot}/";
constexpr std::string_view kWorkspaceRootNegation = "!{workspaceRoot}/";
constexpr std::string_view kWorkspaceRootPrefix = "{workspaceRoot}/";

// namedInputs of nx.json: name → its entries (a name given twice keeps its last value). The
// elements point into `document`.
struct NamedInputs {
  JsonDocument document;
  std::unordered_map<std::string_view, simdjson::dom::array> inputs;
};

// nullopt for everything that is not a readable nx.json with one "namedInputs" object whose every
// value is an array (a null namedInputs counts as absent).
std::optional<NamedInputs> read_named_inputs(const std::string& root) {
  Result<std::string> text = read_file(join_path(root, "nx.json"));
  if (!text) return std::nullopt;
  TextResult<JsonDocument> document = JsonDocument::parse(*text);
  if (!document) return std::nullopt;
  TextResult<simdjson::dom::object> object = json_root_object(*document);
  if (!object) return std::nullopt;

  std::optional<simdjson::dom::element> value;
  for (const simdjson::dom::key_value_pair member : *object) {
    if (member.key != "namedInputs") continue;
    if (value) return std::nullopt;  // given twice
    value = member.value;
  }
  if (!value || value->is_null()) return std::nullopt;
  TextResult<simdjson::dom::object> inputs = json_as_object(*value);
  if (!inputs) return std::nullopt;

  NamedInputs out{std::move(*document), {}};
  for (const simdjson::dom::key_value_pair member : *inputs) {
    TextResult<simdjson::dom::array> entries = json_as_array(member.value);
    if (!entries) return std::nullopt;
    out.inputs.insert_or_assign(member.key, *entries);
  }
  return out;
}

struct OriginPattern {
  std::string origin;
  std::string pattern;
};

// Depth-first expansion of "default": a reference to another named input is expanded in place,
// its patterns carrying its name as their origin. `visited` is shared by the whole expansion, so
// every named input is expanded at most once and cycles end there. The chain of references is
// kept on an explicit stack: nx.json is outside input, and its depth must not be the call stack's.
void expand_named_inputs(const NamedInputs& named, std::string_view start, std::vector<OriginPattern>& out) {
  struct Frame {
    std::string_view name;  // also the origin of its patterns
    simdjson::dom::array::iterator next;
    simdjson::dom::array::iterator end;
  };
  std::unordered_set<std::string> visited;
  std::vector<Frame> stack;
  const auto enter = [&](std::string_view name) {
    if (!visited.emplace(name).second) {
      log::debug(kNamedInputsLogTarget, "Circular reference detected in namedInputs: {}", name);
      return;
    }
    const auto found = named.inputs.find(name);
    if (found == named.inputs.end()) {
      log::debug(kNamedInputsLogTarget, "Named input '{}' not found in nx.json", name);
      return;
    }
    stack.push_back({name, found->second.begin(), found->second.end()});
  };
  enter(start);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.end) {
      stack.pop_back();
      continue;
    }
    const simdjson::dom::element entry = *frame.next;
    ++frame.next;
    const std::string_view name = frame.name;  // `frame` does not outlive a push
    if (entry.is_object()) {
      log::debug(kNamedInputsLogTarget, "Skipping object entry in namedInput '{}'", name);
    } else if (entry.is_string()) {
      const std::string_view text = entry.get_string().value_unsafe();
      if (text.starts_with('{') || text.starts_with('!')) {
        out.push_back({std::string(name), std::string(text)});
      } else {
        enter(text);  // a reference to another named input
      }
    } else {
      log::debug(kNamedInputsLogTarget, "Skipping unexpected entry type in namedInput '{}'", name);
    }
  }
}

// Sorts one expanded pattern into the global or the negation list, or drops it with its record.
void classify_pattern(OriginPattern pair, GlobalPatterns& out) {
  const std::string_view pattern = pair.pattern;
  if (pattern.starts_with(kProjectRootNegation)) {
    const std::string_view rest = pattern.substr(kProjectRootNegation.size());
    TextResult<Glob> glob = Glob::compile(rest, kDefaultGlobOptions);
    if (!glob) {
      log::warn(kNamedInputsLogTarget, "Invalid negation glob pattern '{}': {}", rest, glob.error());
      return;
    }
    log::debug(kNamedInputsLogTarget, "Negation pattern (project-root): !{}", rest);
    out.negation_patterns.push_back({std::string(rest), std::move(*glob)});
  } else if (pattern.starts_with(kWorkspaceRootNegation)) {
    log::debug(kNamedInputsLogTarget, "Negation pattern (workspace-root): !{} — skipping (not yet supported)",
               pattern.substr(kWorkspaceRootNegation.size()));
  } else if (pattern.starts_with(kWorkspaceRootPrefix)) {
    const std::string rest(pattern.substr(kWorkspaceRootPrefix.size()));
    TextResult<std::optional<GlobalPattern>> compiled =
        compile_global_pattern(pair.origin, std::move(pair.pattern), rest);
    if (!compiled) {
      log::warn(kNamedInputsLogTarget, "Invalid glob pattern '{}': {}", rest, compiled.error());
    } else if (!*compiled) {
      log::warn(kNamedInputsLogTarget, "Skipping empty global pattern '{}{}'", kWorkspaceRootPrefix, rest);
    } else {
      log::debug(kNamedInputsLogTarget, "Global pattern from '{}': {}", pair.origin, rest);
      out.global_patterns.push_back(std::move(**compiled));
    }
  }
  // Other "!" patterns and project-relative ones ("{projectRoot}/...") say nothing workspace-wide.
}

bool pattern_matches(const GlobalPattern& pattern, std::string_view path) {
  return (pattern.directory_glob && pattern.directory_glob->matches(path)) || pattern.primary.matches(path);
}

// `path` relative to `root` when the root's components lead it. "." components do not count, so
// a root "./x" contains the paths under "x", and "." every path.
std::optional<std::string> path_inside_root(std::string_view path, std::string_view root) {
  return strip_path_prefix(path, root);
}

// The first negation that excludes `path` through one of the projects containing it.
const NegationPattern* excluding_negation(const std::vector<NegationPattern>& negations, std::string_view path,
                                          const std::vector<Project>& projects) {
  if (!is_valid_utf8(path)) return nullptr;
  for (const Project& project : projects) {
    const std::optional<std::string> relative = path_inside_root(path, project.root);
    if (!relative) continue;
    for (const NegationPattern& negation : negations) {
      if (negation.glob.matches(*relative)) return &negation;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<GlobalPatterns> resolve_named_inputs(const std::string& root) {
  std::optional<NamedInputs> named = read_named_inputs(root);
  if (!named) return std::nullopt;
  if (named->inputs.empty()) {
    log::debug(kNamedInputsLogTarget, "No namedInputs found in nx.json");
    return std::nullopt;
  }
  log::debug(kNamedInputsLogTarget, "Found {} named inputs in nx.json", named->inputs.size());

  std::vector<OriginPattern> pairs;
  expand_named_inputs(*named, "default", pairs);
  if (pairs.empty()) {
    log::debug(kNamedInputsLogTarget, "No patterns resolved from namedInputs.default");
    return std::nullopt;
  }

  GlobalPatterns out;
  for (OriginPattern& pair : pairs) classify_pattern(std::move(pair), out);
  if (out.global_patterns.empty() && out.negation_patterns.empty()) {
    log::debug(kNamedInputsLogTarget, "No actionable patterns resolved from namedInputs");
    return std::nullopt;
  }
  log::debug(kNamedInputsLogTarget, "Resolved {} global patterns, {} negation patterns", out.global_patterns.size(),
             out.negation_patterns.size());
  return out;
}

std::optional<GlobalPatterns> resolve_global_dependencies(const std::string& root) {
  std::optional<std::vector<std::string>> entries = read_turbo_global_dependencies(root);
  if (!entries) return std::nullopt;
  if (entries->empty()) {
    log::debug(kNamedInputsLogTarget, "No globalDependencies found in turbo config");
    return std::nullopt;
  }

  GlobalPatterns out;
  for (const std::string& entry : *entries) {
    if (entry.starts_with('/') || entry == ".." || entry.starts_with("../")) {
      log::warn(kNamedInputsLogTarget, "Skipping globalDependency '{}': not relative to the workspace root", entry);
      continue;
    }
    if (entry.starts_with('!')) {
      log::warn(kNamedInputsLogTarget, "Skipping negated globalDependency '!{}' (not supported)",
                std::string_view(entry).substr(1));
      continue;
    }
    std::string_view relative = entry;
    if (relative.starts_with("./")) relative.remove_prefix(2);
    TextResult<std::optional<GlobalPattern>> compiled = compile_global_pattern("globalDependencies", entry, relative);
    if (!compiled) {
      log::warn(kNamedInputsLogTarget, "Invalid glob pattern '{}': {}", entry, compiled.error());
    } else if (!*compiled) {
      log::warn(kNamedInputsLogTarget, "Skipping empty globalDependency '{}'", entry);
    } else {
      log::debug(kNamedInputsLogTarget, "Global pattern from globalDependencies: {}", entry);
      out.global_patterns.push_back(std::move(**compiled));
    }
  }
  if (out.global_patterns.empty()) {
    log::debug(kNamedInputsLogTarget, "No actionable patterns resolved from globalDependencies");
    return std::nullopt;
  }
  log::debug(kNamedInputsLogTarget, "Resolved {} global patterns from globalDependencies",
             out.global_patterns.size());
  return out;
}

TextResult<std::optional<GlobalPattern>> compile_global_pattern(std::string origin, std::string pattern_text,
                                                                std::string_view relative) {
  // `relative` may point into the caller's copy of `pattern_text`: both globs are built before
  // anything is moved.
  if (relative.find_first_of("!*?[]{}") != std::string_view::npos) {
    TALVEK_TRY(Glob primary, Glob::compile(relative, kDefaultGlobOptions));
    return GlobalPattern{std::move(origin), std::move(pattern_text), std::move(primary), std::nullopt};
  }
  while (relative.ends_with('/')) relative.remove_suffix(1);
  if (relative.empty()) return std::optional<GlobalPattern>{};
  TALVEK_TRY(Glob primary, Glob::compile(relative, kDefaultGlobOptions));
  TALVEK_TRY(Glob directory, Glob::compile(fmt::format("{}/**", relative), kDefaultGlobOptions));
  return GlobalPattern{std::move(origin), std::move(pattern_text), std::move(primary), std::move(directory)};
}

std::vector<GlobalTrigger> find_global_triggers(const GlobalPatterns& patterns,
                                                const std::vector<ChangedFile>& files) {
  std::vector<GlobalTrigger> triggers;
  for (const ChangedFile& file : files) {
    if (!is_valid_utf8(file.path)) continue;
    for (const GlobalPattern& pattern : patterns.global_patterns) {
      if (!pattern_matches(pattern, file.path)) continue;
      log::debug(kNamedInputsLogTarget, "File '{}' matches global pattern '{}' from namedInput '{}'", file.path,
                 pattern.pattern_text, pattern.origin);
      log::debug(kNamedInputsLogTarget, "Global invalidation triggered by {} (namedInput: {})", file.path,
                 pattern.origin);
      triggers.push_back({file.path, pattern.origin, pattern.pattern_text});
      break;
    }
  }
  return triggers;
}

std::vector<ChangedFile> filter_by_negations(const std::vector<NegationPattern>& negations,
                                             std::vector<ChangedFile> files,
                                             const std::vector<Project>& projects) {
  if (negations.empty() || projects.empty()) return files;
  const std::size_t before = files.size();
  std::erase_if(files, [&](const ChangedFile& file) {
    const NegationPattern* negation = excluding_negation(negations, file.path, projects);
    if (negation == nullptr) return false;
    log::debug(kNamedInputsLogTarget, "File '{}' excluded by negation pattern '!{{projectRoot}}/{}'", file.path,
               negation->text);
    return true;
  });
  if (files.size() != before) {
    log::debug(kNamedInputsLogTarget, "Filtered {} files by namedInputs negation patterns ({} → {})",
               before - files.size(), before, files.size());
  }
  return files;
}

}  // namespace talvek

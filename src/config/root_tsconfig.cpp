/*
 * Decides whether a changed root tsconfig can be reduced to a list of changed path aliases, and
 * then searches files outside the semantic index for uses of them. The base and head texts are
 * stripped of comments, parsed and split into paths, other compiler options and the rest; a
 * difference in the last two gives nullopt, while differing alias keys become matchers. An empty
 * list is another answer: the change can be narrowed and touches no alias. The search returns
 * indices into the matcher list it was given, so the caller must keep that list's order.
 */
#include "config/root_tsconfig.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "git/changes.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/jsonc.hpp"
#include "support/log.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"
#include "support/walker.hpp"

namespace talvek {

namespace {

namespace dom = simdjson::dom;

constexpr std::string_view kRootTsconfigOrigin = "rootTsConfig";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::uint64_t kMaxSearchedFileSize = 2097152;

// An object's members by key; where a key occurs twice, the last occurrence counts.
using Members = std::map<std::string_view, dom::element>;

Members members_of(dom::object object) {
  Members members;
  for (const dom::key_value_pair field : object) members.insert_or_assign(field.key, field.value);
  return members;
}

bool json_equal(dom::element a, dom::element b);

bool members_equal(const Members& a, const Members& b) {
  // With equal sizes both iterators end together, and since both maps are sorted by key, the first
  // position where the keys differ proves a missing member. Key order in the source text therefore
  // plays no part.
  if (a.size() != b.size()) return false;
  for (auto left = a.begin(), right = b.begin(); left != a.end(); ++left, ++right) {
    if (left->first != right->first || !json_equal(left->second, right->second)) return false;
  }
  return true;
}

// Equality of JSON values: objects as key → value maps, arrays element by element, integers as
// integers (signed and unsigned compared by value), floating-point numbers as doubles. An integer
// never equals a floating-point number, so 1 and 1.0 differ.
bool json_equal(dom::element a, dom::element b) {
  const dom::element_type type_a = a.type();
  const dom::element_type type_b = b.type();
  const auto is_integer = [](dom::element_type type) {
    return type == dom::element_type::INT64 || type == dom::element_type::UINT64;
  };
  if (is_integer(type_a) && is_integer(type_b)) {
    if (type_a == type_b) {
      return type_a == dom::element_type::INT64 ? a.get_int64().value_unsafe() == b.get_int64().value_unsafe()
                                                : a.get_uint64().value_unsafe() == b.get_uint64().value_unsafe();
    }
    // simdjson gives UINT64 only to values above INT64_MAX, but compare by value all the same.
    const dom::element signed_side = type_a == dom::element_type::INT64 ? a : b;
    const dom::element unsigned_side = type_a == dom::element_type::INT64 ? b : a;
    const std::int64_t s = signed_side.get_int64().value_unsafe();
    // A negative value must be turned away before the cast: -1 would become 18446744073709551615
    // and equal that unsigned number.
    return s >= 0 && static_cast<std::uint64_t>(s) == unsigned_side.get_uint64().value_unsafe();
  }
  // Past this point both sides have the same type, so the unchecked value_unsafe reads below
  // cannot hit a type error.
  if (type_a != type_b) return false;
  switch (type_a) {
    case dom::element_type::ARRAY: {
      const dom::array left = a.get_array().value_unsafe();
      const dom::array right = b.get_array().value_unsafe();
      auto l = left.begin(), r = right.begin();
      for (; l != left.end() && r != right.end(); ++l, ++r) {
        if (!json_equal(*l, *r)) return false;
      }
      return l == left.end() && r == right.end();
    }
    case dom::element_type::OBJECT:
      return members_equal(members_of(a.get_object().value_unsafe()), members_of(b.get_object().value_unsafe()));
    case dom::element_type::DOUBLE:
      return a.get_double().value_unsafe() == b.get_double().value_unsafe();
    case dom::element_type::STRING:
      return a.get_string().value_unsafe() == b.get_string().value_unsafe();
    case dom::element_type::BOOL:
      return a.get_bool().value_unsafe() == b.get_bool().value_unsafe();
    case dom::element_type::NULL_VALUE:
      return true;
    default:
      return false;
  }
}

// A root tsconfig with compilerOptions.paths set aside. The members point into the document.
struct SplitTsconfig {
  Members rest;                           // the root without "compilerOptions"
  std::optional<Members> compiler_options;  // without "paths"; none when absent or left empty
  std::optional<Members> paths;
};

// Drops leading byte order marks, so a side saved with one and a side saved without one still
// compare equal. A failure of the comment stripper or the parser gives nullopt, and with it no
// narrowing.
std::optional<JsonDocument> parse_tsconfig_text(std::string_view text) {
  while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  TextResult<std::string> stripped = strip_json_comments(text);
  if (!stripped) return std::nullopt;
  TextResult<JsonDocument> document = JsonDocument::parse(*stripped);
  if (!document) return std::nullopt;
  return std::move(*document);
}

// Sorts the root's members into three parts. {"extends": "./a.json", "compilerOptions": {"strict":
// true, "paths": {"@app/x": ["x.ts"]}}} gives rest {extends}, compiler_options {strict} and paths
// {@app/x}. A root, compilerOptions or paths that is not an object, null included, gives nullopt.
// The document must outlive the result.
std::optional<SplitTsconfig> split_tsconfig(const JsonDocument& document) {
  dom::object root;
  if (document.root().get_object().get(root) != simdjson::SUCCESS) return std::nullopt;
  SplitTsconfig split{members_of(root), std::nullopt, std::nullopt};
  const auto options_member = split.rest.find("compilerOptions");
  if (options_member == split.rest.end()) return split;
  dom::object options;
  if (options_member->second.get_object().get(options) != simdjson::SUCCESS) return std::nullopt;
  split.rest.erase(options_member);
  Members options_members = members_of(options);
  if (const auto paths_member = options_members.find("paths"); paths_member != options_members.end()) {
    dom::object paths;
    if (paths_member->second.get_object().get(paths) != simdjson::SUCCESS) return std::nullopt;
    split.paths = members_of(paths);
    options_members.erase(paths_member);
  }
  // Options that held nothing but paths count as absent, so adding a compilerOptions object just
  // for paths is still a change to paths alone.
  if (!options_members.empty()) split.compiler_options = std::move(options_members);
  return split;
}

bool same_compiler_options(const std::optional<Members>& a, const std::optional<Members>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a.has_value() || members_equal(*a, *b);
}

// The keys of either side whose value is missing on the other side or differs, in byte order.
std::vector<std::string> changed_keys(const Members& base, const Members& head) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : base) {
    const auto other = head.find(key);
    if (other == head.end() || !json_equal(value, other->second)) keys.emplace_back(key);
  }
  for (const auto& [key, value] : head) {
    if (!base.contains(key)) keys.emplace_back(key);
  }
  // Added keys were appended after the base's keys, so the list is not in order yet: base {b} and
  // head {a} leave b, a.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// Gives the file's text at a revision. A git failure and a file absent at that revision both end
// as nullopt, so a commit that adds or removes the root tsconfig is not narrowed.
std::optional<std::string> read_root_tsconfig_at(const std::string& root, std::string_view revision) {
  Result<std::optional<std::string>> text = show_file_at_revision(root, revision, kRootTsconfigFileName);
  if (!text) {
    log::debug(kPathAliasesLogTarget, "Could not read {} at {} ({}); not narrowing", kRootTsconfigFileName, revision,
               text.error().display());
    return std::nullopt;
  }
  if (!text->has_value()) {
    log::debug(kPathAliasesLogTarget, "{} is missing at {}; not narrowing", kRootTsconfigFileName, revision);
    return std::nullopt;
  }
  return std::move(**text);
}

// Null stands for a pattern RE2 rejects, and callers test for it. RE2's own error logging is off,
// so a rejected pattern prints nothing.
std::shared_ptr<const re2::RE2> compile(const std::string& pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_shared<const re2::RE2>(pattern, options);
  if (!regex->ok()) return nullptr;
  return regex;
}

}  // namespace

std::vector<GlobalTrigger> root_tsconfig_triggers(const std::vector<ChangedFile>& changed,
                                                  const std::vector<GlobalTrigger>& global) {
  const bool changed_root_tsconfig = std::ranges::any_of(
      changed, [](const ChangedFile& file) { return file.path == kRootTsconfigFileName; });
  const bool already_triggered = std::ranges::any_of(
      global, [](const GlobalTrigger& trigger) { return trigger.path == kRootTsconfigFileName; });
  if (!changed_root_tsconfig || already_triggered) return {};
  return {GlobalTrigger{std::string(kRootTsconfigFileName), std::string(kRootTsconfigOrigin),
                        fmt::format("{{workspaceRoot}}/{}", kRootTsconfigFileName)}};
}

std::optional<std::vector<AliasMatcher>> narrow_root_tsconfig(const std::string& root, std::string_view base_commit,
                                                              const std::optional<std::string>& head) {
  std::optional<std::string> base_text = read_root_tsconfig_at(root, base_commit);
  if (!base_text) return std::nullopt;
  std::string head_text;
  if (head) {
    std::optional<std::string> text = read_root_tsconfig_at(root, *head);
    if (!text) return std::nullopt;
    head_text = std::move(*text);
  } else {
    Result<std::string> bytes = read_file(join_path(root, kRootTsconfigFileName));
    if (!bytes) {
      log::debug(kPathAliasesLogTarget, "Could not read {} ({}); not narrowing", kRootTsconfigFileName,
                 bytes.error().display());
      return std::nullopt;
    }
    // The same decoding as the text git shows for a revision.
    head_text = to_utf8_lossy(*bytes);
  }
  std::optional<std::vector<AliasMatcher>> matchers = changed_path_aliases(*base_text, head_text);
  if (!matchers) {
    log::debug(kPathAliasesLogTarget, "{} changed more than compilerOptions.paths; not narrowing",
               kRootTsconfigFileName);
  }
  return matchers;
}

std::optional<std::vector<AliasMatcher>> changed_path_aliases(std::string_view base_text, std::string_view head_text) {
  const std::optional<JsonDocument> base_document = parse_tsconfig_text(base_text);
  if (!base_document) return std::nullopt;
  const std::optional<JsonDocument> head_document = parse_tsconfig_text(head_text);
  if (!head_document) return std::nullopt;
  const std::optional<SplitTsconfig> base = split_tsconfig(*base_document);
  if (!base) return std::nullopt;
  const std::optional<SplitTsconfig> head = split_tsconfig(*head_document);
  if (!head) return std::nullopt;

  // A difference outside paths can affect files that use no alias, so it rules out narrowing.
  if (!members_equal(base->rest, head->rest) || !same_compiler_options(base->compiler_options, head->compiler_options)) {
    return std::nullopt;
  }
  // Through "extends", a side without paths inherits them, so adding or removing the whole
  // object changes more than the keys it lists.
  if (base->rest.contains("extends") && base->paths.has_value() != head->paths.has_value()) return std::nullopt;

  const Members none;
  std::vector<AliasMatcher> matchers;
  // A missing paths object counts as empty, so where no extends is involved, adding one with two
  // aliases reports both keys.
  for (const std::string& key : changed_keys(base->paths.value_or(none), head->paths.value_or(none))) {
    std::optional<AliasMatcher> matcher = make_alias_matcher(key);
    // One key without a matcher gives up on the whole list, since leaving it out would hide the
    // files that use that alias.
    if (!matcher) return std::nullopt;
    matchers.push_back(std::move(*matcher));
  }
  return matchers;
}

std::optional<AliasMatcher> make_alias_matcher(std::string_view key) {
  if (key.empty()) return std::nullopt;
  AliasMatcher matcher;
  matcher.key = std::string(key);
  std::string pattern;
  if (key.ends_with("/*")) {
    matcher.needle = fmt::format("{}/", key.substr(0, key.size() - 2));
    if (matcher.needle.find('*') != std::string::npos) return std::nullopt;
    matcher.wildcard = true;
    // QuoteMeta makes characters such as "." in the alias stand for themselves. The excluded
    // quotes and newline keep a match within one quoted piece of one line.
    pattern = fmt::format(R"(['`\x22]{}[^'`\x22\n]+['`\x22])", re2::RE2::QuoteMeta(matcher.needle));
  } else {
    if (key.find('*') != std::string_view::npos) return std::nullopt;
    matcher.needle = matcher.key;
    pattern = fmt::format(R"(['`\x22]{}['`\x22])", re2::RE2::QuoteMeta(matcher.needle));
  }
  matcher.matcher = compile(pattern);
  if (!matcher.matcher) return std::nullopt;
  return matcher;
}

bool matches_alias(const AliasMatcher& matcher, std::string_view text) {
  // The substring test is the cheap one and loses nothing, because the regex contains the needle
  // literally. A matcher without a compiled regex matches no text.
  if (!matcher.matcher || text.find(matcher.needle) == std::string_view::npos) return false;
  return re2::RE2::PartialMatch(text, *matcher.matcher);
}

// Walks the project roots and tests a file in rising order of cost: name, index and duplicate
// check, size, a combined needle search on the raw bytes, then the separate matchers on decoded
// text. Files that cannot be read are passed over silently.
std::vector<AliasReference> find_alias_references(const std::string& root, const std::vector<Project>& projects,
                                                  const std::vector<AliasMatcher>& matchers,
                                                  const std::function<bool(std::string_view)>& in_index) {
  std::vector<AliasReference> references;
  // Besides saving the walk, this keeps the combined pattern below from being empty, which would
  // match every file.
  if (matchers.empty()) return references;

  std::string alternatives;
  for (const AliasMatcher& matcher : matchers) {
    if (!alternatives.empty()) alternatives += '|';
    alternatives += re2::RE2::QuoteMeta(matcher.needle);
  }
  const std::shared_ptr<const re2::RE2> prefilter = compile(alternatives);
  if (!prefilter) return references;

  // Project roots can nest, as "." and "libs/a" do, so one file may come up in several walks.
  std::unordered_set<std::string> seen;
  for (const Project& project : projects) {
    WalkOptions options;
    options.root = join_path(root, project.root);
    options.require_git = false;
    // Keeps the walker out of dependency directories altogether (".git" it never enters).
    if (!options.overrides.add("!node_modules")) continue;
    const Walker walker(std::move(options));
    walker.walk(
        [&](const WalkEntry& entry) {
          if (entry.kind != EntryKind::File) return;
          const std::string_view name = file_name(entry.relative);
          if (name == "node_modules" || name == ".git") return;
          std::string relative = strip_path_prefix(entry.path, root).value_or(std::string(entry.path));
          // The path is entered before the size and content checks, so a file they reject is not
          // examined again under another project.
          if (in_index(relative) || !seen.insert(relative).second) return;

          const std::string path(entry.path);
          struct stat status {};
          // A file of exactly 2097152 bytes is still searched, one of 2097153 is not. The read
          // below gets the same limit because the file can grow after this check.
          if (::stat(path.c_str(), &status) != 0 || static_cast<std::uint64_t>(status.st_size) > kMaxSearchedFileSize) {
            return;
          }
          Result<std::string> bytes = read_file_limited(path, kMaxSearchedFileSize);
          if (!bytes || !re2::RE2::PartialMatch(*bytes, *prefilter)) return;

          const std::string text = to_utf8_lossy(*bytes);
          AliasReference reference{std::move(relative), {}};
          for (std::size_t i = 0; i < matchers.size(); ++i) {
            if (matches_alias(matchers[i], text)) reference.matchers.push_back(i);
          }
          // The combined search also accepts a needle outside quotes, for example in a comment, so
          // a file can reach this point with no match.
          if (!reference.matchers.empty()) references.push_back(std::move(reference));
        },
        [](std::string_view) {});
  }
  return references;
}

}  // namespace talvek

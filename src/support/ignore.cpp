/*
 * Turns gitignore-style lines into an ordered rule list and decides whether a path is ignored,
 * re-included or untouched. Text is split into lines, each line is parsed into a pattern plus
 * flags, and the pattern is stored in the cheapest shape that can test it: string equality, suffix
 * comparison or a compiled glob. Matching reads that list from the newest rule back, so insertion
 * order is part of the meaning. The glob options fixed at construction drive both the choice of
 * shape and the compilation.
 */
#include "support/ignore.hpp"

#include <fmt/format.h>

namespace talvek {

namespace {

// Drops trailing blanks unless the last one is escaped with a backslash ("a\ " keeps "a\ ").
std::string_view trim_trailing_spaces(std::string_view s) {
  std::size_t end = s.size();
  std::size_t i = 0;
  std::size_t first_space = std::string_view::npos;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ') {
      if (first_space == std::string_view::npos) first_space = i;
      ++i;
      continue;
    }
    first_space = std::string_view::npos;
    // May step past the end after a lone trailing backslash; the loop condition covers that.
    i += (c == '\\') ? 2 : 1;
  }
  if (first_space != std::string_view::npos) end = first_space;
  return s.substr(0, end);
}

// Git reads three or more consecutive stars as two; the glob matcher only knows one and two.
std::string collapse_star_runs(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t stars = 0;  // unescaped stars just before `i`
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '*') {
      if (++stars <= 2) out += c;
      continue;
    }
    stars = 0;
    out += c;
    // Copies the escaped character unseen, so the star in `\***` doesn't count towards the run and
    // both later stars survive.
    if (c == '\\' && i + 1 < s.size()) out += s[++i];
  }
  return out;
}

// The text a pattern matches when it has no wildcard (escapes removed); nullopt otherwise.
std::optional<std::string> literal_of(std::string_view glob, const GlobOptions& options) {
  std::string out;
  out.reserve(glob.size());
  for (std::size_t i = 0; i < glob.size(); ++i) {
    const char c = glob[i];
    if (c == '\\') {
      if (i + 1 == glob.size()) return std::nullopt;  // dangling: let the glob matcher report it
      out += glob[++i];
    } else if (c == '*' || c == '?' || c == '[' || (options.alternates && c == '{')) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<IgnorePattern> parse_ignore_line(std::string_view line) {
  // Must precede the trimming, or the carriage return would shield the spaces before it.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty() || line.front() == '#') return std::nullopt;
  line = trim_trailing_spaces(line);
  IgnorePattern pattern;
  if (!line.empty() && line.front() == '!') {
    pattern.negated = true;
    line.remove_prefix(1);
  }
  // Removed before the search for '/', so `build/` stays unanchored while `/build/` and `a/build`
  // are anchored.
  if (!line.empty() && line.back() == '/') {
    pattern.dir_only = true;
    line.remove_suffix(1);
  }
  if (line.find('/') != std::string_view::npos) {
    pattern.anchored = true;
    if (line.front() == '/') line.remove_prefix(1);
  }
  // Catches what the stripping emptied, such as `!`, `/` or a line of spaces.
  if (line.empty()) return std::nullopt;
  pattern.glob = collapse_star_runs(line);
  // "**/name" matches "name" at any depth, which is what an unanchored name does (and cheaper).
  if (pattern.anchored && pattern.glob.starts_with("**/") && pattern.glob.size() > 3 &&
      pattern.glob.find('/', 3) == std::string::npos) {
    pattern.glob.erase(0, 3);
    pattern.anchored = false;
  }
  return pattern;
}

IgnoreRules::IgnoreRules(GlobOptions options) : options_(options) {}

TextResult<void> IgnoreRules::add_line(std::string_view line) {
  std::optional<IgnorePattern> pattern = parse_ignore_line(line);
  if (!pattern) return {};
  Rule rule{.shape = Shape::Name, .negated = pattern->negated, .dir_only = pattern->dir_only, .literal = {}, .glob = {}};
  const std::string_view text = pattern->glob;
  std::optional<std::string> suffix;  // of "*.ext" and the like
  // `*.log` yields `.log`; a second wildcard, as in `*.l?g`, yields nothing and leaves the pattern
  // to the glob matcher.
  if (!pattern->anchored && text.size() > 1 && text.front() == '*') suffix = literal_of(text.substr(1), options_);
  if (std::optional<std::string> literal = literal_of(text, options_)) {
    rule.shape = pattern->anchored ? Shape::Path : Shape::Name;
    rule.literal = std::move(*literal);
  } else if (suffix && !suffix->empty()) {
    rule.shape = Shape::NameSuffix;
    rule.literal = std::move(*suffix);
  } else {
    TextResult<Glob> glob = Glob::compile(text, options_);
    // Returns before anything is stored, so a bad pattern leaves the rule set unchanged.
    if (!glob) return unexpected(std::move(glob).error());
    rule.shape = pattern->anchored ? Shape::PathGlob : Shape::NameGlob;
    rule.glob.emplace(std::move(*glob));
  }
  (rule.negated ? has_whitelist_rule_ : has_ignore_rule_) = true;
  rules_.push_back(std::move(rule));
  return {};
}

void IgnoreRules::add_text(std::string_view text, std::vector<std::string>* errors) {
  // A UTF-8 byte order mark would otherwise become part of the first pattern.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Blank and comment lines count too, keeping reported numbers in step with the text.
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    TextResult<void> added = add_line(line);
    // A bad line doesn't stop the ones after it; with null `errors` its message is dropped.
    if (!added && errors != nullptr) errors->push_back(fmt::format("line {}: {}", line_number, added.error()));
  }
}

// The last matching rule wins: after `*.log` and `!keep.log`, `keep.log` is whitelisted and
// `a.log` ignored. Parent directories aren't consulted, so `build/` alone gives `None` for
// `build/x.o`.
IgnoreMatch IgnoreRules::match(std::string_view path, bool is_dir) const {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    const Rule& rule = *it;
    if (rule.dir_only && !is_dir) continue;
    bool hit = false;
    switch (rule.shape) {
      case Shape::Name:
        hit = name == rule.literal;
        break;
      case Shape::NameSuffix:
        hit = name.ends_with(rule.literal);
        break;
      case Shape::Path:
        hit = path == rule.literal;
        break;
      case Shape::NameGlob:
        // `glob` is filled only for the two glob shapes, so the other cases must not dereference
        // it.
        hit = rule.glob->matches(name);
        break;
      case Shape::PathGlob:
        hit = rule.glob->matches(path);
        break;
    }
    if (hit) return rule.negated ? IgnoreMatch::Whitelisted : IgnoreMatch::Ignored;
  }
  return IgnoreMatch::None;
}

}  // namespace talvek

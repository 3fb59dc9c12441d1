// The rules of one ignore file in git's syntax (`.gitignore`, `.ignore`, info/exclude, custom
// names, override globs): lines parsed once, then matched against paths relative to the file's
// directory; the last matching line decides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"
#include "support/glob.hpp"

namespace talvek {

// What the rules say about one path: no line matched, a line ignores it, or a "!" line re-includes it.
enum class IgnoreMatch : std::uint8_t { None, Ignored, Whitelisted };

// One pattern line, after comments, escapes of the leading "#"/"!", trailing spaces, "!" and the
// trailing "/" have been dealt with.
struct IgnorePattern {
  std::string glob;       // what is matched: the entry's name, or (anchored) its path relative to the file's directory
  bool negated = false;   // "!": re-includes
  bool dir_only = false;  // trailing "/": directories only
  bool anchored = false;  // a "/" at the start or in the middle: matched against the whole relative path
  bool operator==(const IgnorePattern&) const = default;
};

// Parses one line; nullopt for lines that hold no pattern (blank, comment, "!" or "/" alone). A
// trailing "\r" is dropped; a leading "**/" before a single component becomes an unanchored name.
std::optional<IgnorePattern> parse_ignore_line(std::string_view line);

// Ignore files: `*` stops at '/', braces are plain characters (git's wildmatch has no alternatives).
inline constexpr GlobOptions kIgnoreFileGlobOptions{
    .literal_separator = true, .alternates = false, .class_escapes = true};

class IgnoreRules {
 public:
  IgnoreRules() : IgnoreRules(kIgnoreFileGlobOptions) {}
  // `options` compile every pattern.
  explicit IgnoreRules(GlobOptions options);

  // Adds every line of an ignore file's text (a leading UTF-8 byte-order mark is skipped). A line whose pattern does not compile is skipped and
  // reported in `errors` as "line {n}: {glob error}"; the other lines still apply.
  void add_text(std::string_view text, std::vector<std::string>* errors);

  // Adds one line; the error is the glob matcher's message. Blank lines and comments add nothing.
  [[nodiscard]] TextResult<void> add_line(std::string_view line);

  // The decision of the last line that matches `path` ('/'-separated, relative to the rules'
  // directory, not empty); `is_dir` says whether the entry itself is a directory.
  IgnoreMatch match(std::string_view path, bool is_dir) const;

  bool empty() const { return rules_.empty(); }
  std::size_t size() const { return rules_.size(); }
  // Whether some line has no "!" (a rule that can ignore something).
  bool has_ignore_rule() const { return has_ignore_rule_; }
  // Whether some line starts with "!".
  bool has_whitelist_rule() const { return has_whitelist_rule_; }

 private:
  // How a rule is tested: most real lines are a plain name ("node_modules"), an extension
  // ("*.log") or a plain relative path ("/dist"), which need no glob.
  enum class Shape : std::uint8_t { Name, NameSuffix, Path, NameGlob, PathGlob };
  struct Rule {
    Shape shape;
    bool negated;
    bool dir_only;
    std::string literal;      // Name, Path: the text; NameSuffix: the suffix after "*"
    std::optional<Glob> glob;  // NameGlob, PathGlob
  };

  GlobOptions options_;
  std::vector<Rule> rules_;
  bool has_ignore_rule_ = false;
  bool has_whitelist_rule_ = false;
};

}  // namespace talvek

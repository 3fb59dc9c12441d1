// Shell-style glob patterns, compiled once and matched against '/'-separated relative paths.
//
// Syntax: `?` one character, `*` any run of characters, `**` as a whole path component any number
// of components (`**/x`, `x/**`, `a/**/b`, or `**` alone), `[abc]`, `[a-z]`, `[!x]` / `[^x]`
// classes, `{a,b}` alternatives (when enabled), `\` escapes the next character. Matching is
// case-sensitive and a leading dot needs no literal match. Characters are UTF-8 code points.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace talvek {

struct GlobOptions {
  // When true, `*`, `?` and classes never match '/' (workspace patterns, ignore files);
  // when false (the default) they may.
  bool literal_separator = false;
  // Whether `{a,b}` is an alternation; when false, braces are ordinary characters (ignore files).
  bool alternates = true;
  // Whether `\` inside `[...]` escapes the next character (`[\]]`, `[a\-z]`), as ignore files
  // have it; when false a backslash in a class is an ordinary member.
  bool class_escapes = false;
};

// `*` and `?` may match '/'.
inline constexpr GlobOptions kDefaultGlobOptions{.literal_separator = false, .alternates = true};
// `*`, `?` and classes stop at '/'; `**` as a whole component spans directories.
inline constexpr GlobOptions kWorkspaceGlobOptions{.literal_separator = true, .alternates = true};

class Glob {
 public:
  // Errors name the problem and the pattern, e.g. "error parsing glob 'a[b': unclosed character class; missing ']'".
  [[nodiscard]] static TextResult<Glob> compile(std::string_view pattern, GlobOptions options = kDefaultGlobOptions);

  // Whether the whole of `path` matches. A path that is not valid UTF-8 matches byte-wise where it can.
  bool matches(std::string_view path) const;

  // The same answer as `matches`, from the general matcher alone: the pattern is compiled again
  // without the shortcuts for common shapes. Slow; for differential tests and benchmarks.
  bool matches_without_shortcuts(std::string_view path) const;

  const std::string& pattern() const;

  Glob(Glob&&) noexcept;
  Glob& operator=(Glob&&) noexcept;
  Glob(const Glob&);
  Glob& operator=(const Glob&);
  ~Glob();

  struct Program;  // the compiled form (private to glob.cpp)

 private:
  explicit Glob(std::unique_ptr<Program> program);
  std::unique_ptr<Program> program_;
};

}  // namespace talvek

/*
 * Tests the compiling and matching of glob patterns through tables of cases, then through large
 * and slow patterns, error messages, copies and a comparison with git itself. A table row gives a
 * pattern, the option sets it runs under, and paths that must and must not match; expect_cases
 * turns these into checks against two matchers. Rows for one pattern are split by option set where
 * the answer depends on whether a wildcard may cross '/'. The comparison at the end builds a real
 * repository and so needs git to be installed.
 */
#include "support/glob.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "temp_repo.hpp"

namespace talvek {
namespace {

// Which option sets a case runs under.
enum class Under { Both, Default, Workspace, NoBraces, ClassEscapes };

// One table row. The views own nothing, so they must point at storage that outlives the row; the
// tables use string literals. Either list may be empty when a row only shows one side.
struct Case {
  std::string_view pattern;
  Under under;
  std::vector<std::string_view> matching;
  std::vector<std::string_view> not_matching;
};

// Both yields two option sets, so such a row must hold whether or not '*' crosses '/'. The last
// two cases turn alternatives off, and ClassEscapes also makes a backslash inside a class an
// escape.
std::vector<GlobOptions> option_sets(Under under) {
  switch (under) {
    case Under::Both:
      return {kDefaultGlobOptions, kWorkspaceGlobOptions};
    case Under::Default:
      return {kDefaultGlobOptions};
    case Under::Workspace:
      return {kWorkspaceGlobOptions};
    case Under::NoBraces:
      return {GlobOptions{.literal_separator = true, .alternates = false}};
    case Under::ClassEscapes:
      return {GlobOptions{.literal_separator = true, .alternates = false, .class_escapes = true}};
  }
  // Reached only for a value that is none of the enumerators; it gives no option sets, so such a
  // row would check nothing.
  return {};
}

// Names an option set in failure messages, since the same pattern and path can run under several.
std::string describe(GlobOptions options) {
  return std::string(options.literal_separator ? "literal_separator" : "default") +
         (options.alternates ? "" : ", no alternates") + (options.class_escapes ? ", class escapes" : "");
}

// Every case runs through both matchers: the shortcut a shape may take and the general NFA.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    for (const GlobOptions options : option_sets(c.under)) {
      auto glob = Glob::compile(c.pattern, options);
      // ASSERT leaves this function at once, so a pattern that fails to compile also skips the
      // rows after it.
      ASSERT_TRUE(glob.has_value()) << c.pattern << ": " << glob.error();
      for (const bool expected : {true, false}) {
        // Both operands are lvalues of the same type, so the conditional gives a reference and the
        // list is not copied.
        for (const std::string_view path : expected ? c.matching : c.not_matching) {
          EXPECT_EQ(glob->matches(path), expected)
              << "pattern '" << c.pattern << "' (" << describe(options) << ") path '" << path << "'";
          // Checked separately, so that a failure tells whether the shortcut or the general
          // matcher is wrong.
          EXPECT_EQ(glob->matches_without_shortcuts(path), expected)
              << "general matcher: pattern '" << c.pattern << "' (" << describe(options) << ") path '" << path << "'";
        }
      }
    }
  }
}

TEST(GlobTest, LiteralsQuestionMarksAndStars) {
  expect_cases({
      {"foo", Under::Both, {"foo"}, {"fo", "foo/", "xfoo", "Foo", "foo/bar", ""}},
      {"", Under::Both, {""}, {"a"}},
      {"src/index.ts", Under::Both, {"src/index.ts"}, {"src/index.tsx", "a/src/index.ts"}},
      {"a?c", Under::Both, {"abc", "a.c", "a\xC3\xA9" "c", "a\xF0\x9F\x98\x80" "c"}, {"ac", "abbc", "a\xC3\xA9\xC3\xA9" "c"}},
      {"a?c", Under::Default, {"a/c"}, {}},
      {"a?c", Under::Workspace, {}, {"a/c"}},
      {"*", Under::Both, {"", "a", ".hidden", "caf\xC3\xA9"}, {}},
      {"*", Under::Default, {"a/b", "/"}, {}},
      {"*", Under::Workspace, {}, {"a/b", "/"}},
      {"*.js", Under::Both, {".eslintrc.js", "a.js", ".js"}, {"a.jsx", "a.js/x", "js"}},
      {"*.js", Under::Default, {"src/a.js"}, {}},
      {"*.js", Under::Workspace, {}, {"src/a.js"}},
      {"a*b*c", Under::Both, {"abc", "aXbYc", "abbbc", "acbc"}, {"acb", "ab", "bac"}},
      {"src/*.ts", Under::Both, {"src/a.ts", "src/.ts"}, {"src/a.tsx", "lib/a.ts"}},
      {"src/*.ts", Under::Default, {"src/a/b.ts"}, {}},
      {"src/*.ts", Under::Workspace, {}, {"src/a/b.ts"}},
      {"packages/*/package.json", Under::Both, {"packages/a/package.json"}, {"packages/package.json", "packages/a/package.jsonx"}},
      {"packages/*/package.json", Under::Default, {"packages/a/b/package.json"}, {}},
      {"packages/*/package.json", Under::Workspace, {}, {"packages/a/b/package.json"}},
      {"*/*", Under::Workspace, {"a/b", "/"}, {"a", "a/b/c"}},
      {"x*?y", Under::Both, {"xay", "xaby"}, {"xy"}},
  });
}

TEST(GlobTest, DoubleStarAsWholeComponent) {
  expect_cases({
      {"**", Under::Both, {"", "a", "a/b/c", ".git/x", "/"}, {}},
      {"**/", Under::Both, {"", "a/b"}, {}},
      {"**/**", Under::Both, {"", "a/b"}, {}},
      {"**/a", Under::Both, {"a", "x/a", "x/y/a", "/a"}, {"xa", "a/x", "ba", "x/ba"}},
      {"**/a/b", Under::Both, {"a/b", "x/a/b"}, {"xa/b", "a/b/c"}},
      {"a/**", Under::Both, {"a/x", "a/x/y", "a/"}, {"a", "ab/x", "b/a/x"}},
      {"/**", Under::Both, {"/", "/x/y"}, {"x", ""}},
      {"a/**/b", Under::Both, {"a/b", "a/x/b", "a/x/y/b", "a//b"}, {"ab", "a/xb", "a/x/bc", "x/a/b", "a/bx/c"}},
      {"a/**/**/b", Under::Both, {"a/b", "a/x/y/b"}, {"a/xb"}},
      {"a/**/**", Under::Both, {"a/x", "a/x/y"}, {"a"}},
      {"**/dist/**", Under::Both, {"dist/a", "x/dist/a/b"}, {"dist", "xdist/a", "x/dist", "x/distx/a"}},
      {"**/node_modules", Under::Both, {"node_modules", "a/b/node_modules"}, {"node_modules/x", "xnode_modules"}},
      {"src/**/*.ts", Under::Both, {"src/a.ts", "src/x/y/a.ts", "src/.ts"}, {"src/a.tsx", "lib/src/a.ts", "srca.ts"}},
      {"**/*.ts", Under::Both, {"a.ts", "x/y/a.ts", ".ts"}, {"a.tsx", "a.ts/x"}},
      {"**/*", Under::Both, {"", "a", "a/b"}, {}},
      {"**/src/*.ts", Under::Workspace, {"src/a.ts", "x/src/a.ts"}, {"x/src/y/a.ts"}},
      {"a/**/b/*.md", Under::Workspace, {"a/b/x.md", "a/1/2/b/x.md"}, {"a/b/c/x.md", "a/b.md"}},
      // Not a whole component: a plain star.
      {"a**", Under::Both, {"a", "abc"}, {"ba"}},
      {"a**", Under::Default, {"a/b"}, {}},
      {"a**", Under::Workspace, {}, {"a/b"}},
      {"**b", Under::Workspace, {"b", "ab"}, {"a/b"}},
      {"a/**b", Under::Workspace, {"a/b", "a/xb"}, {"a/x/b"}},
      {"a**/b", Under::Workspace, {"a/b", "ax/b"}, {"a/x/b"}},
      {"a/**x/b", Under::Workspace, {"a/x/b", "a/yx/b"}, {"a/y/x/b"}},
  });
}

// A ']' right after the opening or its negation is a member, as is a '-' at either end. Ranges
// compare whole characters: the one from U+00E9 to U+00FC holds U+00F6 but not U+00FD. Under the
// workspace options no class matches '/', not even one that lists it. "[[:nope:]]" reads as a set
// of '[', ':' and the letters of "nope", closed by the first ']', followed by a literal ']'; hence
// "n]" matches and "n:]" does not.
TEST(GlobTest, CharacterClasses) {
  expect_cases({
      {"[abc]", Under::Both, {"a", "c"}, {"d", "", "ab", "A"}},
      {"[a-z]x", Under::Both, {"mx", "ax", "zx"}, {"Mx", "x"}},
      {"[a-cx-z0-9]", Under::Both, {"b", "y", "5"}, {"d", "w"}},
      {"[!a]", Under::Both, {"b", "\xC3\xA9", "\xFF"}, {"a", ""}},
      {"[^a]", Under::Both, {"b"}, {"a"}},
      {"[!a]", Under::Default, {"/"}, {}},
      {"[!a]", Under::Workspace, {}, {"/"}},
      {"[/]", Under::Default, {"/"}, {}},
      {"[/]", Under::Workspace, {}, {"/"}},
      {"a[/]b", Under::Workspace, {}, {"a/b"}},
      {"[]a]", Under::Both, {"]", "a"}, {"b"}},
      {"[!]a]", Under::Both, {"b"}, {"]", "a"}},
      {"[-a]", Under::Both, {"-", "a"}, {"b"}},
      {"[a-]", Under::Both, {"-", "a"}, {"b"}},
      {"[\\]", Under::Both, {"\\"}, {"]"}},   // no escapes inside a class
      {"[*?]", Under::Both, {"*", "?"}, {"a"}},
      {"[\xC3\xA9-\xC3\xBC]", Under::Both, {"\xC3\xB6", "\xC3\xA9"}, {"e", "\xC3\xBD", "\xFF"}},
      {"[!\xC3\xA9]", Under::Both, {"e", "\xC3\xA8"}, {"\xC3\xA9"}},
      {"[[:digit:]]*", Under::Both, {"7", "1a"}, {"a1"}},
      {"[[:alpha:]_][[:alnum:]]", Under::Both, {"a1", "_Z"}, {"1a", "-a"}},
      {"[![:space:]]", Under::Both, {"x"}, {" ", "\t"}},
      {"[[:upper:][:punct:]]", Under::Both, {"Q", "!"}, {"q"}},
      {"[[:xdigit:]]", Under::Both, {"f", "F", "9"}, {"g"}},
      {"[[:nope:]]", Under::Both, {"n]", "[]", ":]"}, {"x", "n:]"}},  // an unknown name is a set of characters
  });
}

TEST(GlobTest, AlternativesAndEscapes) {
  expect_cases({
      {"{a,b}", Under::Both, {"a", "b"}, {"ab", "", "{a,b}"}},
      {"*.{js,ts}", Under::Both, {"a.js", "a.ts"}, {"a.jsx", "a."}},
      {"{src,lib}/**/*.ts", Under::Both, {"src/a.ts", "lib/x/a.ts"}, {"test/a.ts", "srclib/a.ts"}},
      {"{,x}y", Under::Both, {"y", "xy"}, {"xxy"}},
      {"{}", Under::Both, {""}, {"{}"}},
      {"x{}y", Under::Both, {"xy"}, {"x{}y"}},
      {"{a,{b,c}d}", Under::Both, {"a", "bd", "cd"}, {"b", "ad", "d"}},
      {"{a/**,b}", Under::Both, {"a/x", "a/x/y", "b"}, {"a"}},
      {"{**/a,b}", Under::Both, {"a", "x/a", "b"}, {"xb"}},
      {"{a*,*b}", Under::Workspace, {"ax", "xb", "a", "b"}, {"x/b", "a/x"}},
      {"{a?b,[xy]}", Under::Workspace, {"acb", "x"}, {"a/b"}},
      {"a}b", Under::Both, {"a}b"}, {"ab"}},
      {"a,b", Under::Both, {"a,b"}, {"a"}},
      // A backslash in a class: an escape where ignore files have it, else an ordinary member.
      {R"([\]]x)", Under::ClassEscapes, {"]x"}, {R"(\x)", R"(\]x)"}},
      {R"([\]]x)", Under::Workspace, {R"(\]x)"}, {"]x"}},
      {R"([a\-z]q)", Under::ClassEscapes, {"aq", "-q", "zq"}, {"bq", R"(\q)"}},
      {R"([a\-z]q)", Under::Workspace, {"aq", "bq", R"(\q)"}, {"-q"}},
      {"{a,b", Under::NoBraces, {"{a,b"}, {"a"}},
      {"{a,b}", Under::NoBraces, {"{a,b}"}, {"a", "b"}},
      {"*.{js,ts}", Under::NoBraces, {"a.{js,ts}"}, {"a.js"}},
      {"\\*", Under::Both, {"*"}, {"a", "\\*"}},
      {"a\\?b", Under::Both, {"a?b"}, {"axb"}},
      {"\\[a]", Under::Both, {"[a]"}, {"a"}},
      {"\\{a,b\\}", Under::Both, {"{a,b}"}, {"a"}},
      {"\\a\\/b", Under::Both, {"a/b"}, {"\\a\\/b"}},
      {"\\**", Under::Both, {"*", "*x"}, {"x"}},
  });
}

TEST(GlobTest, PathsThatAreNotUtf8) {
  expect_cases({
      {"?", Under::Both, {"\xFF", "\xC3", "\xC3\xA9", "\x80"}, {"\xC3\x28", "\xFF\xFE"}},
      {"??", Under::Both, {"\xE2\x82", "\xC3\x28", "\xED\xA0", "\xC0\xAF"}, {"\xE2\x82\xAC"}},
      {"*", Under::Both, {"\xFF\xFE", "a\x80z"}, {}},
      {"a", Under::Both, {}, {"\xFF", "a\xFF"}},
      {"\xC3\xA9", Under::Both, {"\xC3\xA9"}, {"\xC3", "\xC3\xA9\xA9"}},
      {"[a-z]", Under::Both, {}, {"\xFF"}},
      {"*.log", Under::Both, {"\xFF.log", "\xE2\x82.log"}, {"\xFF.lo\xFF"}},
      {"src/**/*.ts", Under::Both, {"src/\xFF/a\xFE.ts"}, {"src/\xFF.t\xFF"}},
      {"x?\xC3\xA9*", Under::Both, {"x\xFF\xC3\xA9", "x\xC3\xC3\xA9\xA9"}, {"x\xC3\xA9"}},
      // A byte of the pattern that is not UTF-8 matches the same byte.
      {"a\xFF*", Under::Both, {"a\xFF", "a\xFFz"}, {"a\xFE"}},
  });
}

TEST(GlobTest, PatternsWithManyStates) {
  // More than 64 NFA states: the matcher works on several words, carrying across their borders.
  std::string pattern = "x";
  std::string path = "x";
  for (int i = 0; i < 150; ++i) {
    pattern += i % 3 == 0 ? "[a-c]" : "?";
    path += "b";
  }
  auto glob = Glob::compile(pattern + "*y", kWorkspaceGlobOptions);
  ASSERT_TRUE(glob.has_value());
  EXPECT_TRUE(glob->matches(path + "y"));
  EXPECT_TRUE(glob->matches(path + "bbb\xC3\xA9y"));
  // One 'b' short: the 150 single-character items use up the 149 letters and the 'y', leaving
  // nothing for the final 'y'.
  EXPECT_FALSE(glob->matches(path.substr(0, path.size() - 1) + "y"));
  EXPECT_FALSE(glob->matches(path + "/y"));
  // The first item after 'x' is "[a-c]", which refuses 'd'.
  EXPECT_FALSE(glob->matches("x" + std::string(150, 'd') + "y"));

  std::string alternatives = "{";
  // Builds "{n0,n1,...,n99" and leaves the closing brace to the compile call below.
  for (int i = 0; i < 100; ++i) alternatives += (i ? ",n" : "n") + std::to_string(i);
  auto many = Glob::compile("**/" + alternatives + "}/*.ts", kWorkspaceGlobOptions);
  ASSERT_TRUE(many.has_value());
  EXPECT_TRUE(many->matches("a/n99/x.ts"));
  EXPECT_TRUE(many->matches("n0/x.ts"));
  EXPECT_TRUE(many->matches("n57/\xFF.ts"));
  // "n10" is an alternative, but a '/' must follow it, and here another '0' does.
  EXPECT_FALSE(many->matches("a/n100/x.ts"));
  EXPECT_FALSE(many->matches("a/n5/y/x.ts"));
}

TEST(GlobTest, PathologicalPatternsFinishInLinearTime) {
  // The only letter is 'a', so a pattern ending in 'b' or 'c' fails at the very end, after a
  // backtracking matcher would have tried each way of sharing the letters among the stars.
  const std::string as(200'000, 'a');
  // A steady clock is not moved by changes to the system time. The measured span covers compiling
  // and matching for both option sets.
  const auto started = std::chrono::steady_clock::now();
  for (const GlobOptions options : {kDefaultGlobOptions, kWorkspaceGlobOptions}) {
    auto stars = Glob::compile("*a*a*a*a*a*a*a*a*a*a*b", options);
    ASSERT_TRUE(stars.has_value());
    EXPECT_FALSE(stars->matches(as));
    EXPECT_TRUE(stars->matches(as + "b"));
    auto recursive = Glob::compile("**/a/**/a/**/a/**/a/**/b", options);
    ASSERT_TRUE(recursive.has_value());
    std::string components;
    // Gives 20,000 directories named "a", far more than the four the pattern asks for, so there
    // are very many ways to place them.
    for (int i = 0; i < 20'000; ++i) components += "a/";
    EXPECT_FALSE(recursive->matches(components + "c"));
    EXPECT_TRUE(recursive->matches(components + "b"));
    auto braces = Glob::compile("{*a,a*}{*a,a*}{*a,a*}{*a,a*}c", options);
    ASSERT_TRUE(braces.has_value());
    EXPECT_FALSE(braces->matches(as));
  }
  // Linear matching takes milliseconds here; backtracking would not finish.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(GlobTest, ErrorsNameThePatternAndTheProblem) {
  // In "[]" and "[!]" the bracket is a member of the class, which therefore stays open. In
  // "[[:alpha:]" the one ']' ends the name, not the class. A bad range is reported with its whole
  // characters, also when they take several bytes.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"a[b", "error parsing glob 'a[b': unclosed character class; missing ']'"},
      {"[]", "error parsing glob '[]': unclosed character class; missing ']'"},
      {"[!]", "error parsing glob '[!]': unclosed character class; missing ']'"},
      {"[[:alpha:]", "error parsing glob '[[:alpha:]': unclosed character class; missing ']'"},
      {"{a,b", "error parsing glob '{a,b': unclosed alternate group; missing '}'"},
      {"{a,{b}", "error parsing glob '{a,{b}': unclosed alternate group; missing '}'"},
      {"a\\", "error parsing glob 'a\\': dangling '\\'"},
      {"[z-a]", "error parsing glob '[z-a]': invalid range; 'z' > 'a'"},
      {"[\xC3\xBC-\xC3\xA9]", "error parsing glob '[\xC3\xBC-\xC3\xA9]': invalid range; '\xC3\xBC' > '\xC3\xA9'"},
  };
  for (const auto& [pattern, message] : cases) {
    for (const GlobOptions options : {kDefaultGlobOptions, kWorkspaceGlobOptions}) {
      const auto glob = Glob::compile(pattern, options);
      ASSERT_FALSE(glob.has_value()) << pattern;
      EXPECT_EQ(glob.error(), message);
    }
  }
  // Without alternatives braces are characters, so an open one is no error.
  EXPECT_TRUE(Glob::compile("{a,b", {.literal_separator = true, .alternates = false}).has_value());
}

TEST(GlobTest, CopiesAndMovesKeepThePattern) {
  auto compiled = Glob::compile("src/**/*.ts", kWorkspaceGlobOptions);
  ASSERT_TRUE(compiled.has_value());
  Glob copy = *compiled;
  // The copy has to be taken before this move, as the moved-from object need not keep its pattern.
  Glob moved = std::move(*compiled);
  EXPECT_EQ(copy.pattern(), "src/**/*.ts");
  EXPECT_EQ(moved.pattern(), "src/**/*.ts");
  EXPECT_TRUE(copy.matches("src/a/b.ts"));
  EXPECT_TRUE(moved.matches("src/a/b.ts"));
  // Assigning over a glob replaces its options along with its pattern: '*' now crosses '/', which
  // the workspace options would not allow.
  copy = Glob::compile("*.log").value();
  EXPECT_TRUE(copy.matches("a/b.log"));
}

// git's `:(glob)` pathspecs use wildmatch with `*` stopping at '/', which is the literal_separator
// behaviour without alternatives. Only the syntax both share is compared: ASCII, no braces, no
// backslash inside a class, no malformed classes, no runs of three stars, and no `**` right after
// a literal other than '/' (git matches the literal part first and then treats such a `**` as a
// whole component: `a**` lists "a1/b" there).
TEST(GlobTest, AgreesWithGitGlobPathspecs) {
  // These become real files in one tree, so no name may also serve as a directory of another: "a"
  // is a file, and the nested names use "a1/" instead. Names such as "[x]" and "{a,b}" show that
  // escaped or literal brackets and braces match themselves.
  const std::vector<std::string> files = {
      "a", "abc", "a.c", ".hidden", ".eslintrc.js", "x.ts", "x.tsx", "1file", "File2", "[x]", "{a,b}", "b", "cb",
      "src/index.ts", "src/a.d.ts", "src/.env", "src/util/index.ts", "src/util/deep/x.ts", "lib/src/index.ts",
      "packages/a/package.json", "packages/a/src/index.ts", "packages/b/nested/package.json", "a1/b", "a1/x/b",
      "a1/x/y/b", "a1/z/b/c", "ab/b", "a1/cb", "test/a.spec.js", "x/test/y.js", "docs/x/y/readme.md", "x/y/z.md",
      "node_modules/p/index.js", "q/node_modules/r.js", "dist/out.js", "xdist/o.js", "a b/c d.txt",
  };
  const std::vector<std::string> patterns = {
      "*", "*.ts", "src/*", "src/*.ts", "**/*.ts", "**", "src/**", "src/**/*.ts", "**/index.ts", "**/test/**",
      "packages/*/package.json", "packages/**/package.json", "a?c*", "[ab]*", "[!a]*", "[a-c]1/*", "*/[!x]*.js",
      ".*", "**/.*", "a1/**/b", "a1/**/b/**", "**b", "a1/**b", "x/**/y/*.md", "[[:digit:]]*",
      "*[[:upper:]]*", "\\[x]", "**/*.d.ts", "src/**/index.*", "*/*/*", "**/node_modules/**", "?", "??",
      "*b", "a1/*/b", "**/x/**", "[]x[]*", "*[-]*", "a b/*", "*.[jt]s", "{a,b}", "**/src/**/*.ts", "*/**",
  };
  testing::TempRepo repo;
  for (const std::string& file : files) repo.write({{file, ""}});
  // ls-files lists the index, so adding the files is enough and no commit is needed.
  repo.git({"add", "-A"});
  for (const std::string& pattern : patterns) {
    // With -z each name ends in a NUL and is printed without quoting, so names with spaces or
    // unusual characters compare byte for byte.
    const testing::ProcessResult listed = repo.git({"ls-files", "-z", "--", ":(glob)" + pattern});
    std::set<std::string> by_git;
    // Cuts the output after each NUL. An empty listing gives an empty set, which is the right
    // answer when the glob matches no file either.
    for (std::size_t begin = 0, end; (end = listed.out.find('\0', begin)) != std::string::npos; begin = end + 1) {
      by_git.insert(listed.out.substr(begin, end - begin));
    }
    const auto glob = Glob::compile(pattern, {.literal_separator = true, .alternates = false});
    ASSERT_TRUE(glob.has_value()) << glob.error();
    std::set<std::string> by_glob;
    for (const std::string& file : files) {
      if (glob->matches(file)) by_glob.insert(file);
    }
    // Sets make the order of the two listings irrelevant, and a failure prints both, showing which
    // files differ.
    EXPECT_EQ(by_glob, by_git) << "pattern '" << pattern << "'";
  }
}

}  // namespace
}  // namespace talvek

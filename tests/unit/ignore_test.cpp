#include "support/ignore.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// "!" negated, "^" anchored, the glob, "/" directories only; "-" for no pattern.
std::string dump(const std::optional<IgnorePattern>& p) {
  if (!p) return "-";
  return std::string(p->negated ? "!" : "") + (p->anchored ? "^" : "") + p->glob + (p->dir_only ? "/" : "");
}

TEST(IgnoreLineTest, Parses) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // nothing to match
      {"", "-"},
      {"# comment", "-"},
      {"   ", "-"},
      {"!", "-"},
      {"/", "-"},
      {"\r", "-"},
      // names, anchoring, directories only
      {"foo", "foo"},
      {"foo/", "foo/"},
      {"/foo", "^foo"},
      {"/foo/", "^foo/"},
      {"a/b", "^a/b"},
      {"a/b/", "^a/b/"},
      {" foo", " foo"},
      {"foo\r", "foo"},
      // negation and escapes of the first character
      {"!foo", "!foo"},
      {"!/a/*.js", "!^a/*.js"},
      {"\\!foo", "\\!foo"},
      {"\\#foo", "\\#foo"},
      {" #foo", " #foo"},
      // trailing spaces go unless escaped; tabs stay
      {"foo   ", "foo"},
      {"foo\\ ", "foo\\ "},
      {"foo\\  ", "foo\\ "},
      {"foo\\\\  ", "foo\\\\"},
      {"foo\t", "foo\t"},
      {"a b ", "a b"},
      // ** forms
      {"**/foo", "foo"},
      {"**/foo/", "foo/"},
      {"/**/foo", "foo"},
      {"**/a/b", "^**/a/b"},
      {"a/**", "^a/**"},
      {"a/**/b", "^a/**/b"},
      {"a/***/b", "^a/**/b"},
      {"a\\***", "a\\***"},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(dump(parse_ignore_line(line)), expected) << '"' << line << '"';
  }
}

TEST(IgnoreRulesTest, MatchesLikeGit) {
  struct Case {
    const char* rules;
    const char* path;
    bool is_dir;
    IgnoreMatch expected;
  };
  constexpr auto N = IgnoreMatch::None;
  constexpr auto I = IgnoreMatch::Ignored;
  constexpr auto W = IgnoreMatch::Whitelisted;
  const std::vector<Case> cases = {
      // unanchored names match at any depth; the last matching line decides
      {"*.log\n!keep.log", "a.log", false, I},
      {"*.log\n!keep.log", "x/y/a.log", false, I},
      {"*.log\n!keep.log", "x/keep.log", false, W},
      {"*.log\n!keep.log", ".log", false, I},
      {"*.log\n!keep.log", "a.log.txt", false, N},
      {"!keep.log\n*.log", "keep.log", false, I},
      {"node_modules", "a/node_modules", true, I},
      {"node_modules", "a/node_modules", false, I},
      {"node_modules", "node_modules_x", false, N},
      {"a?c", "x/abc", false, I},
      {"a?c", "x/ac", false, N},
      {"x[ab]", "xb", false, I},
      {"x[!ab]", "xb", false, N},
      {"*", "anything/at/all", false, I},
      {"**", "x/y", true, I},
      {"a**b", "a-x-b", false, I},
      // directories only
      {"build/", "build", true, I},
      {"build/", "build", false, N},
      {"build/", "x/build", true, I},
      {"/build/", "x/build", true, N},
      {"a/b/", "a/b", true, I},
      {"a/b/", "a/b", false, N},
      // anchored to the file's directory
      {"/root", "root", false, I},
      {"/root", "x/root", false, N},
      {"a/b", "a/b", false, I},
      {"a/b", "x/a/b", false, N},
      {"doc/*.txt", "doc/x.txt", false, I},
      {"doc/*.txt", "doc/y/x.txt", false, N},
      {"d*/x", "dir/x", false, I},
      {"d*/x", "d/e/x", false, N},
      // **
      {"**/foo", "foo", false, I},
      {"**/foo", "x/y/foo", false, I},
      {"**/a/b", "x/a/b", false, I},
      {"**/a/b", "a/b", false, I},
      {"a/**", "a/x", false, I},
      {"a/**", "a/x/y", true, I},
      {"a/**", "a", true, N},
      {"a/**/b", "a/b", false, I},
      {"a/**/b", "a/x/y/b", false, I},
      {"a/**/b", "x/a/b", false, N},
      // escapes, spaces, braces
      {"\\#hash\n\\!bang", "#hash", false, I},
      {"\\#hash\n\\!bang", "!bang", false, I},
      {"\\*", "*", false, I},
      {"\\*", "x", false, N},
      {"foo\\ ", "foo ", false, I},
      {"foo\\ ", "foo", false, N},
      {"foo ", "foo", false, I},
      {"{a,b}", "{a,b}", false, I},
      {"{a,b}", "a", false, N},
      {"*.{js,ts}", "x.js", false, N},
      // negation
      {"*.js\n!*.js", "x.js", false, W},
      {"a\n!a\na", "a", false, I},
      {"!a", "b", false, N},
      // CRLF files
      {"a\r\nb\r\n", "b", false, I},
  };
  for (const Case& c : cases) {
    IgnoreRules rules;
    std::vector<std::string> errors;
    rules.add_text(c.rules, &errors);
    EXPECT_THAT(errors, ElementsAre()) << c.rules;
    EXPECT_EQ(rules.match(c.path, c.is_dir), c.expected)
        << "rules \"" << c.rules << "\", path " << c.path << (c.is_dir ? "/" : "");
  }
}

TEST(IgnoreRulesTest, ReportsBadLinesAndKeepsTheRest) {
  IgnoreRules rules;
  std::vector<std::string> errors;
  rules.add_text("\xEF\xBB\xBF*.log\nbad[\n!keep.log\nbad\\\n", &errors);
  EXPECT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules.match("a.log", false), IgnoreMatch::Ignored);  // the byte-order mark is not part of the pattern
  EXPECT_EQ(rules.match("keep.log", false), IgnoreMatch::Whitelisted);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_THAT(errors[0], StartsWith("line 2: error parsing glob 'bad['"));
  EXPECT_THAT(errors[1], StartsWith("line 4: error parsing glob 'bad\\'"));
  EXPECT_TRUE(rules.has_ignore_rule());
  EXPECT_TRUE(rules.has_whitelist_rule());
}

TEST(IgnoreRulesTest, AlternatesWhenTheOptionsAllowThem) {
  IgnoreRules rules(kWorkspaceGlobOptions);
  ASSERT_TRUE(rules.add_line("*.{js,ts}"));
  ASSERT_TRUE(rules.add_line("/out/{a,b}/"));
  EXPECT_EQ(rules.match("src/x.ts", false), IgnoreMatch::Ignored);
  EXPECT_EQ(rules.match("out/b", true), IgnoreMatch::Ignored);
  EXPECT_EQ(rules.match("out/c", true), IgnoreMatch::None);
}

}  // namespace
}  // namespace talvek

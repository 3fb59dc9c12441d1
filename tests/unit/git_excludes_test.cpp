/*
 * Checks how git's configuration leads to a global excludes file and how a repository is found on
 * disk. One table feeds configuration text to the parser, a second lays out home, XDG and
 * repository files to show which setting wins, and the last test follows ".git" directories and
 * "gitdir:" files. Repositories are laid out by hand, so no git command runs here.
 */
#include "support/git_excludes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace talvek {
namespace {

using testing::TempDir;

TEST(GitConfigTest, ReadsCoreExcludesFile) {
  // Section and key names ignore case, and the last setting wins. Unquoted values end at '#' or
  // ';' and lose trailing blanks, while quotes keep both. A broken line, such as an open quote or
  // a bad section header, ends the reading but keeps what came before, so those two rows still
  // give "x".
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"[core]\n\texcludesFile = ~/global\n", "~/global"},
      {"[Core]\nEXCLUDESFILE=/x\n", "/x"},
      {"[core] excludesfile = x", "x"},
      {"[core]\r\n  excludesfile = x\r\n", "x"},
      {"[core]\nexcludesfile = a\n[user]\nname = n\n[core]\nexcludesfile = b\n", "b"},
      {"[core]\nexcludesfile = a  b \t # comment\n", "a  b"},
      {"[core]\nexcludesfile = a;b\n", "a"},
      {"[core]\nexcludesfile = \"a #b; c \" \n", "a #b; c "},
      {"[core]\nexcludesfile = \"a\\\"b\\\\c\"\n", "a\"b\\c"},
      {"[core]\nexcludesfile = a\\\nb\n", "ab"},
      {"; [core]\n# excludesfile = x\n[core]\n", std::nullopt},
      {"[user]\nexcludesfile = x\n", std::nullopt},
      {"[core \"sub\"]\nexcludesfile = x\n", std::nullopt},
      {"[core.sub]\nexcludesfile = x\n", std::nullopt},
      {"[core]\nexcludesfileX = x\nexcludes = y\n", std::nullopt},
      {"[core]\nexcludesfile\n", std::nullopt},
      {"[core]\nexcludesfile = x\nexcludesfile = \"open\n", "x"},
      {"[core]\nexcludesfile = x\n[bad\nexcludesfile = y\n", "x"},
      {"[core]\nexcludesfile = \"\"\n", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(config_excludes_file(text), expected) << text;
  }
}

TEST(GitConfigTest, GlobalExcludesPathPrecedence) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // below the temp dir
    bool xdg_set;
    std::string expected;  // below the temp dir; "" for none
  };
  const std::string core = "[core]\nexcludesfile = ";
  // The repository's setting beats home/.gitconfig, which beats the XDG file. With XDG set,
  // home/.config is not consulted at all. A relative value is resolved against the top level,
  // giving repo/relative/c, and "~" stands for the home directory.
  const std::vector<Case> cases = {
      {{}, true, "xdg/git/ignore"},
      {{}, false, "home/.config/git/ignore"},
      {{{"xdg/git/config", core + "~/from-xdg\n"}}, true, "home/from-xdg"},
      {{{"home/.config/git/config", core + "~/from-dot-config\n"}}, false, "home/from-dot-config"},
      {{{"home/.config/git/config", core + "~/not-read\n"}}, true, "xdg/git/ignore"},
      {{{"xdg/git/config", core + "~/a\n"}, {"home/.gitconfig", core + "~/b\n"}}, true, "home/b"},
      {{{"home/.gitconfig", core + "~/b\n"}, {"repo/.git/config", core + "relative/c\n"}}, true, "repo/relative/c"},
      {{{"home/.gitconfig", core + "~\n"}}, true, "home"},
      {{{"home/.gitconfig", "[core]\nexcludesfile = \"\"\n"}}, true, ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [rel, text] : c.files) dir.write(rel, text);
    const GitUserDirs dirs{.home = dir.path("home"), .xdg_config_home = c.xdg_set ? dir.path("xdg") : ""};
    std::vector<std::string> errors;
    const std::string found = global_excludes_path(dirs, dir.path("repo/.git"), dir.path("repo"), &errors);
    EXPECT_EQ(found, c.expected.empty() ? "" : dir.path(c.expected)) << ::testing::PrintToString(c.files);
    // Absent configuration files are no error: the first two rows write none.
    EXPECT_TRUE(errors.empty());
  }
}

// wt is a linked worktree. Its relative gitdir is resolved from wt itself, and "../.." in
// commondir from repo/.git/worktrees/wt, which leads back to repo/.git.
TEST(GitRepositoryTest, FoundFromAnyDirectoryBelowTheTopLevel) {
  TempDir dir({{"plain/a", ""},
               {"repo/.git/HEAD", ""},
               {"repo/src/deep/a", ""},
               {"wt/.git", "gitdir: ../repo/.git/worktrees/wt\n"},
               {"repo/.git/worktrees/wt/commondir", "../..\n"},
               {"sub/.git", "gitdir: /nowhere/sub.git"},
               {"odd/.git", "not a gitdir line\n"}});

  std::optional<GitRepository> repo = find_git_repository(dir.path("repo/src/deep"));
  ASSERT_TRUE(repo);
  EXPECT_EQ(repo->top_level, dir.path("repo"));
  EXPECT_EQ(repo->git_dir, dir.path("repo/.git"));
  EXPECT_EQ(repo->common_dir, dir.path("repo/.git"));

  repo = find_git_repository(dir.path("wt"));
  ASSERT_TRUE(repo);
  EXPECT_EQ(repo->top_level, dir.path("wt"));
  EXPECT_EQ(repo->git_dir, dir.path("repo/.git/worktrees/wt"));
  EXPECT_EQ(repo->common_dir, dir.path("repo/.git"));

  repo = find_git_repository(dir.path("sub"));
  ASSERT_TRUE(repo);
  // The target of an absolute gitdir is reported even though it does not exist.
  EXPECT_EQ(repo->git_dir, "/nowhere/sub.git");

  // A ".git" file without a gitdir line marks nothing; neither does a plain directory.
  EXPECT_FALSE(find_git_repository(dir.path("odd")));
  EXPECT_FALSE(find_git_repository(dir.path("plain")));
}

}  // namespace
}  // namespace talvek

/*
 * Checks which files a directory walker yields under git's ignore rules, .ignore files, a custom
 * ignore file and override globs. The oracle tests build a real repository, take `git ls-files` as
 * the expected list, adjust it where the walker is meant to differ, and compare it with the walk;
 * the other tests state their results by hand. A shared helper runs the walk, checks the path and
 * depth of each entry as it arrives, and gathers files, entries and error messages. The oracle
 * tests switch to the fixture's user directories before both the listing and the walk.
 */
#include "support/walker.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "temp_repo.hpp"

namespace talvek {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::IsSupersetOf;
using ::testing::Not;
using testing::TempRepo;

struct Walked {
  std::vector<std::string> files;  // files and symbolic links, relative, sorted
  std::vector<std::pair<std::string, EntryKind>> entries;  // everything, in walk order
  std::vector<std::string> errors;
};

Walked walk(WalkOptions options) {
  Walked walked;
  // Copied before options is moved into the Walker, because the entry callback still needs the
  // root afterwards.
  const std::string root = options.root;
  Walker(std::move(options))
      .walk(
          [&](const WalkEntry& entry) {
            EXPECT_EQ(entry.path, root + "/" + std::string(entry.relative));
            // Depth starts at 1 for the root's direct children: a.ts has no slash and depth 1,
            // a/b.ts has one slash and depth 2.
            EXPECT_EQ(entry.depth, static_cast<std::size_t>(std::ranges::count(entry.relative, '/') + 1));
            walked.entries.emplace_back(entry.relative, entry.kind);
            // Directories go into entries only, because git ls-files names files and links; this
            // keeps the two lists comparable.
            if (entry.kind == EntryKind::File || entry.kind == EntryKind::Symlink) {
              walked.files.emplace_back(entry.relative);
            }
          },
          [&](std::string_view message) { walked.errors.emplace_back(message); });
  std::ranges::sort(walked.files);
  return walked;
}

WalkOptions options_for(const std::string& root) {
  WalkOptions options;
  options.root = root;
  return options;
}

// What git lists below `rel` (relative to it), sorted.
std::vector<std::string> git_listing(const TempRepo& repo, const std::string& rel = "") {
  // --cached gives the tracked paths, and --others with --exclude-standard adds the untracked ones
  // that no ignore rule hides. -z ends names with NUL and leaves them unquoted, so unusual
  // characters survive.
  const std::string out = repo.git({"ls-files", "--cached", "--others", "--exclude-standard", "-z"}, rel).out;
  std::vector<std::string> paths;
  // For "a\0bc\0" this takes [0, 1), then [2, 4), and stops when start is 5, the size. The last
  // name must be terminated too, as end + 1 is the next start.
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\0', start);
    paths.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  std::ranges::sort(paths);
  return paths;
}

// The target is stored as given, so a relative one resolves from the link's own directory:
// ../linked-rules at linked/.gitignore leads to linked-rules in the root. A failed ASSERT_EQ
// leaves only this helper, not the test that called it.
void symlink_at(const TempRepo& repo, const std::string& target, const std::string& rel) {
  std::filesystem::create_directories(std::filesystem::path(repo.path(rel)).parent_path());
  ASSERT_EQ(::symlink(target.c_str(), repo.path(rel).c_str()), 0) << rel;
}

TEST(WalkerOracleTest, YieldsWhatGitListsUnderEveryKindOfGitRule) {
  TempRepo repo;
  repo.write({
      {".gitignore",
       "# comments and blank lines are skipped\n"
       "\n"
       "*.log\n"
       "!keep.log\n"
       "build/\n"
       "!build/keep.js\n"  // cannot re-include below an excluded directory
       "/root-only.txt\n"
       "docs/**/*.tmp\n"
       "**/cache\n"
       "secret*\n"
       "!secret-ok.txt\n"
       "trailing.txt   \n"
       "space\\ \n"
       "\\#hash.txt\n"
       "\\!bang.txt\n"
       "out/\n"  // directories only: the symbolic link named out stays
       "a/**\n"
       "!a/kept/\n"
       "!a/kept/*.txt\n"
       "important.txt\n"
       "!keep.bak\n"
       "cls/[\\]]x\n"  // a backslash escapes inside a class
       "cls/[a\\-z]q\n"},
      {"pkg/.gitignore",
       "\xEF\xBB\xBF*.gen.ts\r\n!important.gen.ts\r\n/local-only\r\nsub/*.json\r\n!pkg-kept.log\r\n"},
      {"pkg/deeper/.gitignore", "!*.gen.ts\n"},
      {"README.md", "# r\n"},
      {"cls/]x", ""},
      {"cls/-q", ""},
      {"cls/\\q", ""},
      {"cls/bq", ""},
      {"src/index.ts", "export {};\n"},
      {".env", ""},
      {".config/app.json", "{}"},
      {"keep.log", ""},
      {"a.log", ""},
      {"src/x.log", ""},
      {"src/keep.log", ""},
      {"build/out.js", ""},
      {"build/keep.js", ""},
      {"src/build", "a file named build"},
      {"root-only.txt", ""},
      {"src/root-only.txt", ""},
      {"docs/x.tmp", ""},
      {"docs/a/b/x.tmp", ""},
      {"other/x.tmp", ""},
      {"cache/c.bin", ""},
      {"deep/er/cache/d.bin", ""},
      {"secret.txt", ""},
      {"secret-ok.txt", ""},
      {"trailing.txt", ""},
      {"space ", ""},
      {"space", ""},
      {"#hash.txt", ""},
      {"!bang.txt", ""},
      {"a/x.txt", ""},
      {"a/kept/f.txt", ""},
      {"a/kept/g.bin", ""},
      {"pkg/a.gen.ts", ""},
      {"pkg/important.gen.ts", ""},
      {"pkg/local-only", ""},
      {"pkg/deeper/local-only", ""},
      {"pkg/deeper/z.gen.ts", ""},
      {"pkg/sub/x.json", ""},
      {"pkg/sub/deeper/y.json", ""},
      {"pkg/pkg-kept.log", ""},
      {"pkg/other.log", ""},
      {"excluded-by-info.txt", ""},
      {"info-dir/f", ""},
      {"src/info-dir/f", ""},
      {"important.txt", ""},
      {"keep.bak", ""},
      {"other.bak", ""},
      {"a.swp", ""},
      {"src/.DS_Store", ""},
      {"xdg-ignored.txt", ""},
      {"linked-rules", "*.x\n"},
      {"linked/a.x", ""},
  });
  // This file ranks below the .gitignore files: its !important.txt loses to important.txt there,
  // and its *.bak loses to !keep.bak, so keep.bak is listed and other.bak is not.
  repo.write_base("repo/.git/info/exclude", "excluded-by-info.txt\n/info-dir/\n!important.txt\n*.bak\n");
  repo.write_base("home/.gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  repo.write_base("home/global-ignore", "*.swp\n.DS_Store\n");
  repo.write_base("xdg/git/ignore", "xdg-ignored.txt\n");  // not read: core.excludesFile is set
  symlink_at(repo, "src", "out");
  symlink_at(repo, "README.md", "src/readme-link");
  symlink_at(repo, "../linked-rules", "linked/.gitignore");  // git does not follow it
  repo.commit({".gitignore", "pkg/.gitignore", "README.md", "src/index.ts", "keep.log", "out"});

  // Must come before git_listing and walk, so that both see the same global ignore file. The
  // result is held in a variable, though nothing reads it, so that it lasts to the end of the
  // test.
  const auto user_dirs = repo.use_user_dirs();
  const std::vector<std::string> expected = git_listing(repo);
  // The fixture must exercise the rules: spot-check that git agrees with what it is meant to show.
  ASSERT_THAT(expected, IsSupersetOf({"out", "src/build", "a/kept/f.txt", "pkg/deeper/z.gen.ts", "keep.bak",
                                      "xdg-ignored.txt", "space", "src/readme-link", "linked/a.x"}));
  ASSERT_THAT(expected, Not(Contains("build/keep.js")));
  // Only the fixture's global-ignore names *.swp, so a missing a.swp shows that git did read it.
  ASSERT_THAT(expected, Not(Contains("a.swp")));

  const Walked walked = walk(options_for(repo.root()));
  EXPECT_EQ(walked.files, expected);
  EXPECT_THAT(walked.errors, IsEmpty());
  for (const auto& [path, kind] : walked.entries) {
    // Comparing files alone would not reveal a .git directory entry, since directories are kept
    // out of that list.
    EXPECT_FALSE(path == ".git" || path.starts_with(".git/")) << path;
    if (path == "out" || path == "src/readme-link") {
      EXPECT_EQ(kind, EntryKind::Symlink) << path;
    }
  }

  // From a subdirectory the parent's .gitignore, info/exclude and the global file still apply.
  const Walked from_pkg = walk(options_for(repo.path("pkg")));
  EXPECT_EQ(from_pkg.files, git_listing(repo, "pkg"));
  EXPECT_THAT(from_pkg.errors, IsEmpty());
}

TEST(WalkerOracleTest, IgnoreFilesAndOverridesRemoveMoreThanGit) {
  TempRepo repo;
  // In sub, the custom file's !keep.md beats *.md from the root .ignore, so sub/keep.md stays, and
  // its secret/ beats !secret/ in the .ignore beside it. sub/other.md has no such exception and
  // goes.
  repo.write({
      {".gitignore", "*.log\n"},
      {".ignore", "*.md\n!README.md\n!wanted.log\n"},
      {"sub/.customignore", "secret/\n!keep.md\n"},
      {"sub/.ignore", "!secret/\n"},  // the custom file decides first
      {"README.md", ""},
      {"docs.md", ""},
      {"notes/x.md", ""},
      {"sub/keep.md", ""},
      {"sub/other.md", ""},
      {"sub/secret/x", ""},
      {"wanted.log", ""},
      {"other.log", ""},
      {"from-parent.txt", ""},
      {"above.txt", ""},
      {"node_modules/a/index.js", ""},
      {"pkg/node_modules/b.js", ""},
      {"dist/x.js", ""},
      {"pkg/dist/y.js", ""},
      {"__fixtures__/f.ts", ""},
      {"pkg/dist.ts", ""},
      {"src/dist", "a file, not a directory"},
      {"src/a.ts", ""},
  });
  // Above the top level: .ignore applies (parents), .gitignore does not (git agrees).
  repo.write_base(".ignore", "from-parent.txt\n");
  repo.write_base(".gitignore", "above.txt\n");
  repo.commit({".gitignore", "src/a.ts"});

  const auto user_dirs = repo.use_user_dirs();
  std::vector<std::string> expected = git_listing(repo);
  const std::set<std::string> removed = {
      "docs.md",       "notes/x.md",   "sub/other.md",           "sub/secret/x",  "from-parent.txt",
      "dist/x.js",     "pkg/dist/y.js", "node_modules/a/index.js", "pkg/node_modules/b.js", "__fixtures__/f.ts",
  };
  // Without this check, a path that git already hides could sit in the set and leave the walker's
  // own rule untested.
  for (const std::string& path : removed) ASSERT_THAT(expected, Contains(path)) << "git should list " << path;
  std::erase_if(expected, [&](const std::string& path) { return removed.contains(path); });
  expected.push_back("wanted.log");  // git ignores it; the .ignore whitelist decides first
  std::ranges::sort(expected);

  WalkOptions options = options_for(repo.root());
  options.custom_ignore_filename = ".customignore";
  // In an override a leading ! excludes, the reverse of its meaning in an ignore file, and the
  // final slash limits the glob to directories: dist/x.js goes, but pkg/dist.ts and the file
  // src/dist stay.
  for (const char* glob : {"!node_modules/", "!dist/", "!__fixtures__/"}) ASSERT_TRUE(options.overrides.add(glob));
  const Walked walked = walk(std::move(options));
  EXPECT_EQ(walked.files, expected);
  EXPECT_THAT(walked.errors, IsEmpty());
}

TEST(WalkerOracleTest, WorktreeReadsTheSharedExcludeFile) {
  TempRepo repo;
  repo.write({{".gitignore", "*.log\n"}, {"a.ts", ""}});
  repo.commit({".gitignore", "a.ts"});
  // The worktree lands beside the repository and holds the two committed files. Its .git is a file
  // that points back to the main repository, so info/exclude has to be found through that pointer.
  repo.git({"worktree", "add", "-q", "-b", "side", "../wt"});
  repo.write_base("repo/.git/info/exclude", "*.x\n");
  repo.write_base("wt/a.x", "");
  repo.write_base("wt/b.log", "");
  repo.write_base("wt/c.y", "");

  const auto user_dirs = repo.use_user_dirs();
  const std::vector<std::string> expected = git_listing(repo, "../wt");
  // The shared exclude file removes a.x, the checked-out .gitignore removes b.log, and c.y
  // remains.
  ASSERT_EQ(expected, (std::vector<std::string>{".gitignore", "a.ts", "c.y"}));
  const Walked walked = walk(options_for(repo.base() + "/wt"));
  EXPECT_EQ(walked.files, expected);
  EXPECT_THAT(walked.errors, IsEmpty());
}

TEST(WalkerOracleTest, NestedRepositoryKeepsItsOwnRules) {
  TempRepo repo;
  repo.write({
      {".gitignore", "*.gen\nlocal/\n"},
      {"keep.ts", ""},
      {"a.gen", ""},
      {"nested/.gitignore", "*.tmp\n"},
      {"nested/ok.ts", ""},
      {"nested/a.gen", ""},  // the outer *.gen does not reach into the nested repository
      {"nested/b.tmp", ""},
      {"nested/secret", ""},
      {"nested/local/x.ts", ""},
  });
  // Makes nested a repository of its own, which is where the outer rules stop applying.
  repo.git({"init", "-q", "-b", "main"}, "nested");
  repo.write({{"nested/.git/info/exclude", "secret\n"}});

  const auto user_dirs = repo.use_user_dirs();
  std::vector<std::string> expected;
  // The outer repository lists the nested one as a single "nested/" entry; inside it, git's own view.
  for (const std::string& path : git_listing(repo)) {
    if (path != "nested/") expected.push_back(path);
  }
  // Git lists these relative to nested, while the walk reports them from the outer root, hence the
  // prefix. local/x.ts is among them although the outer .gitignore names local/.
  for (const std::string& path : git_listing(repo, "nested")) expected.push_back("nested/" + path);
  std::ranges::sort(expected);
  ASSERT_THAT(expected, Contains("nested/a.gen"));
  ASSERT_THAT(expected, Not(Contains("nested/secret")));
  const Walked walked = walk(options_for(repo.root()));
  EXPECT_EQ(walked.files, expected);
  EXPECT_THAT(walked.errors, IsEmpty());
}

TEST(WalkerTest, WhitelistOverridesKeepOnlyMatchingFiles) {
  TempRepo repo(false);
  repo.write({{".ignore", "*.ts\n"}, {"a.ts", ""}, {"b.js", ""}, {"gen/c.ts", ""}, {"gen/d.js", ""}, {"x/e.ts", ""}});
  WalkOptions options = options_for(repo.root());
  // A glob without ! turns the overrides into a whitelist, so b.js goes because it matches none.
  // a.ts stays although .ignore hides *.ts. The glob added second takes gen/c.ts out again, though
  // that file matches *.ts too.
  ASSERT_TRUE(options.overrides.add("*.ts"));
  ASSERT_TRUE(options.overrides.add("!gen/*.ts"));
  const Walked walked = walk(std::move(options));
  // Directories are still entered; the override whitelist decides before the .ignore file.
  EXPECT_EQ(walked.files, (std::vector<std::string>{"a.ts", "x/e.ts"}));
  EXPECT_THAT(walked.entries, IsSupersetOf({std::pair<std::string, EntryKind>{"gen", EntryKind::Directory},
                                            std::pair<std::string, EntryKind>{"x", EntryKind::Directory}}));

  Overrides bad;
  // An invalid glob is reported by add itself through its result, before there is any walk.
  const TextResult<void> added = bad.add("a[b");
  ASSERT_FALSE(added);
  EXPECT_THAT(added.error(), HasSubstr("unclosed character class"));
}

TEST(WalkerTest, OutsideARepositoryOnlyIgnoreFilesCount) {
  TempRepo repo(false);
  // Outside a repository .gitignore has no effect and x.a stays, while .ignore still hides x.b.
  // Both forms of .git, the file in nested and the directory in other, are left out, so other
  // shows up only as a directory.
  repo.write({{".gitignore", "*.a\n"},
              {".ignore", "*.b\n"},
              {"x.a", ""},
              {"x.b", ""},
              {"target/inside.txt", ""},
              {"nested/.git", "gitdir: /nowhere\n"},
              {"nested/file", ""},
              {"other/.git/config", ""}});
  // Neither link is followed: link has no link/inside.txt below it, and dangling is listed without
  // an error although its target does not exist.
  symlink_at(repo, "target", "link");
  symlink_at(repo, "missing", "dangling");

  const Walked walked = walk(options_for(repo.root()));
  EXPECT_EQ(walked.files, (std::vector<std::string>{".gitignore", ".ignore", "dangling", "link", "nested/file",
                                                    "target/inside.txt", "x.a"}));
  EXPECT_THAT(walked.entries, Contains(std::pair<std::string, EntryKind>{"link", EntryKind::Symlink}));
  EXPECT_THAT(walked.entries, Contains(std::pair<std::string, EntryKind>{"other", EntryKind::Directory}));
  EXPECT_THAT(walked.errors, IsEmpty());

  // A directory comes before its contents.
  std::set<std::string> seen;
  for (const auto& [path, kind] : walked.entries) {
    // For target/inside.txt the parent is target, which must already be in seen. Top-level names
    // have no slash and need no parent.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      EXPECT_TRUE(seen.contains(path.substr(0, slash))) << path;
    }
    seen.insert(path);
  }

  WalkOptions everywhere = options_for(repo.root());
  // With require_git off, .gitignore applies outside a repository too, so *.a now hides x.a.
  everywhere.require_git = false;
  EXPECT_THAT(walk(std::move(everywhere)).files, Not(Contains("x.a")));
  WalkOptions plain = options_for(repo.root());
  plain.dot_ignore = false;
  plain.git_ignore = false;
  plain.parents = false;
  EXPECT_THAT(walk(std::move(plain)).files, Contains("x.b"));
}

TEST(WalkerTest, ReportsProblemsAndGoesOn) {
  TempRepo repo(false);
  repo.write({{".ignore", "*.tmp\nbad[\n"}, {"a.tmp", ""}, {"b.txt", ""}, {"locked/secret", ""}, {"z/after", ""}});
  symlink_at(repo, ".ignore", "z/.ignore");  // a link to itself: reading it fails with ELOOP
  // Mode 0 keeps an ordinary user from listing the directory. The mode is reset right after the
  // walk, ahead of the checks, because such a user could not delete the contents otherwise.
  ASSERT_EQ(::chmod(repo.path("locked").c_str(), 0), 0);

  const Walked walked = walk(options_for(repo.root()));
  ::chmod(repo.path("locked").c_str(), 0755);
  // z/after is listed although z/.ignore beside it cannot be read: a broken ignore file costs its
  // rules, not the directory.
  EXPECT_THAT(walked.files, IsSupersetOf({"b.txt", "z/after"}));
  EXPECT_THAT(walked.files, Not(Contains("a.tmp")));  // the good line of the file with a bad one still applies
  EXPECT_THAT(walked.errors,
              Contains(AllOf(HasSubstr(repo.path(".ignore")), HasSubstr("line 2"), HasSubstr("error parsing glob"))));
  EXPECT_THAT(walked.errors, Contains(AllOf(HasSubstr(repo.path("z/.ignore")),
                                            HasSubstr("Too many levels of symbolic links (os error 40)"))));
  if (::geteuid() != 0) {  // root reads the directory anyway
    EXPECT_THAT(walked.errors,
                Contains(AllOf(HasSubstr(repo.path("locked")), HasSubstr("Permission denied (os error 13)"))));
    EXPECT_THAT(walked.files, Not(Contains("locked/secret")));
  }

  EXPECT_THAT(walk(options_for(repo.path("nowhere"))).errors,
              Contains(AllOf(HasSubstr(repo.path("nowhere")), HasSubstr("No such file or directory (os error 2)"))));
}

}  // namespace
}  // namespace talvek

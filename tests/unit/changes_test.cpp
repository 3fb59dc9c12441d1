#include "git/changes.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "changed_file_printer.hpp"
#include "support/log.hpp"
#include "git_on_path.hpp"
#include "temp_repo.hpp"

namespace talvek {

namespace {

using log::Level;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempRepo;

constexpr std::string_view kTarget = "talvek::git";
using Files = std::vector<ChangedFile>;
using testing::GitOnPath;
using testing::Invocation;

std::string rev(const TempRepo& repo, const std::string& revision) {
  std::string out = repo.git({"rev-parse", revision}).out;
  if (!out.empty()) out.pop_back();
  return out;
}

// git's standard error for a command run in the work tree.
std::string git_stderr(const TempRepo& repo, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_process(argv, repo.root(), repo.git_environment()).err;
}

TEST(GetChangedFilesTest, DiffsFromTheMergeBaseToTheWorkingTree) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n2\n3\n"}, {"b.ts", "1\n"}});
  repo.commit({"."});
  const std::string fork = rev(repo, "HEAD");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write({{"a.ts", "1\ntwo\n3\n"}});
  repo.commit({"a.ts"});
  repo.git({"checkout", "-q", "main"});
  repo.write({{"b.ts", "moved on\n"}});  // after the fork: not a change of the feature
  repo.commit({"b.ts"});
  repo.git({"checkout", "-q", "feature"});
  repo.write({{"a.ts", "1\ntwo\nthree\n"}, {"staged.ts", "x\n"}, {"untracked.ts", "x\n"}});
  repo.git({"add", "staged.ts"});

  const auto user_dirs = repo.use_user_dirs();
  const GitOnPath recorder = GitOnPath::recorder();
  log::CapturingSink sink;
  Result<ChangeSet> changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->base_commit, fork);
  EXPECT_EQ(changes->files, (Files{{"a.ts", {2, 3}, {2, 3}}, {"staged.ts", {1}, {}, ChangeKind::Added}}));
  EXPECT_THAT(recorder.invocations(), ElementsAre(Invocation{"merge-base", "main", "HEAD"},
                                                  Invocation{"diff", fork, "--unified=0", "--relative", "--no-color", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/"}));
  EXPECT_THAT(sink.texts(Level::Debug, kTarget),
              ElementsAre("Getting diff for base: main", "Merge base: " + fork, "Found 2 changed files"));
}

TEST(GetChangedFilesTest, WithoutACommonAncestorDiffsFromTheBaseItself) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n"}});
  repo.commit({"a.ts"});
  repo.git({"checkout", "-q", "--orphan", "other"});
  repo.write({{"a.ts", "1\n2\n"}});
  repo.commit({"a.ts"});
  const std::string other = rev(repo, "other");
  repo.git({"checkout", "-q", "main"});

  const auto user_dirs = repo.use_user_dirs();
  const GitOnPath recorder = GitOnPath::recorder();
  log::CapturingSink sink;
  Result<ChangeSet> changes = get_changed_files(repo.root(), "other", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->base_commit, other);
  EXPECT_EQ(changes->files, (Files{{"a.ts", {}, {2}}}));
  EXPECT_THAT(recorder.invocations(),
              ElementsAre(Invocation{"merge-base", "other", "HEAD"}, Invocation{"rev-parse", "other"},
                          Invocation{"diff", other, "--unified=0", "--relative", "--no-color", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/"}));
  EXPECT_THAT(sink.texts(Level::Debug, kTarget),
              ElementsAre("Getting diff for base: other", "Falling back to using base ref directly",
                          "Merge base: " + other, "Only deletion hunks for file: a.ts", "Found 1 changed files"));
}

TEST(GetChangedFilesTest, AnExplicitHeadUsesTheBaseWithoutMergeBase) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n"}});
  repo.commit({"a.ts"});
  repo.write({{"a.ts", "1\n2\n"}});
  repo.commit({"a.ts"});
  repo.write({{"b.ts", "1\n"}});
  repo.commit({"b.ts"});
  repo.write({{"a.ts", "working tree only\n"}});
  const std::string base = rev(repo, "HEAD~2");

  const auto user_dirs = repo.use_user_dirs();
  const GitOnPath recorder = GitOnPath::recorder();
  log::CapturingSink sink;
  Result<ChangeSet> changes = get_changed_files(repo.root(), "HEAD~2", "HEAD~1");
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->base_commit, base);
  EXPECT_EQ(changes->files, (Files{{"a.ts", {2}, {}}}));
  EXPECT_THAT(recorder.invocations(), ElementsAre(Invocation{"rev-parse", "HEAD~2"},
                                                  Invocation{"diff", base + "..HEAD~1", "--unified=0", "--relative", "--no-color", "--no-ext-diff", "--src-prefix=a/", "--dst-prefix=b/"}));
  EXPECT_THAT(sink.texts(Level::Debug, kTarget),
              ElementsAre("Getting diff for base: HEAD~2", "Explicit head provided, using base ref directly",
                          "Found 1 changed files"));
}

TEST(GetChangedFilesTest, GitFailuresCarryGitsMessage) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n"}});
  repo.commit({"a.ts"});
  const std::string head = rev(repo, "HEAD");
  const TempRepo plain(false);

  const auto user_dirs = repo.use_user_dirs();
  const ScopedEnv locale("LC_ALL", "C");
  struct Case {
    std::string root;
    std::string base;
    std::optional<std::string> head;
    std::string message;
  };
  const std::string unknown = "Git rev-parse failed for 'nope': " + git_stderr(repo, {"rev-parse", "nope"});
  const std::vector<Case> cases = {
      {repo.root(), "nope", std::nullopt, unknown},
      {repo.root(), "nope", "HEAD", unknown},
      // The head is not resolved before the diff, and the diff's message names the base commit.
      {repo.root(), "HEAD", "nope",
       "Git diff failed for base '" + head + "': " + git_stderr(repo, {"diff", head + "..nope"})},
      {plain.root(), "main", std::nullopt, "Git rev-parse failed for 'main': " + git_stderr(plain, {"rev-parse", "main"})},
  };
  for (const Case& c : cases) {
    Result<ChangeSet> changes = get_changed_files(c.root, c.base, c.head);
    ASSERT_FALSE(changes) << c.base;
    EXPECT_EQ(changes.error().kind(), ErrorKind::Other);
    EXPECT_EQ(changes.error().display(), c.message);
  }
  EXPECT_THAT(unknown, HasSubstr("fatal: ambiguous argument 'nope'"));
  EXPECT_THAT(git_stderr(plain, {"rev-parse", "main"}), StartsWith("fatal: not a git repository"));
}

TEST(GetChangedFilesTest, FailsWhenGitCannotStart) {
  TempRepo repo;
  const TempDir empty;
  const std::string missing = repo.path("missing");
  const std::string enoent = "No such file or directory (os error 2)";
  struct Case {
    std::string root;
    std::optional<std::string> head;
    bool git_on_path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {missing, std::nullopt, true, "Failed to execute git merge-base: " + enoent},
      {missing, "HEAD", true, "Failed to execute git rev-parse: " + enoent},
      {repo.root(), std::nullopt, false, "Failed to execute git merge-base: " + enoent},
  };
  for (const Case& c : cases) {
    std::optional<ScopedEnv> path;
    if (!c.git_on_path) path.emplace("PATH", empty.path());
    Result<ChangeSet> changes = get_changed_files(c.root, "main", c.head);
    ASSERT_FALSE(changes);
    EXPECT_EQ(changes.error().display(), c.message);
  }
  Result<std::optional<std::string>> shown = show_file_at_revision(missing, "HEAD", "a.ts");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().display(), "Failed to execute git show: " + enoent);
  Result<std::string> diff = run_git_diff(missing, "HEAD", std::nullopt);
  ASSERT_FALSE(diff);
  EXPECT_EQ(diff.error().display(), "Failed to execute git diff: " + enoent);
}

TEST(GetChangedFilesTest, RefusesRevisionsThatLookLikeOptions) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n"}});
  repo.commit({"a.ts"});
  const std::string output = repo.path("written-by-git");
  const std::string suffix = "': a revision must not start with '-'";
  struct Case {
    std::string base;
    std::optional<std::string> head;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-x", std::nullopt, "Invalid base revision '-x" + suffix},
      {"--output=" + output, std::nullopt, "Invalid base revision '--output=" + output + suffix},
      {"main", "--output=" + output, "Invalid head revision '--output=" + output + suffix},
      {"-x", "-y", "Invalid base revision '-x" + suffix},
  };
  const auto user_dirs = repo.use_user_dirs();
  const GitOnPath recorder = GitOnPath::recorder();
  for (const Case& c : cases) {
    Result<ChangeSet> changes = get_changed_files(repo.root(), c.base, c.head);
    ASSERT_FALSE(changes) << c.base;
    EXPECT_EQ(changes.error().display(), c.message);
  }
  Result<std::optional<std::string>> shown = show_file_at_revision(repo.root(), "--output=" + output, "a.ts");
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().display(), "Invalid revision '--output=" + output + suffix);
  EXPECT_THAT(recorder.invocations(), ElementsAre());
  EXPECT_FALSE(std::filesystem::exists(output));
}

TEST(GetChangedFilesTest, OnlyUntrackedFilesGiveAnEmptyListAndAWarning) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n"}});
  repo.commit({"a.ts"});
  repo.write({{"new.ts", "1\n"}});

  const auto user_dirs = repo.use_user_dirs();
  log::CapturingSink sink;
  Result<ChangeSet> changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, Files{});
  EXPECT_EQ(changes->base_commit, rev(repo, "HEAD"));
  EXPECT_THAT(sink.texts(Level::Warn, kTarget), ElementsAre("No changed files found in diff"));
}

// Settings that change what `git diff` prints must not change what is read from it.
TEST(GetChangedFilesTest, TheUsersDiffSettingsDoNotChangeTheAnswer) {
  TempRepo repo;
  repo.write({{"src/a.ts", "1\n2\n"}, {"b.ts", "1\n"}});
  repo.commit({"."});
  repo.write({{"src/a.ts", "1\nzwei\n"}, {"b.ts", "one\n"}});
  repo.write_base("home/.gitconfig",
                  "[diff]\n\tnoprefix = true\n\tmnemonicPrefix = true\n\texternal = false\n"
                  "[color]\n\tui = always\n\tdiff = always\n");

  const auto user_dirs = repo.use_user_dirs();
  Result<ChangeSet> changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, (Files{{"b.ts", {1}, {1}}, {"src/a.ts", {2}, {2}}}));
}

TEST(GetChangedFilesTest, AWorkspaceRootBelowTheTopLevelSeesItsOwnFilesOnly) {
  TempRepo repo;
  repo.write({{"packages/app/src/x.ts", "1\n2\n"}, {"other/y.ts", "1\n"}, {"packages/app/only-at-head.ts", ""}});
  repo.commit({"."});
  repo.write({{"packages/app/src/x.ts", "1\n2\n3\n"}, {"other/y.ts", "changed\n"}});
  const std::string root = repo.path("packages/app");

  const auto user_dirs = repo.use_user_dirs();
  Result<ChangeSet> changes = get_changed_files(root, "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, (Files{{"src/x.ts", {3}, {}}}));

  Result<std::optional<std::string>> shown = show_file_at_revision(root, changes->base_commit, "src/x.ts");
  ASSERT_TRUE(shown) << shown.error().display();
  EXPECT_EQ(*shown, "1\n2\n");
  EXPECT_EQ(*show_file_at_revision(root, "HEAD", "only-at-head.ts"), "");
}

TEST(ShowFileAtRevisionTest, AnAbsentFileIsNoError) {
  TempRepo repo;
  repo.write({{"a.ts", "old \xff\n"}});
  repo.commit({"a.ts"});
  const std::string base = rev(repo, "HEAD");
  repo.write({{"a.ts", "new\n"}, {"added.ts", "x\n"}});
  repo.commit({"a.ts", "added.ts"});

  const auto user_dirs = repo.use_user_dirs();
  const GitOnPath recorder = GitOnPath::recorder();
  log::CapturingSink sink;
  EXPECT_EQ(*show_file_at_revision(repo.root(), base, "a.ts"), "old \uFFFD\n");
  EXPECT_EQ(*show_file_at_revision(repo.root(), "main", "a.ts"), "new\n");
  EXPECT_EQ(*show_file_at_revision(repo.root(), base, "added.ts"), std::nullopt);
  EXPECT_THAT(sink.texts(Level::Debug, kTarget),
              ElementsAre("git show " + base + ":./added.ts returned non-zero (file likely absent at base); skipping"));
  EXPECT_EQ(recorder.invocations().front(), (Invocation{"show", base + ":./a.ts"}));
}

// One working tree with every kind of change at once, through real git from end to end.
TEST(GetChangedFilesTest, KindsOfChangeEndToEnd) {
  TempRepo repo;
  repo.write({{"edit.ts", "1\n2\n3\n"},
              {"gone.ts", "1\n2\n"},
              {"moved.ts", "moved\ncontent\nhere\n"},
              {"renamed.ts", "a\nb\nc\nd\ne\n"},
              {"run.sh", "echo\n"},
              {"img.bin", std::string("\0\1\2", 3)},
              {"my file.ts", "1\n"},
              {"q\"uote\\.ts", "1\n"},
              {"caf\u00e9.ts", "1\n"}});
  repo.commit({"."});
  repo.write({{"edit.ts", "1\n3\n4\n"},
              {"renamed.ts", "a\nb\nc\nd\nE\n"},
              {"img.bin", std::string("\0\1\3", 3)},
              {"my file.ts", "1\n2\n"},
              {"q\"uote\\.ts", "one\n"},
              {"caf\u00e9.ts", "1\n2\n"},
              {"empty.ts", ""}});
  std::filesystem::remove(repo.path("gone.ts"));
  std::filesystem::permissions(repo.path("run.sh"), std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
  std::filesystem::create_directory(repo.path("dir"));
  repo.git({"mv", "moved.ts", "dir/moved.ts"});
  repo.git({"mv", "renamed.ts", "r\u00e9named.ts"});
  repo.git({"add", "empty.ts"});

  const auto user_dirs = repo.use_user_dirs();
  Result<ChangeSet> changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  // git lists files by path. Mode-only changes and empty new files yield nothing; a pure rename
  // yields line 1 and its source; a deletion yields the base's lines.
  EXPECT_EQ(changes->files, (Files{{"caf\u00e9.ts", {2}, {}},
                                   {"dir/moved.ts", {1}, {}, ChangeKind::Modified, "moved.ts"},
                                   {"moved.ts", {}, {}, ChangeKind::Deleted},
                                   {"edit.ts", {3}, {2}},
                                   {"gone.ts", {}, {1, 2}, ChangeKind::Deleted},
                                   {"img.bin", {}, {}},
                                   {"my file.ts", {2}, {}},
                                   {"q\"uote\\.ts", {1}, {1}},
                                   {"r\u00e9named.ts", {5}, {5}, ChangeKind::Modified, "renamed.ts"},
                                   {"renamed.ts", {}, {}, ChangeKind::Deleted}}));
}

// git diff finds copies only when asked (-C or diff.renames=copies), and then only from a source
// that changed too; by default a copy is a new file with every line changed.
TEST(GetChangedFilesTest, CopiesShowAsNewFilesUnlessGitIsToldToFindThem) {
  TempRepo repo;
  const std::string text = "line one\nline two\nline three\nline four\nline five\n";
  repo.write({{"a.ts", text}});
  repo.commit({"a.ts"});
  repo.write({{"copy.ts", text}, {"a.ts", text + "six\n"}});
  repo.git({"add", "copy.ts"});

  const auto user_dirs = repo.use_user_dirs();
  Result<ChangeSet> changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, (Files{{"a.ts", {6}, {}}, {"copy.ts", {1, 2, 3, 4, 5}, {}, ChangeKind::Added}}));

  repo.git({"config", "diff.renames", "copies"});
  changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, (Files{{"a.ts", {6}, {}}, {"copy.ts", {1}, {}, ChangeKind::Modified, "a.ts"}}));
}

}  // namespace
}  // namespace talvek

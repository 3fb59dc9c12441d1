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
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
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

// git's arguments as this code passes them: every command asks for quoted names.
Invocation git_call(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "core.quotePath=true", "-c", "core.fsmonitor=false"});
  return args;
}
Invocation verify(const std::string& revision) {
  return git_call({"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{commit}"});
}
Invocation merge_base(const std::string& base, const std::string& second) {
  return git_call({"merge-base", "--end-of-options", base, second});
}
Invocation diff(const std::string& range) {
  return git_call({"diff", "--unified=0", "--relative", "--no-color", "--no-ext-diff", "--no-textconv", "--src-prefix=a/",
                   "--dst-prefix=b/", "--find-renames", "--inter-hunk-context=0", "--submodule=short", range, "--"});
}
Invocation ls_files() { return git_call({"ls-files", "--others", "--exclude-standard", "-z"}); }

ChangedFile added(std::string path, std::vector<std::uint64_t> lines) {
  return {std::move(path), std::move(lines), {}, ChangeKind::Added};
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
  const std::string main = rev(repo, "main");
  repo.git({"checkout", "-q", "feature"});
  repo.write({{"a.ts", "1\ntwo\nthree\n"}, {"staged.ts", "x\n"}, {"untracked.ts", "x\ny"}});
  repo.git({"add", "staged.ts"});

  const auto user_dirs = repo.use_user_dirs();
  const GitOnPath recorder = GitOnPath::recorder();
  log::CapturingSink sink;
  Result<ChangeSet> changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->base_commit, fork);
  EXPECT_EQ(changes->files,
            (Files{{"a.ts", {2, 3}, {2, 3}}, added("staged.ts", {1}), added("untracked.ts", {1, 2})}));
  EXPECT_THAT(changes->warnings, ElementsAre());
  // The diff and the untracked files are asked side by side, in either order.
  const std::vector<Invocation> calls = recorder.invocations();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_THAT(std::vector(calls.begin(), calls.begin() + 2), ElementsAre(verify("main"), merge_base(main, "HEAD")));
  EXPECT_THAT(std::vector(calls.begin() + 2, calls.end()), UnorderedElementsAre(diff(fork), ls_files()));
  EXPECT_THAT(sink.texts(Level::Debug, kTarget),
              ElementsAre("Getting diff for base: main", "Merge base: " + fork, "Found 3 changed files"));
}

// One history for every pair of revisions: main and feature fork at `fork`, then both move on;
// `other` shares no history with them.
TEST(GetChangedFilesTest, RevisionsAreComparedFromTheirMergeBase) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n"}, {"b.ts", "1\n"}});
  repo.commit({"."});
  const std::string fork = rev(repo, "HEAD");
  repo.git({"checkout", "-q", "-b", "feature"});
  repo.write({{"a.ts", "1\n2\n"}});
  repo.commit({"a.ts"});
  repo.git({"checkout", "-q", "main"});
  repo.write({{"b.ts", "1\n2\n"}});
  repo.commit({"b.ts"});
  repo.git({"checkout", "-q", "--orphan", "other"});
  repo.git({"rm", "-rqf", "."});
  repo.write({{"a.ts", "1\n2\n3\n"}});
  repo.commit({"a.ts"});
  const std::string other = rev(repo, "other");
  repo.git({"checkout", "-q", "feature"});
  repo.write({{"a.ts", "working tree only\n"}});

  const auto no_merge_base = [](const std::string& base, const std::string& head) {
    return "No merge base between '" + base + "' and '" + head + "' (a shallow clone?): comparing with '" + base +
           "' itself";
  };
  struct Case {
    std::string base;
    std::optional<std::string> head;
    std::string base_commit;
    Files files;
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      // main's own commit after the fork is not a change of the feature, with or without a head.
      {"main", "feature", fork, {{"a.ts", {2}, {}}}, {}},
      {"main", std::nullopt, fork, {{"a.ts", {1}, {1}}}, {}},
      {"feature", "main", fork, {{"b.ts", {2}, {}}}, {}},
      {"main~1", "feature~0", fork, {{"a.ts", {2}, {}}}, {}},
      // No common history: the base itself, and a warning that says so.
      {"other", "feature", other, {{"a.ts", {}, {3}}, {"b.ts", {1}, {}, ChangeKind::Added}},
       {no_merge_base("other", "feature")}},
      {"other", std::nullopt, other, {{"a.ts", {1}, {1, 2, 3}}, {"b.ts", {1}, {}, ChangeKind::Added}},
       {no_merge_base("other", "HEAD")}},
  };
  const auto user_dirs = repo.use_user_dirs();
  for (const Case& c : cases) {
    const std::string label = c.base + ".." + c.head.value_or("(working tree)");
    log::CapturingSink sink;
    Result<ChangeSet> changes = get_changed_files(repo.root(), c.base, c.head);
    ASSERT_TRUE(changes) << label << ": " << changes.error().display();
    EXPECT_EQ(changes->base_commit, c.base_commit) << label;
    EXPECT_EQ(changes->files, c.files) << label;
    EXPECT_EQ(changes->warnings, c.warnings) << label;
    EXPECT_EQ(std::ranges::count(sink.texts(Level::Debug, kTarget), "Falling back to using base ref directly"),
              c.warnings.size())
        << label;
  }
}

TEST(GetChangedFilesTest, RevisionsThatNameNoCommitAreRefused) {
  TempRepo repo;
  repo.write({{"a.ts", "1\n"}, {"dir/b.ts", "1\n"}});
  repo.commit({"."});
  const std::string tree = rev(repo, "HEAD^{tree}");
  const TempRepo plain(false);

  const auto user_dirs = repo.use_user_dirs();
  const ScopedEnv locale("LC_ALL", "C");
  struct Case {
    std::string root;
    std::string base;
    std::optional<std::string> head;
    std::string message;
    ErrorKind kind = ErrorKind::UnknownRevision;
  };
  const std::vector<Case> cases = {
      {repo.root(), "nope", std::nullopt, "'nope' is not a revision"},
      {repo.root(), "nope", "HEAD", "'nope' is not a revision"},
      {repo.root(), "HEAD", "nope", "'nope' is not a revision"},
      // A file or a directory of the work tree would reach `git diff` as a path.
      {repo.root(), "a.ts", std::nullopt, "'a.ts' is not a revision"},
      {repo.root(), "main", "dir", "'dir' is not a revision"},
      {repo.root(), "HEAD:a.ts", std::nullopt, "'HEAD:a.ts' is not a revision"},
      {repo.root(), tree, std::nullopt, "'" + tree + "' is not a revision"},
      {repo.root(), "main..HEAD", std::nullopt, "'main..HEAD' is not a revision"},
      {repo.root(), "", std::nullopt, "Invalid base revision '': a revision must not be empty"},
      {repo.root(), "main", "", "Invalid head revision '': a revision must not be empty"},
      {plain.root(), "main", std::nullopt,
       "Git rev-parse failed for 'main': " + git_stderr(plain, {"rev-parse", "--verify", "--quiet", "main^{commit}"}),
       ErrorKind::NotAGitRepository},
  };
  const GitOnPath recorder = GitOnPath::recorder();
  for (const Case& c : cases) {
    Result<ChangeSet> changes = get_changed_files(c.root, c.base, c.head);
    ASSERT_FALSE(changes) << c.base;
    EXPECT_EQ(changes.error().kind(), c.kind) << c.base;
    EXPECT_EQ(changes.error().display(), c.message);
  }
  EXPECT_THAT(git_stderr(plain, {"rev-parse", "main"}), StartsWith("fatal: not a git repository"));
  // No diff ever ran.
  for (const Invocation& call : recorder.invocations()) EXPECT_THAT(call, Not(Contains("diff")));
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
      {missing, std::nullopt, true, "Failed to execute git rev-parse: " + enoent},
      {missing, "HEAD", true, "Failed to execute git rev-parse: " + enoent},
      {repo.root(), std::nullopt, false, "Failed to execute git rev-parse: " + enoent},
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
  Result<std::optional<std::string>> merge = resolve_merge_base(missing, "HEAD", "HEAD");
  ASSERT_FALSE(merge);
  EXPECT_EQ(merge.error().display(), "Failed to execute git merge-base: " + enoent);
  Result<std::vector<std::string>> untracked = list_untracked_files(missing);
  ASSERT_FALSE(untracked);
  EXPECT_EQ(untracked.error().display(), "Failed to execute git ls-files: " + enoent);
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

// Untracked files that git does not ignore are added files of the working tree, after the diff's
// files, by path; relative to a workspace root below the top level, and only those below it.
TEST(GetChangedFilesTest, UntrackedFilesAreAddedFiles) {
  TempRepo repo;
  repo.write({{"ws/.gitignore", "ignored.ts\n"}, {"ws/t.ts", "1\n"}});
  repo.commit({"."});
  repo.write({{"ws/t.ts", "1\n2\n"},
              {"ws/z.ts", "a\nb\nc\n"},
              {"ws/no-newline.ts", "a\nb"},
              {"ws/empty.ts", ""},
              {"ws/bin.dat", std::string("a\nb\0c\n", 6)},
              {"ws/ignored.ts", "x\n"},
              {"ws/dir/sub dir/caf\xff.ts", "x\n"},
              {"outside.ts", "x\n"}});
  std::filesystem::create_symlink("z.ts", repo.path("ws/link.ts"));
  repo.git({"init", "-q", "ws/nested"});  // a repository of its own: not this one's files
  repo.write({{"ws/nested/n.ts", "x\n"}});
  const std::string root = repo.path("ws");

  const auto user_dirs = repo.use_user_dirs();
  log::CapturingSink sink;
  Result<ChangeSet> changes = get_changed_files(root, "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, (Files{{"t.ts", {2}, {}},
                                   added("bin.dat", {}),
                                   added("dir/sub dir/caf\xff.ts", {1}),
                                   added("empty.ts", {}),
                                   added("link.ts", {}),
                                   added("no-newline.ts", {1, 2}),
                                   added("z.ts", {1, 2, 3})}));

  // Between two commits the working tree plays no part.
  std::filesystem::remove_all(repo.path("ws/nested"));
  repo.commit({"."});
  changes = get_changed_files(root, "main~1", "main");
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files.size(), 7u);
  repo.write({{"ws/later.ts", "x\n"}});
  changes = get_changed_files(root, "main", "main");
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, Files{});
  EXPECT_THAT(sink.texts(Level::Warn, kTarget), ElementsAre("No changed files found in diff"));
}

// Settings that change what `git diff` prints must not change what is read from it.
TEST(GetChangedFilesTest, TheUsersDiffSettingsDoNotChangeTheAnswer) {
  TempRepo repo;
  const std::string moved = "line one\nline two\nline three\nline four\nline five\n";
  repo.write({{"src/a.ts", "1\n2\n3\n4\n5\n"}, {"b.ts", "1\n"}, {"caf\xe9.ts", "1\n"}, {"old.ts", moved}});
  repo.commit({"."});
  repo.write({{"src/a.ts", "1\nzwei\n3\nvier\n5\n"}, {"b.ts", "one\n"}, {"caf\xe9.ts", "1\n2\n"}, {"new.ts", moved}});
  std::filesystem::remove(repo.path("old.ts"));
  repo.git({"add", "-A"});
  repo.write_base("home/attributes", "*.ts diff=upper\n");
  repo.write_base("home/.gitconfig",
                  "[core]\n\tquotePath = false\n\tattributesFile = " + repo.home() + "/attributes\n"
                  "[diff]\n\tnoprefix = true\n\tmnemonicPrefix = true\n\texternal = false\n\trenames = false\n"
                  "\tinterHunkContext = 5\n\trelative = false\n"
                  "[diff \"upper\"]\n\ttextconv = sed s/1/one/\n"
                  "[color]\n\tui = always\n\tdiff = always\n");

  const auto user_dirs = repo.use_user_dirs();
  Result<ChangeSet> changes = get_changed_files(repo.root(), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, (Files{{"b.ts", {1}, {1}},
                                   {"caf\xe9.ts", {2}, {}},
                                   {"new.ts", {1}, {}, ChangeKind::Modified, "old.ts"},
                                   {"old.ts", {}, {}, ChangeKind::Deleted},
                                   {"src/a.ts", {2, 4}, {2, 4}}}));
  changes = get_changed_files(repo.path("src"), "main", std::nullopt);
  ASSERT_TRUE(changes) << changes.error().display();
  EXPECT_EQ(changes->files, (Files{{"a.ts", {2, 4}, {2, 4}}}));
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
              ElementsAre("git cat-file blob " + base + ":./added.ts returned non-zero (file likely absent at base); skipping"));
  EXPECT_EQ(recorder.invocations().front(), git_call({"cat-file", "blob", base + ":./a.ts"}));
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
  // git lists files by path. A mode-only change and an empty new file have no lines; a pure
  // rename yields line 1 and its source; a deletion yields the base's lines.
  EXPECT_EQ(changes->files, (Files{{"caf\u00e9.ts", {2}, {}},
                                   {"dir/moved.ts", {1}, {}, ChangeKind::Modified, "moved.ts"},
                                   {"moved.ts", {}, {}, ChangeKind::Deleted},
                                   {"edit.ts", {3}, {2}},
                                   added("empty.ts", {}),
                                   {"gone.ts", {}, {1, 2}, ChangeKind::Deleted},
                                   {"img.bin", {}, {}, ChangeKind::Modified, std::nullopt, true},
                                   {"my file.ts", {2}, {}},
                                   {"q\"uote\\.ts", {1}, {1}},
                                   {"run.sh", {}, {}},
                                   {"r\u00e9named.ts", {5}, {5}, ChangeKind::Modified, "renamed.ts"},
                                   {"renamed.ts", {}, {}, ChangeKind::Deleted}}));
}

// A copy is a new file with every line changed, whatever diff.renames the user sets.
TEST(GetChangedFilesTest, CopiesShowAsNewFilesWhateverTheUsersSettings) {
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
  EXPECT_EQ(changes->files, (Files{{"a.ts", {6}, {}}, {"copy.ts", {1, 2, 3, 4, 5}, {}, ChangeKind::Added}}));
}

}  // namespace
}  // namespace talvek

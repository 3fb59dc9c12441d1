/*
 * Checks how a workspace's lockfile is detected and how lockfile and package.json text is read,
 * from the working tree or from a git revision. The working-tree tests build small directories,
 * some with links, broken bytes or sparse files, and compare the text or the exact error. The git
 * tests either commit to a temporary repository and ask real git, or put a scripted git on the
 * path whose answers to the size, content and tree questions are set first. A recorder on the path
 * shows which git commands ran, so a test can prove that a step was skipped. The last group puts
 * these reads together in collect_manifests, which gives manifests for a head side and a base side
 * along with warnings.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lockfile/lockfile.hpp"
#include "git_on_path.hpp"
#include "temp_repo.hpp"

namespace talvek::lockfile {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TempRepo;

using testing::GitOnPath;
using testing::Invocation;

// A file of `size` zero bytes that takes no room on disk.
void sparse_file(const std::string& path, off_t size) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // O_TRUNC empties a file left by an earlier call before ftruncate stretches it, so the whole
  // length reads as zero bytes even when the same path is used twice. The assertions below leave
  // this helper alone on failure: the calling test goes on.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::ftruncate(fd, size), 0) << path;
  ::close(fd);
}

// The id printed by rev-parse ends in a newline, which would break a name such as
// "<id>:./yarn.lock", so the last character is dropped. The check for empty output matters because
// pop_back on an empty string is undefined.
std::string head(const TempRepo& repo) {
  std::string out = repo.git({"rev-parse", "HEAD"}).out;
  if (!out.empty()) out.pop_back();
  return out;
}

// The error text of a failed result, or a note that it did not fail.
template <class T>
std::string error_of(const Result<T>& result) {
  // A success gives a fixed text instead of reaching for an error that is not there, so a
  // comparison with an expected message simply fails and prints both strings.
  return result ? std::string("<no error>") : result.error().display();
}

// ---------------------------------------------------------------------------------------------
// Detection and the working-tree lockfile

TEST(LockfileRetrievalTest, DetectionTakesTheFirstLockfileInTheFixedOrder) {
  // Link points at a real file and BrokenLink at a name that does not exist. The pair separates a
  // test of the link's target from a test of the directory entry alone.
  enum class Entry { File, Link, BrokenLink };
  struct Case {
    std::vector<std::pair<std::string, Entry>> entries;
    std::optional<LockfileKind> expected;
  };
  // The pairs fix the order: yarn before pnpm, and both npm and pnpm before bun. Where bun.lock is
  // written first and still loses, the order of creation is shown not to matter. A link to a real
  // file counts as a lockfile, while a broken package-lock.json link is passed over and yarn.lock
  // is found. Neither package.json nor bun.lockb is taken for a lockfile.
  const std::vector<Case> cases = {
      {{{"yarn.lock", Entry::File}, {"pnpm-lock.yaml", Entry::File}}, LockfileKind::Yarn},
      {{{"bun.lock", Entry::File}, {"package-lock.json", Entry::File}}, LockfileKind::Npm},
      {{{"bun.lock", Entry::File}, {"pnpm-lock.yaml", Entry::File}}, LockfileKind::Pnpm},
      {{{"bun.lock", Entry::File}}, LockfileKind::Bun},
      {{{"bun.lock", Entry::File}, {"pnpm-lock.yaml", Entry::Link}}, LockfileKind::Pnpm},
      {{{"package-lock.json", Entry::BrokenLink}, {"yarn.lock", Entry::File}}, LockfileKind::Yarn},
      {{{"package.json", Entry::File}, {"bun.lockb", Entry::File}}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case keeps the entries of one case from deciding the next.
    TempDir dir;
    dir.write("elsewhere/real.lock", "x");
    std::filesystem::create_directories(dir.path("ws"));
    std::string names;
    for (const auto& [name, entry] : c.entries) {
      names += name + " ";
      if (entry == Entry::File) dir.write("ws/" + name, "x");
      // A relative link target is resolved from the directory that holds the link, so from ws/ the
      // "../elsewhere" part leads to the sibling directory written above.
      if (entry == Entry::Link) std::filesystem::create_symlink("../elsewhere/real.lock", dir.path("ws/" + name));
      if (entry == Entry::BrokenLink) std::filesystem::create_symlink("../elsewhere/gone", dir.path("ws/" + name));
    }
    EXPECT_EQ(detect_lockfile(dir.path("ws")), c.expected) << names;
  }
}

TEST(LockfileRetrievalTest, ReadsTheLockfileOfTheGivenKind) {
  TempDir dir;
  // All four lockfiles lie side by side with different texts, so a read that ran the detection
  // instead of following the given kind would return the wrong text for some of them.
  for (const LockfileKind kind : {LockfileKind::Npm, LockfileKind::Yarn, LockfileKind::Pnpm, LockfileKind::Bun}) {
    dir.write(std::string(lockfile_file_name(kind)), "text of " + std::string(lockfile_file_name(kind)));
  }
  // The names are spelled out here because the files above were written under whatever
  // lockfile_file_name returned. Without literals to compare with, a wrong name would be used on
  // both sides and go unnoticed.
  const std::vector<std::pair<LockfileKind, std::string>> kinds = {{LockfileKind::Npm, "package-lock.json"},
                                                                   {LockfileKind::Yarn, "yarn.lock"},
                                                                   {LockfileKind::Pnpm, "pnpm-lock.yaml"},
                                                                   {LockfileKind::Bun, "bun.lock"}};
  for (const auto& [kind, name] : kinds) {
    EXPECT_EQ(lockfile_file_name(kind), name);
    EXPECT_EQ(read_lockfile_at_head(dir.path(), kind), "text of " + name);
  }
}

TEST(LockfileRetrievalTest, WorkingTreeLockfileErrors) {
  TempDir dir;
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is "(" and not a continuation byte, so the
  // text is invalid although the file can be read.
  dir.write("yarn.lock", "ok \xC3\x28");
  // A directory has metadata and can be opened, but reading it fails with error 21. The expected
  // message therefore carries the prefix of the read step, while the missing file further down
  // carries that of the metadata step.
  std::filesystem::create_directories(dir.path("pnpm-lock.yaml"));

  const Result<std::string> missing = read_lockfile_at_head(dir.path(), LockfileKind::Npm);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Other);
  EXPECT_EQ(missing.error().display(), "Read lockfile metadata: No such file or directory (os error 2)");
  EXPECT_EQ(error_of(read_lockfile_at_head(dir.path(), LockfileKind::Yarn)),
            "Read lockfile: stream did not contain valid UTF-8");
  EXPECT_EQ(error_of(read_lockfile_at_head(dir.path(), LockfileKind::Pnpm)),
            "Read lockfile: Is a directory (os error 21)");
}

TEST(LockfileRetrievalTest, WorkingTreeLockfileSizeLimitIsInclusive) {
  TempDir dir;
  // 268435456 is 256 * 1024 * 1024, the largest size still accepted. Zero bytes are valid UTF-8,
  // so the text passes the encoding check too and comes back at full length.
  sparse_file(dir.path("package-lock.json"), 268435456);
  const Result<std::string> at_limit = read_lockfile_at_head(dir.path(), LockfileKind::Npm);
  ASSERT_TRUE(at_limit) << at_limit.error().display();
  EXPECT_EQ(at_limit->size(), 268435456u);

  // One byte more on the same path is refused. The message gives the limit in MB but the size in
  // bytes, so that a file just over the limit can be told from one at it.
  sparse_file(dir.path("package-lock.json"), 268435457);
  EXPECT_EQ(error_of(read_lockfile_at_head(dir.path(), LockfileKind::Npm)),
            "Lockfile " + dir.path("package-lock.json") + " exceeds 256 MB size limit (268435457 bytes)");
}

// ---------------------------------------------------------------------------------------------
// Reading from git

TEST(LockfileRetrievalTest, BlobAtRevisionIsAbsentWhereTheRevisionLacksThePath) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  // Git translates its messages by locale, and an absent path is told from a real failure by the
  // wording of the message. The C locale keeps that wording in English on every machine.
  const ScopedEnv locale("LC_ALL", "C");
  repo.write({{"yarn.lock", "v1\n"}});
  repo.commit({"yarn.lock"});
  const std::string first = head(repo);
  // The second commit changes yarn.lock and adds two files, so the same path can be asked at a
  // revision that has it and at one that lacks it.
  repo.write({{"yarn.lock", "v2\n"}, {"bun.lock", "added\n"}, {"gone.lock", "x"}});
  repo.commit({"yarn.lock", "bun.lock", "gone.lock"});
  const std::string second = head(repo);
  // The file leaves the disk but stays in the second commit. Git words its message differently for
  // a path that is missing in the revision but present on disk, so both situations are needed.
  std::filesystem::remove(repo.path("gone.lock"));

  struct Case {
    std::string revision, path;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {first, "yarn.lock", "v1\n"},
      {second, "yarn.lock", "v2\n"},
      {second, "never.lock", std::nullopt},  // git: "does not exist"
      {first, "bun.lock", std::nullopt},     // on disk, added after the revision: "exists on disk, but not in"
      {first, "gone.lock", std::nullopt},    // added after the revision, no longer on disk
      {second, "gone.lock", "x"},
  };
  for (const Case& c : cases) {
    const Result<std::optional<std::string>> text = read_blob_at_revision(repo.root(), c.revision, c.path);
    // Absence is a success that holds nothing, not an error. The outer result must therefore be
    // good in every case here before the inner optional is compared.
    ASSERT_TRUE(text) << c.path << ": " << text.error().display();
    EXPECT_EQ(*text, c.expected) << c.revision << " " << c.path;
  }
}

TEST(LockfileRetrievalTest, BlobAtRevisionErrorsFromRealGit) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  const ScopedEnv locale("LC_ALL", "C");
  // The literal is split after \xFF because "c" and "d" are hex digits and would be read as part
  // of the escape. The index in each message is the offset of the first bad byte: 2 after "ab", 1
  // after "a". E2 82 is the start of a three-byte character that ends too soon, hence
  // "incomplete". ED A0 would encode a surrogate, which UTF-8 forbids, so the sequence is already
  // wrong after one byte.
  repo.write({{"bad.lock", "ab\xFF" "cd"}, {"cut.lock", "ab\xE2\x82"}, {"surrogate.lock", "a\xED\xA0\x80"}});
  repo.commit({"."});
  const std::string rev = head(repo);
  TempDir plain;  // not a git repository

  struct Case {
    std::string root, path, expected;
  };
  const std::vector<Case> cases = {
      {repo.root(), "bad.lock",
       "Invalid UTF-8 in '" + rev + ":./bad.lock': invalid utf-8 sequence of 1 bytes from index 2"},
      {repo.root(), "cut.lock",
       "Invalid UTF-8 in '" + rev + ":./cut.lock': incomplete utf-8 byte sequence from index 2"},
      {repo.root(), "surrogate.lock",
       "Invalid UTF-8 in '" + rev + ":./surrogate.lock': invalid utf-8 sequence of 1 bytes from index 1"},
      {plain.path(), "yarn.lock",
       "git cat-file -s failed for '" + rev + ":./yarn.lock': fatal: not a git repository (or any of the parent "
       "directories): .git"},
      {plain.path("missing"), "yarn.lock", "Failed to execute git cat-file -s: No such file or directory (os error 2)"},
  };
  // The two last cases fail at different points. In the plain directory git starts and reports the
  // problem itself, so its message is passed on. The directory "missing" is never created, so git
  // cannot be started there and the message is that of the system.
  for (const Case& c : cases) {
    const Result<std::optional<std::string>> text = read_blob_at_revision(c.root, rev, c.path);
    ASSERT_FALSE(text) << c.path;
    EXPECT_EQ(text.error().kind(), ErrorKind::Other);
    EXPECT_EQ(text.error().display(), c.expected);
  }
}

// The blob is made from a sparse file and committed through the index, so no 256 MiB file is
// written; git still hashes and compresses it once (about a second).
TEST(LockfileRetrievalTest, BlobAboveTheLimitIsRefusedBeforeItsContentIsAsked) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  sparse_file(repo.path("big.bin"), 268435457);
  // With -w the blob is stored in the repository and its id is printed, followed by the newline
  // that is dropped next. The file on disk is not needed after that.
  std::string oid = repo.git({"hash-object", "-w", "big.bin"}).out;
  oid.pop_back();
  std::filesystem::remove(repo.path("big.bin"));
  // The index entry is made from mode, id and path alone, without a file of that name in the
  // working tree. The commit then has to take the index as it stands: with -a it would see
  // package-lock.json as deleted.
  repo.git({"update-index", "--add", "--cacheinfo", "100644," + oid + ",package-lock.json"});
  repo.git({"commit", "-q", "-m", "big"});
  const std::string rev = head(repo);

  // The recorder is set up after the repository is ready, so the calls that built the commit are
  // not in its list.
  const GitOnPath git = GitOnPath::recorder();
  EXPECT_EQ(error_of(read_blob_at_revision(repo.root(), rev, "package-lock.json")),
            "Git object '" + rev + ":./package-lock.json' exceeds 256 MB size limit (268435457 bytes)");
  // The size question is the whole conversation. A "cat-file -p" in the list would mean that the
  // content over 256 MiB had been fetched before the limit was applied.
  EXPECT_THAT(git.invocations(), ElementsAre(Invocation{"cat-file", "-s", rev + ":./package-lock.json"}));
}

TEST(LockfileRetrievalTest, SizeAnswerIsParsedStrictly) {
  // The scripted git answers by question: "size" stands for cat-file -s, "content" for cat-file -p
  // and "tree" for ls-tree. The directory needs no repository, since real git is not asked.
  const GitOnPath git = GitOnPath::scripted();
  TempDir root;
  git.answer("content", "text");
  struct Case {
    std::string size_out;
    std::string expected;  // the text read, or the error
  };
  const std::string object = "REV:./yarn.lock";
  // White space around the number and a single leading plus are accepted; a sign alone, a second
  // sign, a minus or an inner tab are not. 18446744073709551615 is the largest 64-bit value, so it
  // parses and then fails the limit, while one more overflows and counts as unparseable. The
  // quoted text in the message is the trimmed answer with a tab written as \t. The answer
  // 268435456 still yields the four bytes "text": the announced size is not compared with the
  // length received.
  const std::vector<Case> cases = {
      {"4\n", "text"},
      {" +4 \r\n", "text"},
      {"268435456\n", "text"},
      {"268435457\n", "Git object '" + object + "' exceeds 256 MB size limit (268435457 bytes)"},
      {"18446744073709551615", "Git object '" + object + "' exceeds 256 MB size limit (18446744073709551615 bytes)"},
      {"18446744073709551616\n",
       "git cat-file -s returned unparseable size for '" + object + "': \"18446744073709551616\""},
      {"\n", "git cat-file -s returned unparseable size for '" + object + "': \"\""},
      {"+\n", "git cat-file -s returned unparseable size for '" + object + "': \"+\""},
      {"++4\n", "git cat-file -s returned unparseable size for '" + object + "': \"++4\""},
      {"-4\n", "git cat-file -s returned unparseable size for '" + object + "': \"-4\""},
      {"4\t2\n", "git cat-file -s returned unparseable size for '" + object + "': \"4\\t2\""},
      {"4\xFF\n", "git cat-file -s returned non-UTF-8 for '" + object + "'"},
  };
  for (const Case& c : cases) {
    git.answer("size", c.size_out);
    const Result<std::optional<std::string>> text = read_blob_at_revision(root.path(), "REV", "yarn.lock");
    // The three outcomes, text, absent and error, become one string so that a single table column
    // can hold any of them.
    const std::string got = text ? text->value_or("<absent>") : text.error().display();
    EXPECT_EQ(got, c.expected) << ::testing::PrintToString(c.size_out);
  }
}

TEST(LockfileRetrievalTest, FailedGitAnswersAreSortedIntoAbsentAndErrors) {
  const GitOnPath git = GitOnPath::scripted();
  TempDir root;
  const std::string object = "REV:./yarn.lock";
  struct Case {
    std::string size_err;
    std::optional<std::string> error;  // nullopt: the absent result
  };
  // The match on git's words is case-sensitive: "Not a valid object name" means absent, while the
  // same words with a small "n" are an error. In the last case the message is trimmed at both ends
  // and the byte FF becomes the replacement character EF BF BD, so a broken message can still be
  // shown.
  const std::vector<Case> cases = {
      {"fatal: Not a valid object name REV:./yarn.lock\n", std::nullopt},
      {"fatal: path 'yarn.lock' does not exist in 'REV'\n", std::nullopt},
      {"fatal: bad file\n", std::nullopt},
      {"fatal: path 'yarn.lock' exists on disk, but not in 'REV'\n", std::nullopt},
      {"fatal: not a valid object name\n",
       "git cat-file -s failed for '" + object + "': fatal: not a valid object name"},
      {"\n  fatal: broken \xFF pack \n",
       "git cat-file -s failed for '" + object + "': fatal: broken \xEF\xBF\xBD pack"},
  };
  for (const Case& c : cases) {
    // 128 is the exit code git uses for fatal errors. It is the same in every case, so only the
    // error text can decide between absent and failed.
    git.answer("size", "", c.size_err, 128);
    const Result<std::optional<std::string>> text = read_blob_at_revision(root.path(), "REV", "yarn.lock");
    if (c.error) {
      EXPECT_EQ(error_of(text), *c.error);
    } else {
      ASSERT_TRUE(text) << text.error().display();
      EXPECT_EQ(*text, std::nullopt) << c.size_err;
    }
  }

  git.answer("size", "4\n");
  // Once the size is known the object exists, so a failing content read is an error and is not
  // reported as absent. Git's own "whatever" does not appear in the message.
  git.answer("content", "", "fatal: whatever\n", 1);
  EXPECT_EQ(error_of(read_blob_at_revision(root.path(), "REV", "yarn.lock")),
            "git cat-file -p failed for '" + object + "' (object exists but content unreadable)");
}

TEST(LockfileRetrievalTest, ListingSplitsLinesAndReportsFailures) {
  const GitOnPath git = GitOnPath::scripted();
  TempDir root;
  // The answer splits into four lines. The carriage return before the first newline goes, FF
  // becomes the replacement character, the empty line in the middle stays as an empty string, and
  // "c" counts although no newline ends it.
  git.answer("tree", "a/package.json\r\nb\xFF\n\nc");
  EXPECT_THAT(list_files_at_revision(root.path(), "REV"),
              ::testing::Optional(ElementsAre("a/package.json", "b\xEF\xBF\xBD", "", "c")));
  // By default git prints a path with non-ASCII bytes in quotes and with octal escapes, which
  // would match neither a pattern nor a later read. The option turns that off. The last recorded
  // call is the one just made.
  EXPECT_THAT(git.invocations().back(), ElementsAre("-c", "core.quotePath=false", "ls-tree", "-r", "--name-only", "REV"));

  git.answer("tree", "", "fatal: Not a valid object name REV\n", 128);
  // At this point a revision that git does not know is an error, while the blob read turns the
  // same message into an absent result.
  EXPECT_EQ(error_of(list_files_at_revision(root.path(), "REV")), "git ls-tree failed for 'REV'");
  EXPECT_EQ(error_of(list_files_at_revision(root.path("missing"), "REV")),
            "Failed to execute git ls-tree: No such file or directory (os error 2)");
}

// The workspace is ws/ inside the repository: the revision's files are read and listed relative
// to it, not to the repository's top level (which has a package.json and a lockfile of its own).
TEST(LockfileRetrievalTest, WorkspaceInASubdirectoryReadsItsOwnFiles) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  // The top level and ws/ both have a package.json and a yarn.lock with different texts, so
  // reading from the wrong level shows at once. The bytes C3 A9 put a non-ASCII letter into a
  // directory name.
  repo.write({{"package.json", R"({"workspaces": ["ws/*"]})"},
              {"yarn.lock", "top lock"},
              {"ws/package.json", R"({"workspaces": ["packages/*"]})"},
              {"ws/yarn.lock", "ws lock"},
              {"ws/packages/a/package.json", "A"},
              {"ws/packages/caf\xc3\xa9/package.json", "E"}});
  repo.commit({"."});
  const std::string rev = head(repo);
  const std::string ws = repo.path("ws");

  // Git resolves "rev:./path" from the directory it runs in, while "rev:path" starts at the top
  // level. Without the "./" this read would return "top lock".
  const Result<std::optional<std::string>> lock = read_blob_at_revision(ws, rev, "yarn.lock");
  ASSERT_TRUE(lock) << lock.error().display();
  EXPECT_EQ(*lock, "ws lock");
  EXPECT_THAT(list_files_at_revision(ws, rev),
              ::testing::Optional(ElementsAre("package.json", "packages/a/package.json", "packages/caf\xc3\xa9/package.json",
                                              "yarn.lock")));  // paths as they are, not quoted by git
  const Result<Manifests> manifests = collect_manifests(ws, rev, std::nullopt);
  ASSERT_TRUE(manifests) << manifests.error().display();
  EXPECT_THAT(manifests->base, ElementsAre(R"({"workspaces": ["packages/*"]})", "A", "E"));
}

// ---------------------------------------------------------------------------------------------
// The yarn manifests

TEST(LockfileRetrievalTest, WorkspacesArrayAndPackagesObjectGiveTheSameMembers) {
  // The array and the object form carry the same two patterns with a value between them that is
  // not a string, 7 or null. That entry is passed over without spoiling the patterns on either
  // side of it.
  for (const std::string root_manifest : {R"({"workspaces": ["packages/*", 7, "tools/x"]})",
                                          R"({"workspaces": {"packages": ["packages/*", null, "tools/x"]}})"}) {
    TempRepo repo;
    const auto user_dirs = repo.use_user_dirs();
    repo.write({{"package.json", root_manifest},
                {"packages/b/package.json", "B"},
                {"packages/a/package.json", "A"},
                {"tools/x/package.json", "X"},
                {"tools/y/package.json", "Y"}});
    repo.commit({"."});
    const Result<Manifests> manifests = collect_manifests(repo.root(), head(repo), std::nullopt);
    ASSERT_TRUE(manifests) << manifests.error().display();
    // The root manifest comes first, then the members in pattern order and by path within a
    // pattern: "A" before "B" although b was written first. tools/y is left out because the
    // pattern names tools/x alone.
    EXPECT_THAT(manifests->head, ElementsAre(root_manifest, "A", "B", "X")) << root_manifest;
    EXPECT_THAT(manifests->base, ElementsAre(root_manifest, "A", "B", "X")) << root_manifest;
  }
}

TEST(LockfileRetrievalTest, WorkingTreeMembersThatCannotBeReadAreSkipped) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  // The four patterns cover a directory with mixed content, a parent that does not exist, text
  // that is not a valid glob, and a plain path that turns out to be a symbolic link. The missing
  // parent gives neither a member nor a warning.
  const std::string root_manifest = R"({"workspaces": ["packages/*", "missing/*", "[unclosed", "linked"]})";
  repo.write({{"package.json", root_manifest},
              {"packages/a/package.json", "{}"},
              {"packages/not-json/package.json", "not json {"},
              {"packages/latin1/package.json", "caf\xE9"},
              {"packages/file.txt", "a file matching packages/*"},
              {"elsewhere/package.json", "{\"l\": 1}"}});
  std::filesystem::create_directories(repo.path("packages/no-manifest"));
  std::filesystem::create_symlink("elsewhere", repo.path("linked"));
  // The limit for a manifest is 10 MiB, 10485760 bytes, and it is inclusive: "big" is one byte
  // over and is dropped, "edge" is exactly at it and is kept.
  sparse_file(repo.path("packages/big/package.json"), 10485761);
  sparse_file(repo.path("packages/edge/package.json"), 10485760);
  // Just the root manifest is committed, so the base side knows the same patterns but finds no
  // members for them.
  repo.commit({"package.json"});

  const Result<Manifests> manifests = collect_manifests(repo.root(), head(repo), std::nullopt);
  ASSERT_TRUE(manifests) << manifests.error().display();
  // From here on this variable hides the function head, so the function has to be called before
  // it. The copy lets long texts be shortened, which keeps a failure from printing 10 MiB of zero
  // bytes.
  std::vector<std::string> head = manifests->head;
  for (std::string& text : head) {
    if (text.size() > 100) text = "<" + std::to_string(text.size()) + " bytes>";
  }
  // Index 2 is the "edge" manifest: the root is 0, packages/a is 1, and packages/big leaves no gap
  // because it was dropped. The untouched list is checked here since the copy no longer holds the
  // text.
  EXPECT_EQ(manifests->head.at(2), std::string(10485760, '\0'));
  EXPECT_THAT(head, ElementsAre(root_manifest, "{}", "<10485760 bytes>", "not json {", "{\"l\": 1}"));
  EXPECT_THAT(manifests->base, ElementsAre(root_manifest));  // the members are not committed
  // A directory without a manifest, and a file that matches a pattern, are no members; the rest
  // that was skipped is named.
  const std::string unknown =
      ": the dependencies it declares are unknown, so every package that a lockfile change reaches counts as a direct "
      "dependency";
  // The head side's warnings come before those of the base. "edge" and "not-json" are in the list
  // of texts and also warned about, because their text was read but declares nothing usable. "big"
  // and "latin1" are missing from that list altogether.
  EXPECT_THAT(manifests->warnings,
              ElementsAre("Skipped packages/big/package.json in the working tree (larger than 10 MiB)" + unknown,
                          "Skipped packages/edge/package.json in the working tree (not a JSON object)" + unknown,
                          "Skipped packages/latin1/package.json in the working tree (not UTF-8)" + unknown,
                          "Skipped packages/not-json/package.json in the working tree (not a JSON object)" + unknown,
                          "Skipped the workspace pattern \"[unclosed\" of package.json in the working tree (not a valid "
                          "glob): the members it names are unknown, so every package that a lockfile change reaches "
                          "counts as a direct dependency",
                          "Skipped the workspace pattern \"[unclosed\" of package.json at the base revision (not a valid "
                          "glob): the members it names are unknown, so every package that a lockfile change reaches "
                          "counts as a direct dependency"));
}

// With a head revision both sides come from git; at either, a member that is not JSON and a
// pattern that is not a glob are named.
TEST(LockfileRetrievalTest, HeadRevisionManifestsComeFromGit) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  const std::string root_manifest = R"({"workspaces": ["packages/*", "[unclosed"]})";
  repo.write({{"package.json", root_manifest}, {"packages/a/package.json", "A"}});
  repo.commit({"."});
  const std::string base = head(repo);
  // "[1]" is valid JSON but not an object, so it tests the stricter rule: the text is kept and a
  // warning is given.
  repo.write({{"packages/a/package.json", "{}"}, {"packages/b/package.json", "[1]"}});
  repo.commit({"."});
  // These edits are not committed. If the head side looked at the working tree, the root would be
  // "{}" with no members and the lists below would differ.
  repo.write({{"package.json", "{}"}, {"packages/a/package.json", "working tree"}});

  const Result<Manifests> manifests = collect_manifests(repo.root(), base, head(repo));
  ASSERT_TRUE(manifests) << manifests.error().display();
  EXPECT_THAT(manifests->head, ElementsAre(root_manifest, "{}", "[1]"));
  EXPECT_THAT(manifests->base, ElementsAre(root_manifest, "A"));
  const std::string unknown =
      ": the dependencies it declares are unknown, so every package that a lockfile change reaches counts as a direct "
      "dependency";
  const std::string pattern =
      " (not a valid glob): the members it names are unknown, so every package that a lockfile change reaches counts "
      "as a direct dependency";
  EXPECT_THAT(manifests->warnings,
              ElementsAre("Skipped the workspace pattern \"[unclosed\" of package.json at " + head(repo) + pattern,
                          "Skipped packages/b/package.json at " + head(repo) + " (not a JSON object)" + unknown,
                          "Skipped the workspace pattern \"[unclosed\" of package.json at the base revision" + pattern,
                          "Skipped packages/a/package.json at the base revision (not a JSON object)" + unknown));
}

// The working-tree patterns are expanded on the file system: `*` stays within one name and also
// takes hidden ones, `**` descends without running round a symbolic link to an ancestor.
TEST(LockfileRetrievalTest, WorkingTreePatternsAreExpandedOnTheFileSystem) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  repo.write({{"package.json", "{}"}});
  repo.commit({"package.json"});
  const std::string rev = head(repo);
  repo.write({{"packages/a/package.json", "A"},
              {"packages/.hidden/package.json", "H"},
              {"packages/deep/x/package.json", "DX"},
              {"tools/t/package.json", "T"}});
  // The link leads from packages/loop back to packages itself. A descent that followed it would
  // find packages/loop/a, packages/loop/loop/a and so on, and list the same members again and
  // again.
  std::filesystem::create_symlink(".", repo.path("packages/loop"));  // a cycle

  struct Case {
    std::string pattern;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {"packages/*", {"H", "A"}},
      {"./packages/*/", {"H", "A"}},
      {"packages/**", {"H", "A", "DX"}},
      {"packages/{a,deep/x}", {"A", "DX"}},
      {"packages/*/x", {"DX"}},
      {repo.root() + "/tools/*", {"T"}},
      {"tools/t", {"T"}},
      {"packages/[", {}},
  };
  for (const Case& c : cases) {
    const std::string root_manifest = R"({"workspaces": [")" + c.pattern + R"("]})";
    repo.write({{"package.json", root_manifest}});
    const Result<Manifests> manifests = collect_manifests(repo.root(), rev, std::nullopt);
    ASSERT_TRUE(manifests) << manifests.error().display();
    // The root manifest is always the first text, also for the invalid pattern, which leaves it as
    // the sole entry.
    std::vector<std::string> expected = {root_manifest};
    expected.insert(expected.end(), c.members.begin(), c.members.end());
    EXPECT_EQ(manifests->head, expected) << c.pattern;
  }
}

TEST(LockfileRetrievalTest, RootManifestThatIsNotJsonIsKeptAndNamesNoMembers) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  // The text looks like a workspace declaration, and packages/a exists to match it, so a loose
  // search for the word "workspaces" would wrongly find a member.
  repo.write({{"package.json", "workspaces: packages/*"}, {"packages/a/package.json", "A"}});
  repo.commit({"."});
  const std::string rev = head(repo);
  const GitOnPath git = GitOnPath::recorder();
  const Result<Manifests> manifests = collect_manifests(repo.root(), rev, std::nullopt);
  ASSERT_TRUE(manifests) << manifests.error().display();
  EXPECT_THAT(manifests->head, ElementsAre("workspaces: packages/*"));
  EXPECT_THAT(manifests->base, ElementsAre("workspaces: packages/*"));
  EXPECT_THAT(manifests->warnings, ElementsAre(::testing::StartsWith("Skipped package.json in the working tree (not a JSON object)"),
                                               ::testing::StartsWith("Skipped package.json at the base revision (not a JSON object)")));
  // A root manifest without usable patterns needs no list of files: git is asked for the size and
  // content of that one file and ls-tree is not run.
  EXPECT_THAT(git.invocations(), ElementsAre(Invocation{"cat-file", "-s", rev + ":./package.json"},
                                             Invocation{"cat-file", "-p", rev + ":./package.json"}));
}

TEST(LockfileRetrievalTest, BaseMembersComeFromTheListingWithStarCrossingSlashes) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  const std::string root_manifest = R"({"workspaces": ["packages/*"]})";
  repo.write({{"package.json", root_manifest},
              {"packages/a/package.json", "A"},
              {"packages/a/b/package.json", "AB"},
              {"packages/package.json", "P"},
              {"packages/node_modules/y/package.json", "Y"},
              {"node_modules/x/package.json", "X"},
              {"other/c/package.json", "C"}});
  repo.commit({"."});
  const std::string rev = head(repo);
  // The edit after the commit tells the two sides apart: "A now" can come from the disk alone and
  // "A" from git alone.
  repo.write({{"packages/a/package.json", "A now"}});

  const Result<Manifests> manifests = collect_manifests(repo.root(), rev, std::nullopt);
  ASSERT_TRUE(manifests) << manifests.error().display();
  // In the working tree `*` stays inside one directory name.
  EXPECT_THAT(manifests->head, ElementsAre(root_manifest, "A now"));
  // At the base the listing is in git's tree order ("a/b/" sorts before "a/package.json").
  EXPECT_THAT(manifests->base, ElementsAre(root_manifest, "AB", "A"));
}

TEST(LockfileRetrievalTest, BaseWithoutRootManifestHasNoMembersAndNoListing) {
  TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  repo.write({{"yarn.lock", "x"}, {"packages/a/package.json", "A"}});
  repo.commit({"."});
  const std::string rev = head(repo);
  const std::string root_manifest = R"({"workspaces": ["packages/*"]})";
  // The root manifest is written after the commit, so the head side has it and the base side does
  // not.
  repo.write({{"package.json", root_manifest}});

  const GitOnPath git = GitOnPath::recorder();
  const Result<Manifests> manifests = collect_manifests(repo.root(), rev, std::nullopt);
  ASSERT_TRUE(manifests) << manifests.error().display();
  EXPECT_THAT(manifests->head, ElementsAre(root_manifest, "A"));
  EXPECT_THAT(manifests->base, IsEmpty());
  // The size question already shows that the file is absent, so neither its content nor the
  // listing is asked for. The committed packages/a does not count, because no manifest at that
  // revision names it.
  EXPECT_THAT(git.invocations(), ElementsAre(Invocation{"cat-file", "-s", rev + ":./package.json"}));
}

TEST(LockfileRetrievalTest, BaseReadErrorsEndTheCollection) {
  const GitOnPath git = GitOnPath::scripted();
  TempDir root;
  // The empty directory gives the head side nothing to read, and that is no error. The failure
  // reported below comes from the base side.
  git.answer("size", "", "fatal: unexpected\n", 128);
  EXPECT_EQ(error_of(collect_manifests(root.path(), "REV", std::nullopt)),
            "git cat-file -s failed for 'REV:./package.json': fatal: unexpected");

  // The size and content steps now succeed, so the collection gets as far as the listing, and that
  // failure must end it too. 30 is the length of the content given next.
  git.answer("size", "30\n");
  git.answer("content", R"({"workspaces": ["packages/*"]})");
  git.answer("tree", "", "fatal: bad tree\n", 128);
  EXPECT_EQ(error_of(collect_manifests(root.path(), "REV", std::nullopt)), "git ls-tree failed for 'REV'");
}

}  // namespace

}  // namespace talvek::lockfile

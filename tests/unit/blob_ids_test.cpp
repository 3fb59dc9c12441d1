// Blob ids of the work tree: a path gets the id of the blob its content is, or no id at all.
#include "git/blob_ids.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "git/changes.hpp"
#include "temp_repo.hpp"

namespace talvek {
namespace {

using testing::ScopedEnv;
using testing::TempRepo;

std::string hash_object(const TempRepo& repo, const std::string& path) {
  std::string out = repo.git({"hash-object", "--no-filters", "--", path}).out;
  if (!out.empty()) out.pop_back();
  return out;
}

std::map<std::string, std::string> sorted(const TextKeyedMap<std::string>& ids) { return {ids.begin(), ids.end()}; }

struct GitScope {
  explicit GitScope(const TempRepo& repo) : dirs(repo.use_user_dirs()) {}
  TempRepo::UserDirsScope dirs;
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
};

TEST(WorktreeBlobIds, OnlyFilesWhoseContentIsTheirIndexBlob) {
  TempRepo repo;
  repo.write({{".gitattributes", "*.txt text\n"},
              {"clean.ts", "export const a = 1;\n"},
              {"modified.ts", "export const b = 1;\n"},
              {"staged.ts", "export const c = 1;\n"},
              {"staged_then_modified.ts", "export const d = 1;\n"},
              {"deleted.ts", "export const e = 1;\n"},
              {"assumed.ts", "export const f = 1;\n"},
              {"skipped.ts", "export const g = 1;\n"},
              {"converted.txt", "text\n"},
              {"sub/inner.ts", "export const h = 1;\n"}});
  std::filesystem::create_symlink("clean.ts", repo.path("link.ts"));
  repo.commit({"."});
  repo.write({{"modified.ts", "export const b = 2;\n"},
              {"staged.ts", "export const c = 2;\n"},
              {"staged_then_modified.ts", "export const d = 2;\n"},
              {"assumed.ts", "export const f = 2;\n"},
              {"skipped.ts", "export const g = 2;\n"},
              {"untracked.ts", "export const i = 1;\n"},
              {"intended.ts", "export const j = 1;\n"}});
  repo.git({"add", "staged.ts", "staged_then_modified.ts"});
  repo.git({"add", "--intent-to-add", "intended.ts"});
  repo.git({"update-index", "--assume-unchanged", "assumed.ts"});
  repo.git({"update-index", "--skip-worktree", "skipped.ts"});
  repo.write({{"staged_then_modified.ts", "export const d = 3;\n"}});
  std::filesystem::remove(repo.path("deleted.ts"));

  GitScope scope(repo);
  const Result<TextKeyedMap<std::string>> ids = worktree_blob_ids(repo.root());
  ASSERT_TRUE(ids.has_value()) << ids.error().display();
  const std::map<std::string, std::string> expected = {
      {".gitattributes", hash_object(repo, ".gitattributes")},
      {"clean.ts", hash_object(repo, "clean.ts")},
      {"staged.ts", hash_object(repo, "staged.ts")},
      {"sub/inner.ts", hash_object(repo, "sub/inner.ts")},
  };
  EXPECT_EQ(sorted(*ids), expected);

  // Below a subdirectory, paths are relative to it.
  const Result<TextKeyedMap<std::string>> below = worktree_blob_ids(repo.path("sub"));
  ASSERT_TRUE(below.has_value());
  EXPECT_EQ(sorted(*below), (std::map<std::string, std::string>{{"inner.ts", expected.at("sub/inner.ts")}}));

  // A file edited after the first answer, and one staged since, are no longer confirmed.
  repo.write({{"clean.ts", "export const a = 2;\n"}, {"staged_then_modified.ts", "export const d = 4;\n"}});
  repo.git({"add", "staged_then_modified.ts"});
  const Result<TextKeyedMap<std::string>> later = worktree_blob_ids(repo.root());
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->at("staged_then_modified.ts"), hash_object(repo, "staged_then_modified.ts"));
  EXPECT_THAT(paths_not_confirmed(*ids, *later), ::testing::ElementsAre("clean.ts"));
}

// The ids that the diffs of the work tree and of the index against the base leave: each is the
// blob of the file's content now, and no changed, staged, converted or flagged file gets one
// (nor one staged and then changed back, whose index entry is not its content).
TEST(WorktreeBlobIds, FilesTheDiffAgainstTheBaseDoesNotNameHoldTheBasesBlobs) {
  TempRepo repo;
  repo.write({{".gitattributes", "*.txt text\n"},
              {"clean.ts", "export const a = 1;\n"},
              {"modified.ts", "export const b = 1;\n"},
              {"staged.ts", "export const c = 1;\n"},
              {"staged_then_reverted.ts", "export const d = 1;\n"},
              {"renamed.ts", "export const e = 1;\nexport const e2 = 1;\n"},
              {"assumed.ts", "export const f = 1;\n"},
              {"converted.txt", "text\n"},
              {"committed_since.ts", "export const g = 1;\n"},
              {"sub/inner.ts", "export const h = 1;\n"}});
  repo.commit({"."});
  const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
  repo.write({{"committed_since.ts", "export const g = 2;\n"}});
  repo.commit({"committed_since.ts"});
  repo.write({{"modified.ts", "export const b = 2;\n"},
              {"staged.ts", "export const c = 2;\n"},
              {"staged_then_reverted.ts", "export const d = 2;\n"},
              {"untracked.ts", "export const i = 1;\n"}});
  repo.git({"add", "staged.ts", "staged_then_reverted.ts"});
  repo.write({{"staged_then_reverted.ts", "export const d = 1;\n"}});
  repo.git({"mv", "renamed.ts", "moved.ts"});
  repo.git({"update-index", "--assume-unchanged", "assumed.ts"});

  GitScope scope(repo);
  const Result<ChangeSet> changes = get_changed_files(repo.root(), base, std::nullopt, true);
  ASSERT_TRUE(changes.has_value()) << changes.error().display();
  ASSERT_TRUE(changes->staged_since_base.has_value());
  const Result<TextKeyedMap<std::string>> index_ids = unconverted_index_ids(repo.root());
  ASSERT_TRUE(index_ids.has_value()) << index_ids.error().display();
  std::unordered_set<std::string_view> named(changes->staged_since_base->begin(), changes->staged_since_base->end());
  for (const ChangedFile& file : changes->files) {
    named.insert(file.path);
    if (file.source) named.insert(*file.source);
  }
  const TextKeyedMap<std::string> ids = ids_unchanged_since(*index_ids, named);
  std::map<std::string, std::string> expected;
  for (const char* path : {".gitattributes", "clean.ts", "sub/inner.ts"}) {
    expected[path] = hash_object(repo, path);
  }
  EXPECT_EQ(sorted(ids), expected);

  // Comparing two revisions compares no index.
  const Result<ChangeSet> between = get_changed_files(repo.root(), base, std::string("HEAD"), true);
  ASSERT_TRUE(between.has_value());
  EXPECT_FALSE(between->staged_since_base.has_value());
}

TEST(WorktreeBlobIds, UnmergedPathsAndLineEndConversionGetNoId) {
  TempRepo repo;
  repo.write({{"conflict.ts", "export const a = 0;\n"}, {"other.ts", "export const b = 0;\n"}});
  repo.commit({"."});
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write({{"conflict.ts", "export const a = 1;\n"}});
  repo.commit({"conflict.ts"});
  repo.git({"checkout", "-q", "main"});
  repo.write({{"conflict.ts", "export const a = 2;\n"}});
  repo.commit({"conflict.ts"});
  const testing::ProcessResult merge =
      testing::run_process({"git", "merge", "-q", "side"}, repo.root(), repo.git_environment());
  ASSERT_NE(merge.exit_code, 0) << "the merge must conflict";

  GitScope scope(repo);
  const Result<TextKeyedMap<std::string>> ids = worktree_blob_ids(repo.root());
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(sorted(*ids), (std::map<std::string, std::string>{{"other.ts", hash_object(repo, "other.ts")}}));

  repo.git({"config", "core.autocrlf", "input"});
  const Result<TextKeyedMap<std::string>> converted = worktree_blob_ids(repo.root());
  ASSERT_TRUE(converted.has_value());
  EXPECT_TRUE(converted->empty());
}

TEST(WorktreeBlobIds, OutsideARepositoryIsAnError) {
  TempRepo plain(false);
  GitScope scope(plain);
  const Result<TextKeyedMap<std::string>> ids = worktree_blob_ids(plain.root());
  ASSERT_FALSE(ids.has_value());
  EXPECT_THAT(ids.error().display(), ::testing::StartsWith("Git ls-files failed: "));
}

}  // namespace
}  // namespace talvek

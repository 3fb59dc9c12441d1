/*
 * Checks that file helpers refuse input that could block, never end or be misread: FIFOs, devices,
 * directories, oversized files and paths with a NUL byte. The last test puts FIFOs where workspace
 * discovery looks for its files.
 */
#include "support/fs.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "workspace/discovery.hpp"

namespace talvek {
namespace {

using testing::TempDir;

TEST(FsTest, ReadsOnlyRegularFiles) {
  TempDir dir({{"file.txt", "text"}, {"sub/x", ""}});
  // This FIFO has no writer, so a plain blocking open for reading would wait forever.
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  EXPECT_EQ(read_file(dir.path("file.txt")).value(), "text");
  EXPECT_EQ(read_file(dir.path("sub")).error().display(), "IO error: Is a directory (os error 21)");
  // Neither a FIFO nor an endless device may hang or exhaust the reader.
  EXPECT_EQ(read_file(dir.path("fifo")).error().display(), dir.path("fifo") + " is not a regular file");
  EXPECT_EQ(read_file("/dev/zero").error().display(), "/dev/zero is not a regular file");
  // "text" is four bytes, one over the limit.
  EXPECT_EQ(read_file_limited(dir.path("file.txt"), 3).error().display(),
            dir.path("file.txt") + " is larger than 3 bytes");
}

TEST(FsTest, PathsWithNulNameNothing) {
  TempDir dir({{"file.txt", "text"}});
  // The length of 10 keeps the leading NUL in the string. Cut at that NUL, the path would name the
  // temp directory, which exists.
  const std::string cut = dir.path() + std::string("\0/file.txt", 10);
  EXPECT_FALSE(path_exists(cut));
  EXPECT_FALSE(is_directory(cut));
  EXPECT_EQ(read_file(dir.path("file.txt") + std::string("\0", 1)).error().display(),
            "IO error: Invalid argument (os error 22)");
  EXPECT_EQ(canonicalize(cut).error().display(), "IO error: Invalid argument (os error 22)");
}

TEST(FsTest, AFifoInPlaceOfAManifestDoesNotHangDiscovery) {
  TempDir dir({{"packages/a/package.json", R"({"name": "a"})"}});
  ASSERT_EQ(::mkfifo(dir.path("package.json").c_str(), 0600), 0);
  EXPECT_TRUE(discover_workspace_projects(dir.path()).value().empty());
  dir.write(".ignore", "");
  ::unlink(dir.path(".ignore").c_str());
  ASSERT_EQ(::mkfifo(dir.path(".ignore").c_str(), 0600), 0);
  dir.write("pnpm-workspace.yaml", "packages: ['packages/*']\n");
  Result<std::vector<Project>> projects = discover_workspace_projects(dir.path());
  ASSERT_TRUE(projects) << projects.error().display();
  // packages/a is still found with both FIFOs in place.
  ASSERT_EQ(projects->size(), 1u);
}

}  // namespace
}  // namespace talvek

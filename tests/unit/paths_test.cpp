#include "support/paths.hpp"

#include <gtest/gtest.h>

namespace talvek {
namespace {

TEST(PathsTest, ComparedByComponents) {
  EXPECT_TRUE(path_equal("a//b/", "a/b"));
  EXPECT_TRUE(path_equal("./a/./b", "a/b"));
  EXPECT_FALSE(path_equal("/a/b", "a/b"));
  EXPECT_TRUE(path_starts_with("libs/ui/src/a.ts", "libs/ui"));
  EXPECT_FALSE(path_starts_with("libs/ui-kit/a.ts", "libs/ui"));
  EXPECT_TRUE(path_starts_with("anything", ""));
  EXPECT_EQ(strip_path_prefix("libs/ui/src/a.ts", "libs/ui/").value(), "src/a.ts");
  EXPECT_EQ(strip_path_prefix("libs/ui", "libs/ui").value(), "");
  EXPECT_FALSE(strip_path_prefix("libs/uix/a", "libs/ui"));
  EXPECT_EQ(strip_path_prefix("/w/root/a/b", "/w/root").value(), "a/b");
}

TEST(PathsTest, JoinParentFileName) {
  EXPECT_EQ(join_path("/w", "a/b"), "/w/a/b");
  EXPECT_EQ(join_path("/w/", "a"), "/w/a");
  EXPECT_EQ(join_path("/w", "/abs"), "/abs");
  EXPECT_EQ(join_path("", "a"), "a");
  EXPECT_EQ(join_path("a", ""), "a");
  EXPECT_EQ(parent_path("a/b/c").value(), "a/b");
  EXPECT_EQ(parent_path("a").value(), "");
  EXPECT_EQ(parent_path("/a").value(), "/");
  EXPECT_FALSE(parent_path("/"));
  EXPECT_FALSE(parent_path(""));
  EXPECT_EQ(file_name("a/b.ts"), "b.ts");
  EXPECT_EQ(file_name("a/b/"), "b");
  EXPECT_EQ(file_name("a/.."), "");
}

TEST(PathsTest, NormalizeRoot) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"apps/web", "apps/web"}, {"./apps/web", "apps/web"}, {"apps/web/", "apps/web"}, {"apps//web", "apps/web"},
      {"apps/./web/.", "apps/web"}, {".", ""}, {"./", ""}, {"", ""}, {"../x/./y", "../x/y"}, {"a/../b", "a/../b"},
      {"//w/./a/", "/w/a"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_root(input), expected) << input;
}

TEST(PathsTest, LexicallyNormal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a/b/../c", "a/c"},       {"a/./b/", "a/b"},       {"../x", "../x"},
      {"a/../../x", "../x"},     {"/../a", "/a"},         {"a/..", ""},
      {"src/assets/../logo.svg", "src/logo.svg"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(lexically_normal(input), expected) << input;
}

}  // namespace
}  // namespace talvek

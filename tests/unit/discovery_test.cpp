#include "workspace/discovery.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "workspace/nx.hpp"
#include "workspace/rush.hpp"
#include "workspace/turbo.hpp"

namespace talvek {
namespace {

using testing::TempDir;

TEST(DetectionTest, PredicatesLookAtTheRootOnly) {
  TempDir dir({{"nested/nx.json", "{}"}, {"nested/rush.json", "{}"}, {"nested/turbo.json", "{}"}});
  EXPECT_FALSE(is_nx_workspace(dir.path()));
  EXPECT_FALSE(is_rush_workspace(dir.path()));
  EXPECT_FALSE(find_turbo_config(dir.path()));

  // nx.json and rush.json count as any kind of entry; a Turbo configuration must be a regular file.
  dir.write({{"nx.json/x", ""}, {"rush.json/x", ""}, {"turbo.json/x", ""}});
  EXPECT_TRUE(is_nx_workspace(dir.path()));
  EXPECT_TRUE(is_rush_workspace(dir.path()));
  EXPECT_FALSE(find_turbo_config(dir.path()));

  dir.write("turbo.jsonc", "{}");
  EXPECT_EQ(find_turbo_config(dir.path()), dir.path("turbo.jsonc"));
  TempDir both({{"turbo.json", "{"}, {"turbo.jsonc", "{}"}});
  EXPECT_EQ(find_turbo_config(both.path()), both.path("turbo.json"));
}

}  // namespace
}  // namespace talvek

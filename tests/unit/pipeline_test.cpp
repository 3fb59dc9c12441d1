#include "core/pipeline.hpp"

#include <gtest/gtest.h>

namespace talvek {
namespace {

TEST(Pipeline, SourceFilesAreKnownByTheirLastExtension) {
  for (const char* path : {"a.ts", "src/a.tsx", "a.d.ts", "x/y.mts", "y.cts", "z.js", "z.jsx", "z.mjs", "z.cjs",
                           "dir.ts/.x.ts", "a..ts"}) {
    EXPECT_TRUE(is_source_path(path)) << path;
  }
  for (const char* path : {"README", ".eslintrc", "src/.ts", "a.TS", "logo.svg", "a.ts.map", "a.json", "dir.ts/file",
                           "a.", ""}) {
    EXPECT_FALSE(is_source_path(path)) << path;
  }
}

}  // namespace
}  // namespace talvek

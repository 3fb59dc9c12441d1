#include "core/syntax_errors.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using testing::TempDir;

// A broken module's export list may have lost names: those its importers and barrels take from
// it still count, while an export-all's names are its source's.
TEST(SyntaxErrorsTest, NamesABrokenFileMayExportIncludeThoseOthersTakeFromIt) {
  TempDir dir({
      {"packages/a/src/m.ts",
       "export const kept = 1;\nexport { kept as renamed };\nexport * from './x';\nexport function lost() { #oops }\n"},
      {"packages/a/src/x.ts", "export const fromX = 1;\n"},
      {"packages/a/src/user.ts", "import { gone, kept } from './m';\nimport * as all from './m';\ngone(kept, all);\n"},
      {"packages/a/src/barrel.ts", "export { hidden as shown } from './m';\n"},
  });
  Project project;
  project.name = "a";
  project.root = "packages/a";
  project.source_root = "packages/a/src";
  const std::string root = canonicalize(dir.path()).value();
  const semantic::SemanticIndex index = semantic::build_semantic_index({project}, root, nullptr);
  const std::unique_ptr<semantic::ReferenceFinder> finder = semantic::create_reference_finder(index, root, nullptr);
  EXPECT_THAT(names_a_file_may_export(index, *finder, "packages/a/src/m.ts"),
              ElementsAre("gone", "hidden", "kept", "lost", "renamed"));
  EXPECT_THAT(names_a_file_may_export(index, *finder, "packages/a/src/x.ts"), ElementsAre("fromX"));
}

}  // namespace
}  // namespace talvek

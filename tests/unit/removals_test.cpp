/*
 * Tests how RemovedModules works out what a change took away from importers. The semantic index
 * describes the tree after the edit, so what is gone is handed in separately, as a file's base
 * text with its deleted lines or as the path of a deleted file. Once all of that has been added,
 * effects() gives the names to trace, the files reached and any warnings.
 */
#include "core/removals.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::TempDir;

// The re-exports a barrel's base text held on its deleted lines, against the barrel as it is now
// (`export { keep } from './keep'`), and the (file, name) pairs they give to trace.
TEST(RemovedModulesTest, ReexportsGoneFromTheBarrelPassOnTheNamesOfTheirModules) {
  // Deleted lines are numbered from 1 in the base text. The expected name is the one the barrel
  // exported, so upper as U gives U; keep is left out in that case because head still exports it.
  struct Case {
    const char* why;
    const char* base;
    std::vector<std::uint64_t> deleted_lines;
    std::vector<std::string> expected;  // "file name"
    bool warned = false;
  };
  const Case cases[] = {
      {"export * from a module that is still there: its names, stars followed, no default",
       "export * from './strings';\nexport { keep } from './keep';\n", {1}, {"src/barrel.ts upper", "src/barrel.ts deep"}},
      {"what the barrel exported itself at base is not passed on by a star",
       "export * from './strings';\nexport const upper = 1;\nexport { keep } from './keep';\n", {1}, {"src/barrel.ts deep"}},
      {"export * as ns", "export * as S from './strings';\nexport { keep } from './keep';\n", {1}, {"src/barrel.ts S"}},
      {"a named re-export", "export { upper as U, keep } from './keep';\n", {1}, {"src/barrel.ts U"}},
      {"a re-export that head still makes, reformatted", "export {\n  keep,\n} from './keep';\n", {1, 2, 3}, {}},
      {"deleted lines beside the re-export", "export * from './strings';\n\nexport { keep } from './keep';\n", {2}, {}},
      {"a module that cannot be found: everything imported through the barrel, with a warning",
       "export * from './missing';\nexport { keep } from './keep';\n", {1}, {"src/barrel.ts keep"}, true},
  };
  // The tree as it stands after the edit: the barrel exports only keep, while strings.ts still
  // exists and can be read for its names. There is no missing.ts, which the last case relies on.
  TempDir dir({
      {"src/strings.ts", "export function upper() {}\nexport default 1;\nexport * from './inner';\n"},
      {"src/inner.ts", "export const deep = 1;\n"},
      {"src/keep.ts", "export const keep = 1;\n"},
      {"src/barrel.ts", "export { keep } from './keep';\n"},
      {"src/user.ts", "import { keep } from './barrel';\nexport const k = keep;\n"},
  });
  const std::string root = canonicalize(dir.path()).value();
  Project app;
  app.name = "app";
  app.root = app.source_root = "src";
  const semantic::SemanticIndex index = semantic::build_semantic_index({app}, root, nullptr);
  for (const Case& c : cases) {
    // One index serves all cases, but the removals are collected anew, so that the deleted lines
    // of one case do not add to the next.
    RemovedModules removed(index, root, "HEAD");
    removed.add_changed_file("src/barrel.ts", c.base, c.deleted_lines);
    const RemovalEffects effects = removed.effects();
    std::vector<std::string> names;
    // A named re-export that the edit took away is traced unless it reads the same at head.
    for (const auto& [file, name] : effects.edited) names.push_back(fmt::format("{} {}", file, name));
    for (const auto& [file, name] : effects.names) names.push_back(fmt::format("{} {}", file, name));
    EXPECT_THAT(names, ElementsAreArray(c.expected)) << c.why;
    EXPECT_EQ(effects.warnings.size(), c.warned ? 1U : 0U) << c.why;
  }
}

// The files whose specifiers reached a deleted file, by each way in, and the bindings they took.
TEST(RemovedModulesTest, ImportersOfADeletedFileAreFoundByResolvingAsIfItWereThere) {
  // Neither gone.ts nor other/moved.ts is written, as they are the deleted files. Without gone.ts,
  // './gone' now leads to gone/index.ts, so resolving against the tree as it stands would tie
  // user.ts and side.ts to the wrong file.
  TempDir dir({
      {"src/user.ts", "import { x as y } from './gone';\nimport * as ns from './gone.js';\nexport const u = y + ns.z;\n"},
      {"src/side.ts", "import './gone';\n"},
      {"src/deep/reexport.ts", "export { x } from '../gone';\nexport * as G from '../gone';\n"},
      // Through a directory whose package.json points at the deleted file, elsewhere.
      {"src/entry/package.json", R"({"main": "../other/moved.ts"})"},
      {"src/viaentry.ts", "import { m } from './entry';\nexport const v = m;\n"},
      {"src/lazy.ts", "export const load = () => import('./other/moved');\n"},
      // Specifiers that never led there.
      {"src/gone/index.ts", "export const x = 1;\n"},
      {"src/unrelated.ts", "import { x } from './gone/index';\nimport { k } from './keep';\n"},
      {"src/keep.ts", "export const k = 1;\n"},
  });
  const std::string root = canonicalize(dir.path()).value();
  Project app;
  app.name = "app";
  app.root = app.source_root = "src";
  const semantic::SemanticIndex index = semantic::build_semantic_index({app}, root, nullptr);
  RemovedModules removed(index, root, "HEAD");
  removed.add_deleted_file("src/gone.ts");
  removed.add_deleted_file("src/other/moved.ts");
  const RemovalEffects effects = removed.effects();
  EXPECT_THAT(effects.reached, ElementsAreArray({"src/deep/reexport.ts", "src/lazy.ts", "src/side.ts", "src/user.ts",
                                                 "src/viaentry.ts"}));
  std::vector<std::string> names;
  for (const auto& [file, name] : effects.names) names.push_back(fmt::format("{} {}", file, name));
  // An import is listed under its local name, so x as y gives y, and a re-export under the name it
  // exports. side.ts was reached but binds nothing, so it has no entry here.
  EXPECT_THAT(names, ElementsAreArray({"src/deep/reexport.ts x", "src/deep/reexport.ts G", "src/lazy.ts __dynamic_import_0",
                                       "src/user.ts y", "src/user.ts ns", "src/viaentry.ts m"}));
  EXPECT_THAT(effects.warnings, IsEmpty());
}

}  // namespace
}  // namespace talvek

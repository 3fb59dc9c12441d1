#include "semantic/reference_finder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "support/log.hpp"
#include "temp_dir.hpp"

namespace talvek::semantic {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

Project project(std::string name, std::string source_root) {
  Project p;
  p.name = std::move(name);
  p.source_root = std::move(source_root);
  p.root = p.source_root;
  return p;
}

// The references as "file:line:column".
std::vector<std::string> positions(const std::vector<Reference>& references) {
  std::vector<std::string> out;
  for (const Reference& r : references) out.push_back(fmt::format("{}:{}:{}", r.file, r.line, r.column));
  return out;
}

struct Fixture {
  TempDir dir;
  std::string root;
  SemanticIndex index;
  std::shared_ptr<Profiler> profiler = std::make_shared<Profiler>(true);
  std::unique_ptr<ReferenceFinder> finder;

  explicit Fixture(std::initializer_list<std::pair<std::string, std::string>> files) : dir(files) {
    root = canonicalize(dir.path()).value();
    index = build_semantic_index({project("app", "src")}, root, profiler);
    finder = create_reference_finder(index, root, profiler);
  }

  std::vector<std::string> find(std::string_view name, std::string_view file) {
    Result<std::vector<Reference>> found = finder->find_cross_file_references(name, file);
    EXPECT_TRUE(found.has_value());
    return found ? positions(*found) : std::vector<std::string>{};
  }
};

TEST(ReferenceFinderTest, ImportersNamespacesReexportsAndBarrels) {
  Fixture f({
      {"src/a.ts", "export function foo() {}\nexport function other() {}\n"},
      {"src/b.ts", "import { foo } from './a';\nfoo();\n  foo();\n"},
      // Renamed and passed on under the local name.
      {"src/rename.ts", "import { foo as bar } from './a';\nexport { bar };\n"},
      {"src/rename-user.ts", "import { bar } from './rename';\nbar();\n"},
      // A wildcard barrel, and a named one that gives foo another name.
      {"src/index.ts", "export * from './a';\n"},
      {"src/via-index.ts", "import { foo } from './index';\nexport const x = foo;\n"},
      {"src/named.ts", "export { foo as baz } from './a';\n"},
      {"src/via-named.ts", "import { baz } from './named';\nbaz();\n"},
      // Namespace uses: two of foo, one of another member.
      {"src/ns.ts", "import * as ns from './a';\nns.foo(); ns.other();\ntype T = typeof ns.foo;\n"},
      // Imported, never used.
      {"src/unused.ts", "import { foo } from './a';\n"},
      // Another name of the same module.
      {"src/other.ts", "import { other } from './a';\nother();\n"},
  });
  // Importers in path order (each followed by what its re-export reaches), namespace uses, then
  // the barrels, whose order is not fixed.
  const std::vector<std::string> found = f.find("foo", "src/a.ts");
  ASSERT_EQ(found.size(), 8u);
  EXPECT_THAT(std::vector(found.begin(), found.begin() + 6),
              ElementsAre("src/b.ts:2:1", "src/b.ts:3:3", "src/rename.ts:2:10", "src/rename-user.ts:2:1",
                          "src/ns.ts:2:1", "src/ns.ts:3:17"));
  EXPECT_THAT(std::vector(found.begin() + 6, found.end()),
              ::testing::UnorderedElementsAre("src/via-index.ts:2:18", "src/via-named.ts:2:1"));
  EXPECT_THAT(f.find("nothing", "src/a.ts"), IsEmpty());
}

TEST(ReferenceFinderTest, RecordsOfTheSearch) {
  Fixture f({
      {"src/a.ts", "export function foo() {}\n"},
      {"src/b.ts", "import { foo as bar } from './a';\nexport { bar };\n"},
      {"src/c.ts", "import { bar } from './b';\nbar();\n"},
  });
  log::CapturingSink sink;
  EXPECT_THAT(f.find("foo", "src/a.ts"), ElementsAre("src/b.ts:2:10", "src/c.ts:2:1"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kReferenceFinderLogTarget),
              ElementsAre("Finding references to 'foo' from src/a.ts", "Found import of 'foo' in src/b.ts as 'bar'",
                          "Symbol 'bar' is re-exported from src/b.ts", "Finding references to 'bar' from src/b.ts",
                          "Found import of 'bar' in src/c.ts as 'bar'", "Symbol 'bar' is used in src/c.ts (not re-exported)"));
}

TEST(ReferenceFinderTest, CyclesOfBarrelsEnd) {
  Fixture f({
      {"src/a.ts", "export * from './b';\nexport function foo() {}\n"},
      {"src/b.ts", "export * from './a';\n"},
      {"src/c.ts", "import { foo } from './b';\nfoo();\n"},
  });
  EXPECT_THAT(f.find("foo", "src/a.ts"), ElementsAre("src/c.ts:2:1"));
}

// A dynamic import's binding is never written in the source: the import expression stands for
// the use, so that the code around it is traced.
TEST(ReferenceFinderTest, ADynamicImportIsAUseOfItsModule) {
  Fixture f({
      {"src/a.ts", "export function foo() {}\n"},
      // An import type comes first; it loads nothing and is not counted among the dynamic imports.
      {"src/lazy.ts",
       "type A = typeof import('./a');\n"
       "export async function load() {\n  const m = await import('./a');\n  return m.foo();\n}\n"},
  });
  log::CapturingSink sink;
  EXPECT_THAT(f.find("foo", "src/a.ts"), ElementsAre("src/lazy.ts:3:19"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kReferenceFinderLogTarget),
              Contains("No local references to dynamic namespace '__dynamic_import_0' for symbol 'foo' in src/lazy.ts "
                       "— specifier is a static string literal, treating like static namespace import (no cascade)"));
}

TEST(ReferenceFinderTest, CountsLookupsAndBarrelChecks) {
  Fixture f({
      {"src/a.ts", "export function foo() {}\n"},
      {"src/b.ts", "export * from './a';\n"},
      {"src/c.ts", "export * from './b';\n"},
  });
  const auto before = f.profiler->snapshot();
  EXPECT_THAT(f.find("foo", "src/a.ts"), IsEmpty());
  const auto after = f.profiler->snapshot();
  const auto delta = [&](Counter c) { return after[static_cast<std::size_t>(c)] - before[static_cast<std::size_t>(c)]; };
  EXPECT_EQ(delta(Counter::SymbolLookups), 3u);
  EXPECT_EQ(delta(Counter::ReexportChecks), 3u);
}

}  // namespace
}  // namespace talvek::semantic

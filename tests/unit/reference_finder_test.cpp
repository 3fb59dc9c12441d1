/*
 * Tests which uses of an exported symbol a ReferenceFinder reports across files. Each test writes
 * a small TypeScript tree into a temporary directory, indexes it, searches for one name exported
 * by one file, and compares the positions found. Fixture bundles those steps for tests with a
 * single tree, while the table of namespace cases repeats them with a fresh tree for each case.
 * Some tests also read the log records or profiler counters that a search leaves, which makes
 * those part of the checked behaviour.
 */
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

// The root is copied from the member and not from the parameter, which has been moved from by
// then.
Project project(std::string name, std::string source_root) {
  Project p;
  p.name = std::move(name);
  p.source_root = std::move(source_root);
  p.root = p.source_root;
  return p;
}

// The references as "file:line:column".
std::vector<std::string> positions(const std::vector<Reference>& references) {
  // Order and duplicates are kept, so comparing with ElementsAre also checks the order of the
  // search and that no use is reported twice.
  std::vector<std::string> out;
  for (const Reference& r : references) out.push_back(fmt::format("{}:{}:{}", r.file, r.line, r.column));
  return out;
}

// The constructor fills root, index and finder in that order, as the index needs the root and the
// finder needs both. Destruction runs in reverse, so the finder goes before the index and the
// directory.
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
    // EXPECT and not ASSERT, which works only in functions returning void. A failed search is
    // recorded as a test failure and then goes on as an empty list.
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
  // Stops here on a wrong count, because begin() + 6 below would run past the end of a shorter
  // vector.
  ASSERT_EQ(found.size(), 8u);
  EXPECT_THAT(std::vector(found.begin(), found.begin() + 6),
              ElementsAre("src/b.ts:2:1", "src/b.ts:3:3", "src/rename.ts:2:10", "src/rename-user.ts:2:1",
                          "src/ns.ts:2:1", "src/ns.ts:3:17"));
  EXPECT_THAT(std::vector(found.begin() + 6, found.end()),
              ::testing::UnorderedElementsAre("src/via-index.ts:2:18", "src/via-named.ts:2:1"));
  // A name that a.ts does not export gives an empty list and not an error, since find also expects
  // a value.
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
  // The re-export in b.ts starts a second search, for bar from b.ts, whose records follow those of
  // the first. It ends in c.ts, where bar is used but not passed on.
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
  // a.ts and b.ts export everything from each other, so following the barrels leads back to a.ts.
  // The search has to stop there, and the use in c.ts must appear only once.
  EXPECT_THAT(f.find("foo", "src/a.ts"), ElementsAre("src/c.ts:2:1"));
}

// What a file does with a namespace of a.ts decides which of a.ts's exports it uses. Each case:
// the files beside a.ts and the references a search for foo finds.
TEST(ReferenceFinderTest, UsesOfNamespaceValues) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;
  };
  const std::string ns = "import * as NS from './a';\n";
  // A read of a known member counts only if that member is foo; after destructuring, the use of
  // the local name is reported. When the whole namespace escapes, as in use(NS), NS[key], a rest
  // element or a spread, foo may be among what is used, so the place of the escape is reported.
  // For the rest element that is column 16, right after the 15 characters of "const { other, ".
  const Case cases[] = {
      // Static namespace imports: members read by any syntax, taken apart, or passed on.
      {{{"src/u.tsx", ns + "export const x = <NS.foo />;\nexport const y = <NS.other></NS.other>;\n"}}, {"src/u.tsx:2:19"}},
      {{{"src/u.ts", ns + "const { foo: f, other } = NS;\nf(); other();\n"}}, {"src/u.ts:3:1"}},
      {{{"src/u.ts", ns + "const { other } = NS;\nother();\n"}}, {}},
      {{{"src/u.ts", ns + "NS['foo'](); NS[\"other\"]();\n"}}, {"src/u.ts:2:1"}},
      {{{"src/u.ts", ns + "let t: NS.foo;\n"}}, {"src/u.ts:2:8"}},
      {{{"src/u.ts", ns + "use(NS);\n"}}, {"src/u.ts:2:5"}},
      {{{"src/u.ts", ns + "NS[key]();\n"}}, {"src/u.ts:2:1"}},
      {{{"src/u.ts", ns + "const { other, ...rest } = NS;\n"}}, {"src/u.ts:2:16"}},
      {{{"src/u.ts", ns + "const all = { ...NS };\n"}}, {"src/u.ts:2:18"}},
      {{{"src/u.ts", ns + "const alias = NS;\nalias.foo(); alias.other();\n"}}, {"src/u.ts:3:1"}},
      // A parameter of the same name is another binding.
      {{{"src/u.ts", ns + "function g(NS: any) { NS.foo(); use(NS); }\n"}}, {}},
      // Passed on as a namespace: the uses of its members by the next importers count.
      {{{"src/n.ts", ns + "export { NS as Api };\n"},
        {"src/u.ts", "import { Api } from './n';\nApi.foo(); Api.other();\n"}},
       {"src/u.ts:2:1"}},
      {{{"src/n.ts", "export * as Lib from './a';\n"},
        {"src/u.ts", "import { Lib } from './n';\nLib.other(); Lib.foo();\n"}},
       {"src/u.ts:2:14"}},
      {{{"src/n.ts", ns + "export { NS as default };\n"}, {"src/u.ts", "import L from './n';\nL.other(); L.foo();\n"}},
       {"src/u.ts:2:12"}},
      {{{"src/n.ts", "export * as Lib from './a';\n"},
        {"src/m.ts", "export { Lib as Again } from './n';\n"},
        {"src/u.ts", "import { Again } from './m';\nconst { foo } = Again;\nfoo();\n"}},
       {"src/u.ts:3:1"}},
      // A namespace of the barrel: `B.Lib` holds foo (and every other export).
      {{{"src/n.ts", "export * as Lib from './a';\n"}, {"src/u.ts", "import * as B from './n';\nB.Lib.other();\n"}},
       {"src/u.ts:2:1"}},
      {{{"src/n.ts", "export * as Lib from './a';\n"}, {"src/u.ts", "import { Lib } from './n';\nuse(Lib);\n"}},
       {"src/u.ts:2:5"}},
      // Dynamic imports: the bound namespace is followed like a static one.
      {{{"src/u.ts", "export async function f() {\n  const m = await import('./a');\n  return m.foo();\n}\n"}},
       {"src/u.ts:3:10"}},
      {{{"src/u.ts", "export async function f() {\n  const m = await import('./a');\n  return m.other();\n}\n"}}, {}},
      {{{"src/u.ts", "const { foo } = await import('./a');\nexport const x = foo();\n"}}, {"src/u.ts:2:18"}},
      {{{"src/u.ts", "export const x = import('./a').then((m) => m.foo());\n"}}, {"src/u.ts:1:44"}},
      {{{"src/u.ts", "export const x = import('./a').then(function ({ foo: g }) { return g(); });\n"}},
       {"src/u.ts:1:68"}},
      {{{"src/u.ts", "export const x = import('./a').then(({ other }) => other());\n"}}, {}},
      {{{"src/u.ts", "export const x = (await import('./a')).foo;\n"}}, {"src/u.ts:1:18"}},
      {{{"src/u.ts", "await import('./a');\n"}}, {}},
      {{{"src/u.ts", "export async function f() {\n  const m = await import('./a');\n  return use(m);\n}\n"}},
       {"src/u.ts:3:14"}},
      {{{"src/u.ts", "export const load = () => import('./a');\n"}}, {"src/u.ts:1:27"}},
      {{{"src/u.ts", "export const x = import('./a').then(use);\n"}}, {"src/u.ts:1:18"}},
      // A re-exported destructured member is searched through its new home.
      {{{"src/n.ts", ns + "export const { foo } = NS;\n"}, {"src/u.ts", "import { foo } from './n';\nfoo();\n"}},
       {"src/u.ts:2:1"}},
  };
  for (const Case& c : cases) {
    // A new tree for each case, so a file such as src/n.ts cannot carry over into the next one.
    TempDir dir;
    dir.write("src/a.ts", "export function foo() {}\nexport function other() {}\n");
    for (const auto& [path, text] : c.files) dir.write(path, text);
    const std::string root = canonicalize(dir.path()).value();
    const auto profiler = std::make_shared<Profiler>(false);
    const SemanticIndex index = build_semantic_index({project("app", "src")}, root, profiler);
    ReferenceFinder finder(index, root, profiler);
    const Result<std::vector<Reference>> found = finder.find_cross_file_references("foo", "src/a.ts");
    ASSERT_TRUE(found.has_value());
    // The text of the last file is printed to tell which case failed. Each case has at least one
    // file, so back() is valid.
    EXPECT_EQ(positions(*found), c.expected) << c.files.back().second;
  }
}

TEST(ReferenceFinderTest, ADynamicImportNeverUsedIsRecorded) {
  Fixture f({
      {"src/a.ts", "export function foo() {}\n"},
      // An import type comes first; it loads nothing and is not counted among the dynamic imports.
      {"src/lazy.ts", "type A = typeof import('./a');\nexport async function load() {\n  await import('./a');\n}\n"},
  });
  log::CapturingSink sink;
  EXPECT_THAT(f.find("foo", "src/a.ts"), IsEmpty());
  // The number 0 shows that the import type on the first line was not counted. Contains lets the
  // search log other records besides this one.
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
  // The index was built with the same profiler and may have counted already, so only the
  // difference across the search is checked.
  const auto before = f.profiler->snapshot();
  EXPECT_THAT(f.find("foo", "src/a.ts"), IsEmpty());
  const auto after = f.profiler->snapshot();
  const auto delta = [&](Counter c) { return after[static_cast<std::size_t>(c)] - before[static_cast<std::size_t>(c)]; };
  // The count matches the three modules on the chain from a.ts through b.ts to c.ts. Following
  // barrels costs lookups even when no file uses foo and the result is empty.
  EXPECT_EQ(delta(Counter::SymbolLookups), 3u);
  EXPECT_EQ(delta(Counter::ReexportChecks), 3u);
}

}  // namespace
}  // namespace talvek::semantic

#include "core/tracing.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/fs.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::UnorderedElementsAre;
using testing::TempDir;

Project project(std::string name) {
  Project p;
  p.name = name;
  p.root = "packages/" + name;
  p.source_root = p.root + "/src";
  return p;
}

// Traces `symbol` of `file` over a workspace of projects a, b, c and d (imported by name).
class Tracer {
 public:
  explicit Tracer(const TempDir& dir) : root_(canonicalize(dir.path()).value()) {
    projects_ = {project("a"), project("b"), project("c"), project("d")};
    index_ = semantic::build_semantic_index(projects_, root_, nullptr);
    finder_ = semantic::create_reference_finder(index_, root_, nullptr);
    attribution_.emplace(AttributionIndex::build(projects_, root_));
  }

  std::unordered_set<std::string> trace(std::string_view file, std::string_view symbol,
                                        TraceWarnings* warnings = nullptr) {
    std::unordered_set<std::string> affected;
    VisitedSymbols visited;
    TraceContext context{affected, visited, warnings};
    EXPECT_TRUE(trace_symbol(index_, *finder_, *attribution_, file, symbol, context).has_value());
    return affected;
  }

 private:
  std::string root_;
  std::vector<Project> projects_;
  semantic::SemanticIndex index_;
  std::unique_ptr<semantic::ReferenceFinder> finder_;
  std::optional<AttributionIndex> attribution_;
};

TEST(TracingTest, FollowsUsesThroughFilesAndProjects) {
  TempDir dir({
      {"packages/a/src/index.ts", "export * from './lib';\n"},
      {"packages/a/src/lib.ts",
       "function helper() { return 1; }\n"
       "export function run() { return helper(); }\n"
       "export function other() { return 2; }\n"
       "const inner = 3;\n"
       "export { inner as renamed };\n"},
      // b uses run inside an exported function that c uses; d uses only `other`.
      {"packages/b/src/index.ts", "import { run } from 'a';\nexport function useRun() { return run(); }\n"},
      {"packages/c/src/index.ts", "import { useRun } from 'b';\nexport const x = useRun();\n"},
      {"packages/d/src/index.ts", "import { other, renamed } from 'a';\nexport const y = other() + renamed;\n"},
      // A cycle between two files of b.
      {"packages/b/src/ping.ts", "import { pong } from './pong';\nexport function ping(): void { pong(); }\n"},
      {"packages/b/src/pong.ts", "import { ping } from './ping';\nexport function pong(): void { ping(); }\n"},
  });
  Tracer tracer(dir);
  // helper is used by run only: the trace reaches b and, through useRun, c; never d. The barrel
  // of a that hands the names on counts for a.
  EXPECT_THAT(tracer.trace("packages/a/src/lib.ts", "helper"), UnorderedElementsAre("a", "b", "c"));
  EXPECT_THAT(tracer.trace("packages/a/src/lib.ts", "other"), UnorderedElementsAre("a", "d"));
  // Not exported under its own name, passed on by an export specifier.
  EXPECT_THAT(tracer.trace("packages/a/src/lib.ts", "inner"), UnorderedElementsAre("a", "d"));
  EXPECT_THAT(tracer.trace("packages/b/src/ping.ts", "ping"), UnorderedElementsAre("b"));
  EXPECT_THAT(tracer.trace("packages/c/src/index.ts", "x"), ::testing::IsEmpty());
}

// A dynamic importer passes the trace on only from the members it reads; a namespace that
// escapes passes it on from every export.
TEST(TracingTest, NamespacesPassOnOnlyTheMembersTheyRead) {
  TempDir dir({
      {"packages/a/src/index.ts", "export * from './lib';\n"},
      {"packages/a/src/lib.ts", "export function run() { return 1; }\nexport function other() { return 2; }\n"},
      {"packages/b/src/index.ts",
       "export async function load() {\n  const m = await import('a');\n  return m.run();\n}\n"},
      {"packages/c/src/index.ts", "import { load } from 'b';\nexport const x = load();\n"},
      {"packages/d/src/index.ts", "import * as A from 'a';\nexport function all() { return Object.values(A); }\n"},
  });
  Tracer tracer(dir);
  EXPECT_THAT(tracer.trace("packages/a/src/lib.ts", "run"), UnorderedElementsAre("a", "b", "c", "d"));
  EXPECT_THAT(tracer.trace("packages/a/src/lib.ts", "other"), UnorderedElementsAre("a", "d"));
}

// A project whose module only re-exports a name of another project hands it on: its exports
// changed with it, though nothing in it calls the name. b re-exports search by name, c all of a.
TEST(TracingTest, AProjectThatOnlyReexportsANameIsReached) {
  TempDir dir({
      {"packages/a/src/index.ts", "export function search() { return 1; }\nexport function other() { return 2; }\n"},
      {"packages/b/src/index.ts", "export { search } from 'a';\n"},
      {"packages/c/src/index.ts", "export * from 'a';\n"},
      {"packages/d/src/index.ts", "import { search } from 'b';\nexport const x = search();\n"},
  });
  Tracer tracer(dir);
  EXPECT_THAT(tracer.trace("packages/a/src/index.ts", "search"), UnorderedElementsAre("b", "c", "d"));
  EXPECT_THAT(tracer.trace("packages/a/src/index.ts", "other"), UnorderedElementsAre("c"));
}

// A file with syntax errors reached through a namespace import or as a barrel may use the name
// where its tree cannot show it (b's `#A.foo()` reads as no use of A): its owners count, every
// name it may export is traced on (b's viaNs to d), and each file is warned of once.
TEST(TracingTest, ABrokenFileReachedThroughAnImportCountsAsUsingTheName) {
  TempDir dir({
      {"packages/a/src/index.ts", "export function foo() { return 1; }\n"},
      {"packages/b/src/index.ts", "import * as A from 'a';\nexport function viaNs() {\n  return #A.foo();\n}\n"},
      {"packages/c/src/index.ts", "export { foo } from 'a';\nexport const broken = ;\n"},
      {"packages/d/src/index.ts", "import { viaNs } from 'b';\nexport const x = viaNs();\n"},
  });
  Tracer tracer(dir);
  std::vector<std::string> list;
  TraceWarnings warnings{list};
  EXPECT_THAT(tracer.trace("packages/a/src/index.ts", "foo", &warnings), UnorderedElementsAre("b", "c", "d"));
  const auto warning = [](std::string_view file) {
    return fmt::format("Could not parse {} (1 syntax error): it counts as using every name it imports from "
                       "packages/a/src/index.ts, so every name it exports is traced",
                       file);
  };
  EXPECT_THAT(list, ::testing::ElementsAre(warning("packages/b/src/index.ts"), warning("packages/c/src/index.ts")));
  // Traced again, with a visited set of its own: the same answer, no second warning.
  EXPECT_THAT(tracer.trace("packages/a/src/index.ts", "foo", &warnings), UnorderedElementsAre("b", "c", "d"));
  EXPECT_EQ(list.size(), 2U);
}

// Each function calls the one before; only the last is exported and imported elsewhere.
TEST(TracingTest, AChainOfAHundredThousandUsesDoesNotExhaustTheStack) {
  constexpr int kLength = 100'000;
  std::string chain = "function f0() { return 0; }\n";
  for (int i = 1; i < kLength; ++i) chain += fmt::format("function f{}() {{ return f{}(); }}\n", i, i - 1);
  chain += fmt::format("export function last() {{ return f{}(); }}\n", kLength - 1);
  TempDir dir({{"packages/a/src/chain.ts", chain},
               {"packages/b/src/index.ts", "import { last } from '../../a/src/chain';\nlast();\n"}});
  Tracer tracer(dir);
  EXPECT_THAT(tracer.trace("packages/a/src/chain.ts", "f0"), UnorderedElementsAre("b"));
}

}  // namespace
}  // namespace talvek

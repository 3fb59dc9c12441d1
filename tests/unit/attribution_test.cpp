#include "core/attribution.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

constexpr std::string_view kTarget = "talvek::utils";

Project project(std::string name, std::string root, std::string source_root,
                std::optional<std::string> tsconfig = std::nullopt) {
  Project out;
  out.name = std::move(name);
  out.root = std::move(root);
  out.source_root = std::move(source_root);
  out.tsconfig = std::move(tsconfig);
  return out;
}

// Runs the enclosing scope in another working directory.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const char* dir) : previous_(::getcwd(nullptr, 0)) {
    if (previous_ == nullptr || ::chdir(dir) != 0) std::abort();
  }
  ~WorkingDirectory() {
    if (::chdir(previous_) != 0) std::abort();
    std::free(previous_);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  char* previous_;
};

TEST(AttributionTest, OwnershipIsByDirectoryPrefix) {
  struct Scenario {
    const char* what;
    std::vector<Project> projects;
    std::vector<std::pair<std::string, std::vector<std::string>>> owners;
  };
  const std::vector<Scenario> scenarios = {
      {"nested projects and a root entry",
       {project("a", "packages/a", "packages/a/src"), project("b", "packages/a/src/b", "packages/a/src/b/")},
       {
           {"packages/a/src/b/x.ts", {"a", "b"}},
           {"packages/a/src/b", {"a", "b"}},
           {"packages/a//src/./b/x.ts", {"a", "b"}},
           {"packages/a/src/x.ts", {"a"}},
           {"packages/a/package.json", {"a"}},
           {"packages/ab/x.ts", {}},
           {"packages/a-b/src/x.ts", {}},
           {"packages", {}},
           {"./packages/a/src/x.ts", {"a"}},
       }},
      // "." components and repeated or trailing '/' do not count: "." and "./" are the workspace root.
      {"roots and source roots written with \".\" and extra '/'",
       {project("dot-root", ".", "lib"), project("dot-slash-root", "./", "src"), project("dot-source", "tools", "."),
        project("empty", "", ""), project("dotted", "apps//web/", "./apps/web/./src"),
        project("slashes", "./libs/ui", "libs//ui/")},
       {
           {"x.ts", {"dot-source", "empty"}},
           {"src/x.ts", {"dot-slash-root", "dot-source", "empty"}},
           {"lib/x.ts", {"dot-root", "dot-source", "empty"}},
           {"tools/x.ts", {"dot-source", "empty"}},
           {"apps/web/src/x.ts", {"dot-source", "empty", "dotted"}},
           {"apps/web/package.json", {"dot-source", "empty", "dotted"}},
           {"libs/ui/x.ts", {"dot-source", "empty", "slashes"}},
       }},
      // Owners are named in the order their entries were made, not by depth.
      {"an inner project listed before the outer one",
       {project("inner", "apps/web/e2e", "apps/web/e2e/src"), project("outer", "apps/web", "apps/web"),
        project("top", "apps", "apps/src")},
       {
           {"apps/web/e2e/src/x.ts", {"inner", "outer", "top"}},
           {"apps/web/e2e/package.json", {"outer", "inner", "top"}},
           {"apps/web/x.ts", {"outer", "top"}},
           {"apps/x.ts", {"top"}},
       }},
      {"shared source roots keep the project order",
       {project("q", "libs/s", "libs/s"), project("p", "libs/p", "libs/s/")},
       {
           {"libs/s/x.ts", {"q", "p"}},
           {"libs/p/x.ts", {"p"}},
       }},
  };
  for (const Scenario& scenario : scenarios) {
    const AttributionIndex index = AttributionIndex::build(scenario.projects, "/w");
    for (const auto& [path, owners] : scenario.owners) {
      EXPECT_EQ(index.owners_of(path, false), owners) << scenario.what << ": " << path;
      EXPECT_EQ(index.owners_of(path, true), owners) << scenario.what << ": " << path;
    }
  }
}

TEST(AttributionTest, ExclusionsDropOnlyTheirProject) {
  TempDir dir({
      {"packages/a/tsconfig.lib.json", R"({"extends": "../../tsconfig.base.json"})"},
      {"tsconfig.base.json", R"({"exclude": ["**/*.spec.ts", "src/legacy/**"]})"},
      {"packages/c/tsconfig.json", R"({"exclude": ["*.gen.ts"]})"},
  });
  const std::vector<Project> projects = {
      // A relative tsconfig is read from the workspace root, whatever the working directory.
      project("a", "packages/a", "packages/a/src", "packages/a/tsconfig.lib.json"),
      project("shares-a", "", "packages/a/src"),
      project("c", "packages/c", "packages/c", dir.path("packages/c/tsconfig.json")),
      project("no-tsconfig-file", "packages/d", "packages/d", "packages/d/tsconfig.json"),
  };
  log::CapturingSink sink;
  const AttributionIndex index = [&] {
    WorkingDirectory elsewhere("/");
    return AttributionIndex::build(projects, dir.path());
  }();
  EXPECT_THAT(sink.texts(log::Level::Debug, kTarget),
              ElementsAre(fmt::format("Loaded 2 exclude patterns for project 'a' from {}",
                                      dir.path("packages/a/tsconfig.lib.json")),
                          fmt::format("Loaded 1 exclude patterns for project 'c' from {}",
                                      dir.path("packages/c/tsconfig.json"))));

  struct Case {
    std::string path;
    std::vector<std::string> without;
    std::vector<std::string> with;
  };
  const std::vector<Case> cases = {
      // Not brought back through a's root entry.
      {"packages/a/src/x.spec.ts", {"a", "shares-a"}, {"shares-a"}},
      // The patterns are relative to a's tsconfig directory, packages/a.
      {"packages/a/src/legacy/old.ts", {"a", "shares-a"}, {"shares-a"}},
      {"packages/a/src/x.ts", {"a", "shares-a"}, {"a", "shares-a"}},
      {"packages/a/x.spec.ts", {"a"}, {"a"}},
      {"packages/c/deep/x.gen.ts", {"c"}, {}},
      {"packages/c/x.ts", {"c"}, {"c"}},
      // The part below the base directory is not valid UTF-8: not excluded.
      {"packages/a/src/\xFF.spec.ts", {"a", "shares-a"}, {"a", "shares-a"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(index.owners_of(c.path, false), c.without) << c.path;
    EXPECT_EQ(index.owners_of(c.path, true), c.with) << c.path;
  }
  EXPECT_THAT(sink.texts(log::Level::Debug, kTarget),
              ElementsAre(::testing::_, ::testing::_,
                          "File \"packages/a/src/x.spec.ts\" excluded by tsconfig for project 'a'",
                          "File \"packages/a/src/legacy/old.ts\" excluded by tsconfig for project 'a'",
                          "File \"packages/c/deep/x.gen.ts\" excluded by tsconfig for project 'c'"));
}

TEST(AttributionTest, ProjectsOfTheSameNameKeepTheirOwnExclusions) {
  TempDir dir({
      {"one/tsconfig.json", R"({"exclude": ["*.one.ts"]})"},
      {"two/tsconfig.json", R"({"exclude": ["*.two.ts"]})"},
  });
  const AttributionIndex index = AttributionIndex::build(
      {project("x", "one", "one", "one/tsconfig.json"), project("x", "two", "two", "two/tsconfig.json")}, dir.path());
  // Each project answers to its own tsconfig: one project's exclusions never drop the other's files.
  EXPECT_THAT(index.owners_of("one/a.one.ts", true), IsEmpty());
  EXPECT_THAT(index.owners_of("one/a.two.ts", true), ElementsAre("x"));
  EXPECT_THAT(index.owners_of("two/a.two.ts", true), IsEmpty());
  EXPECT_THAT(index.owners_of("two/a.one.ts", true), ElementsAre("x"));
  // Exclusions relative to the workspace root, and a second x without a tsconfig.
  dir.write("tsconfig.gen.json", R"({"exclude": ["**/*.gen.ts"]})");
  const AttributionIndex without = AttributionIndex::build(
      {project("x", "one", "one", "tsconfig.gen.json"), project("x", "two", "two")}, dir.path());
  EXPECT_THAT(without.owners_of("one/a.gen.ts", true), IsEmpty());
  EXPECT_THAT(without.owners_of("two/a.gen.ts", true), ElementsAre("x"));
}

}  // namespace
}  // namespace talvek

/*
 * Tests the steps that turn an import specifier into a path relative to the workspace root.
 * Settings and specifier prefixes are first built from the projects and their package.json and
 * tsconfig files. The project names and prefixes decide whether a specifier belongs to the
 * workspace at all; only then is the resolver asked, with a fallback for relative specifiers when
 * it fails. ResolutionCache keeps the answers of that path and counts calls and hits. The fixture
 * gives each of its tests a fresh workspace with name clashes, unreadable package files and files
 * just outside the root.
 */
#include "semantic/resolve_options.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/temp_dir.hpp"

namespace talvek::semantic {
namespace {

using talvek::testing::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

Project project(std::string name, std::string root, std::string source_root) {
  Project p;
  p.name = std::move(name);
  p.root = std::move(root);
  p.source_root = std::move(source_root);
  return p;
}

// One workspace under <tmp>/ws, so that <tmp> holds files outside the root.
class ResolveOptionsWorkspaceTest : public ::testing::Test {
 protected:
  // root is computed from tmp, so tmp has to stay declared before it: members are initialized in
  // the order of their declaration.
  ResolveOptionsWorkspaceTest() : root(tmp.path("ws")) {
    // dup1 and dup2 claim the same package name, the package in shared-pkg has the name of another
    // project, and broken and empty give no usable name. The tsconfig paths are split over two
    // files joined by extends.
    tmp.write({
        {"outside.ts", ""},
        {"ws.ts", ""},
        {"ws/tsconfig.base.json", R"({ "extends": "./tsconfig.paths.json",
                                       "compilerOptions": { "paths": { "config": ["config/index.ts"] } } })"},
        {"ws/tsconfig.paths.json", R"({ "compilerOptions": { "paths": { "app/*": ["apps/*"], "*": ["types/*"] } } })"},
        {"ws/index.ts", ""},
        {"ws/libs/ui/package.json", R"({ "name": "org-ui" })"},
        {"ws/libs/ui/src/index.ts", ""},
        {"ws/libs/ui/src/button.ts", ""},
        {"ws/libs/same/package.json", R"({ "name": "same" })"},
        {"ws/libs/empty/package.json", R"({ "name": "" })"},
        {"ws/libs/dup1/package.json", R"({ "name": "dup-pkg" })"},
        {"ws/libs/dup2/package.json", R"({ "name": "dup-pkg" })"},
        {"ws/libs/shared-pkg/package.json", R"({ "name": "shared" })"},
        {"ws/libs/broken/package.json", R"({ "name": )"},
        {"ws/libs/a/src/index.ts", ""},
        {"ws/libs/b/index.ts", ""},
        // The package.json sits beside the project's "src", not in the project directory.
        {"ws/packages/n/package.json", R"({ "name": "n-pkg" })"},
        {"ws/packages/n/src/index.ts", ""},
        {"ws/node_modules/react/package.json", R"({ "name": "react", "main": "index.js" })"},
        {"ws/node_modules/react/index.js", ""},
        {"ws/apps/web/src/main.ts", ""},
        {"ws/apps/web/src/util.ts", ""},
        {"ws/apps/web/src/dir/package.json", "not json"},
        {"ws/apps/web/src/dir/index.tsx", ""},
    });
    // libs/n stays empty, so the package name of project n can only come from packages/n, beside
    // its source root.
    std::filesystem::create_directories(tmp.path("ws/libs/n"));
    // The order counts, as the first project with a given package name keeps it. Project b gives
    // its source root as an absolute path, and the directory of project shared does not exist.
    projects = {
        project("ui", "libs/ui", "libs/ui/src"),
        project("same", "libs/same", "libs/same"),
        project("empty", "libs/empty", "libs/empty"),
        project("dup1", "libs/dup1", "libs/dup1"),
        project("dup2", "libs/dup2", "libs/dup2"),
        project("sharedpkg", "libs/shared-pkg", "libs/shared-pkg"),
        project("shared", "libs/shared", "libs/shared"),
        project("broken", "libs/broken", "libs/broken"),
        project("a", "libs/a", "libs/a"),
        project("b", "libs/b", root + "/libs/b"),
        project("n", "libs/n", "packages/n/src"),
    };
  }

  std::string at(const std::string& rel) const { return root + "/" + rel; }

  TempDir tmp;
  std::string root;
  std::vector<Project> projects;
};

TEST_F(ResolveOptionsWorkspaceTest, AliasListPutsFirstPackageEntriesBeforeProjectsNotAlreadyNamed) {
  const ResolverSettings settings = build_resolver_settings(root, projects);
  // Four package names come first, then the projects. Project shared has no entry of its own,
  // since the package in libs/shared-pkg took that name before it. An alias points at the source
  // root, except that a, whose source root is libs/a, gets libs/a/src, where its index.ts lies; b
  // has index.ts at the top and keeps libs/b.
  EXPECT_THAT(settings.aliases, ElementsAre(std::pair{"org-ui", at("libs/ui/src")},
                                            std::pair{"dup-pkg", at("libs/dup1")},
                                            std::pair{"shared", at("libs/shared-pkg")},
                                            std::pair{"n-pkg", at("packages/n/src")},
                                            std::pair{"ui", at("libs/ui/src")},
                                            std::pair{"same", at("libs/same")},
                                            std::pair{"empty", at("libs/empty")},
                                            std::pair{"dup1", at("libs/dup1")},
                                            std::pair{"dup2", at("libs/dup2")},
                                            std::pair{"sharedpkg", at("libs/shared-pkg")},
                                            std::pair{"broken", at("libs/broken")},
                                            std::pair{"a", at("libs/a/src")},
                                            std::pair{"b", at("libs/b")},
                                            std::pair{"n", at("packages/n/src")}));
  EXPECT_EQ(settings.tsconfig, at("tsconfig.base.json"));
  // The packages below map to the directory that holds package.json and not to the sources: n-pkg
  // gives packages/n there but packages/n/src among the aliases.
  EXPECT_EQ(settings.tsconfig_search_root, root);
  // Every package.json name, the project's own included; the first project wins.
  EXPECT_THAT(settings.workspace_packages, ElementsAre(std::pair{"org-ui", at("libs/ui")},
                                                       std::pair{"same", at("libs/same")},
                                                       std::pair{"dup-pkg", at("libs/dup1")},
                                                       std::pair{"shared", at("libs/shared-pkg")},
                                                       std::pair{"n-pkg", at("packages/n")}));
}

TEST(ResolveOptionsTest, SettingsNoTsconfigWithoutTheBaseFile) {
  const TempDir dir({{"tsconfig.json", "{}"}});
  // A plain tsconfig.json is not taken for this setting; the shared workspace gets it from
  // tsconfig.base.json.
  EXPECT_EQ(build_resolver_settings(dir.path(), {}).tsconfig, std::nullopt);
  EXPECT_THAT(build_specifier_prefixes(dir.path(), {}), ElementsAre());
}

TEST_F(ResolveOptionsWorkspaceTest, PackageAliasName) {
  // No result means that the package adds no name of its own: it repeats the project name, is
  // empty or cannot be parsed, or no package.json lies in the places looked at.
  const struct {
    Project project;
    std::optional<std::string> expected;
  } cases[] = {
      {project("ui", "libs/ui", "libs/ui/src"), "org-ui"},
      {project("same", "libs/same", "libs/same"), std::nullopt},       // equals the project name
      {project("empty", "libs/empty", "libs/empty"), std::nullopt},    // empty name
      {project("broken", "libs/broken", "libs/broken"), std::nullopt}, // unparsable package.json
      {project("n", "libs/n", "packages/n/src"), "n-pkg"},             // from the parent of "src"
      {project("n", "libs/n", "./packages//n/src/."), "n-pkg"},        // however the source root is written
      {project("ui", "./libs/ui/.", "libs/ui/src"), "org-ui"},
      {project("n-pkg", "libs/n", "packages/n/src"), std::nullopt},    // ... unless it is the project name
      {project("m", "packages/n/src", "packages/n/lib"), std::nullopt}, // source root not named "src"
      // The parent of "src" is the project directory, which has no package.json.
      {project("a", "libs/a", "libs/a/src"), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_alias_name(root, c.project), c.expected) << c.project.name;
  }
}

TEST_F(ResolveOptionsWorkspaceTest, SpecifierPrefixesTakePathsPatternsThenDistinctPackageNames) {
  const std::vector<std::string> prefixes = build_specifier_prefixes(root, projects);
  ASSERT_EQ(prefixes.size(), 7u);
  // The tsconfig patterns come in map order, which is unspecified.
  EXPECT_THAT(std::vector(prefixes.begin(), prefixes.begin() + 3), UnorderedElementsAre("app", "config", "*"));
  EXPECT_THAT(std::vector(prefixes.begin() + 3, prefixes.end()), ElementsAre("org-ui", "dup-pkg", "shared", "n-pkg"));
}

TEST(ResolveOptionsTest, SpecifierPrefixesFromEveryTsconfigThatMayApplyAndTheNamesUnderBaseUrl) {
  // The baseUrl of packages/app is its src directory, so an import may start with a name found
  // there: the directory components, and util and types without .ts and .d.ts. The readme, the
  // hidden directory and node_modules add nothing.
  const TempDir dir({
      {"tsconfig.json", R"({"compilerOptions": {"paths": {"pkg/private/*": ["./packages/pkg/types/*"]}}})"},
      {"packages/app/tsconfig.json", R"({"compilerOptions": {"baseUrl": "./src"}})"},
      {"packages/app/config/tsconfig.lib.json", R"({"compilerOptions": {"paths": {"lib-alias": ["x.ts"]}}})"},
      {"packages/app/src/components/button.tsx", ""},
      {"packages/app/src/util.ts", ""},
      {"packages/app/src/types.d.ts", ""},
      {"packages/app/src/readme.md", ""},
      {"packages/app/src/.hidden/x.ts", ""},
      {"packages/app/src/node_modules/x/index.js", ""},
      // Not on the way from the root to a project: not read.
      {"packages/other/tsconfig.json", R"({"compilerOptions": {"paths": {"elsewhere": ["x.ts"]}}})"},
  });
  Project app = project("app", "packages/app", "packages/app/src");
  // This file lies in config, off the way from the root to the project, so it is read only because
  // the project names it.
  app.tsconfig = "packages/app/config/tsconfig.lib.json";
  EXPECT_THAT(build_specifier_prefixes(dir.path(), std::vector{app}),
              UnorderedElementsAre("pkg/private", "lib-alias", "components", "util", "types"));
}

TEST(ResolveOptionsTest, IsWorkspaceSpecifier) {
  const std::vector<Project> projects = {project("ui", "libs/ui", "libs/ui/src"), project("shared", "", "")};
  const std::vector<std::string> prefixes = {"app", "org-ui", "*"};
  // A name matches whole or up to a slash: ui admits ui/button but not uix. Relative and absolute
  // paths and specifiers starting with # pass without matching a name.
  const struct {
    const char* specifier;
    bool expected;
  } cases[] = {
      {"./x", true},          {"../x", true},         {"/abs/x", true},     {".", true},
      {"ui", true},           {"ui/button", true},    {"uix", false},       {"shared/a/b", true},
      {"org-ui", true},       {"org-ui/button", true}, {"org-uix", false},  {"app/main", true},
      {"*", true},            {"*/x", true},          {"x/*", false},       {"react", false},
      {"scope/pkg", false},   {"lodash/fp", false},   {"node:fs", false},   {"", false},
      {"#internal", true},    {"#lib/x", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_workspace_specifier(c.specifier, projects, prefixes), c.expected) << '"' << c.specifier << '"';
  }

  // Names with a '/' of their own, and one added later; every '/'-bounded beginning is a candidate.
  WorkspaceSpecifiers names(projects, std::vector<std::string>{"@org/ui", "deep/er/name", "trail/"});
  names.add("late");
  // Cutting a specifier at each slash gives the beginnings to look up: @org/ui/x/y yields @org,
  // then @org/ui, which is known. A name ending in a slash needs another slash after it, so
  // trail//x matches trail/ while trail/x offers only trail and trail/x.
  const struct {
    const char* specifier;
    bool expected;
  } more[] = {
      {"@org/ui", true},        {"@org/ui/x/y", true},  {"@org", false},       {"@org/uix", false},
      {"deep/er/name/x", true}, {"deep/er", false},     {"trail/", true},      {"trail//x", true},
      {"trail/x", false},       {"trail", false},       {"late/x", true},      {"ui/", true},
  };
  for (const auto& c : more) EXPECT_EQ(names.contains(c.specifier), c.expected) << '"' << c.specifier << '"';
}

TEST_F(ResolveOptionsWorkspaceTest, ResolveSpecifier) {
  // These files are written, and web is added to the projects, before the settings and prefixes
  // are built, because both are worked out from the files and the project list.
  tmp.write({
      {"ws/apps/web/package.json", R"({"name": "web", "imports": {"#util": "./src/util.js"}})"},
      {"ws/apps/web/tsconfig.json", R"({"compilerOptions": {"baseUrl": "src"}})"},
      {"ws/apps/web/src/feature/x.ts", ""},
      {"ws/tsconfig.json", R"({"compilerOptions": {"paths": {"pkg/private/*": ["./packages/pkg/types/*"]}}})"},
      {"ws/packages/pkg/types/thing.ts", ""},
  });
  projects.push_back(project("web", "apps/web", "apps/web/src"));
  const Resolver resolver(build_resolver_settings(root, projects));
  const std::vector<std::string> prefixes = build_specifier_prefixes(root, projects);
  // The invalid package.json makes the resolver fail on "./dir", so that case goes to the fallback.
  ASSERT_FALSE(resolver.resolve(at("apps/web/src"), "./dir").has_value());

  // The importing file only gives the directory to start from; main.ts in the root does not even
  // exist. react stays external although * is among the prefixes. Four steps up from apps/web/src
  // lie above the root, so ../../../../ws finds ws.ts there. The fallback would have given
  // index.ts, as RelativeFallback shows for the same target, but an answer outside the root ends
  // the search.
  const struct {
    const char* file;
    const char* specifier;
    std::optional<std::string> expected;
  } cases[] = {
      {"apps/web/src/main.ts", "./util.js", "apps/web/src/util.ts"},
      {"apps/web/src/main.ts", "org-ui/button", "libs/ui/src/button.ts"},
      {"apps/web/src/main.ts", "ui", "libs/ui/src/index.ts"},
      {"apps/web/src/main.ts", "a", "libs/a/src/index.ts"},
      {"apps/web/src/main.ts", "n-pkg", "packages/n/src/index.ts"},
      {"apps/web/src/main.ts", "./dir", "apps/web/src/dir/index.tsx"},
      {"apps/web/src/main.ts", "./missing", std::nullopt},
      {"main.ts", "./index", "index.ts"},
      {"apps/web/src/main.ts", "#util", "apps/web/src/util.ts"},
      {"apps/web/src/main.ts", "pkg/private/thing", "packages/pkg/types/thing.ts"},
      {"apps/web/src/main.ts", "feature/x", "apps/web/src/feature/x.ts"},  // the project's baseUrl
      // External: never resolved, although node_modules has it.
      {"apps/web/src/main.ts", "react", std::nullopt},
      // Resolved, but outside the root; the fallback is not tried.
      {"apps/web/src/main.ts", "../../../../outside", std::nullopt},
      {"apps/web/src/main.ts", "../../../../ws", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_specifier(resolver, root, projects, prefixes, c.file, c.specifier), c.expected)
        << c.file << " " << c.specifier;
  }
}

TEST(ResolveOptionsTest, FallsBackWhenTheResolverFails) {
  const TempDir dir({{"src/main.ts", ""}, {"src/util.ts", ""}, {"src/dir/index.tsx", ""}});
  const Resolver resolver(ResolverSettings{});  // no extensions: every extensionless probe fails
  // Makes sure that the resolver really fails, or the checks below could pass without reaching the
  // fallback.
  ASSERT_FALSE(resolver.resolve(dir.path("src"), "./util.js").has_value());
  // Projects and prefixes can be empty, since a relative specifier belongs to the workspace
  // without them.
  EXPECT_EQ(resolve_specifier(resolver, dir.path(), {}, {}, "src/main.ts", "./util.js"), "src/util.ts");
  EXPECT_EQ(resolve_specifier(resolver, dir.path(), {}, {}, "src/main.ts", "./dir"), "src/dir/index.tsx");
}

TEST_F(ResolveOptionsWorkspaceTest, RelativeFallback) {
  tmp.write({
      {"ws/src/m.mts", ""},
      {"ws/src/c.cjs", ""},
      {"ws/src/both.tsx", ""},
      {"ws/src/both.js", ""},
      {"ws/src/odd.js.ts", ""},
      {"ws/src/comp.tsx", ""},
      {"ws/src/dir/index.tsx", ""},
      {"ws/src/dir/index.js", ""},
      {"ws/src/plain", ""},
      {"ws/src/lib.ts", ""},
  });
  const struct {
    const char* specifier;
    std::optional<std::string> expected;
  } cases[] = {
      {"./util.js", std::nullopt},
      {"../apps/web/src/util.js", "apps/web/src/util.ts"},
      {"./m.mjs", "src/m.mts"},
      {"./c.cjs", "src/c.cjs"},
      {"./both.js", "src/both.tsx"},
      {"./comp.jsx", "src/comp.tsx"},
      {"./odd.js", "src/odd.js.ts"},  // no mapped candidate exists: the appended endings follow
      {"./dir", "src/dir/index.tsx"},
      {"./plain", std::nullopt},  // the path itself is never a candidate
      {"lib", std::nullopt},      // not relative
      {"", std::nullopt},
      // <tmp>/ws.ts lies outside the root and is passed over; <tmp>/ws/index.ts is inside.
      {"../../ws", "index.ts"},
      {"../../outside", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_relative_fallback(root, at("src"), c.specifier), c.expected) << c.specifier;
  }
}

TEST_F(ResolveOptionsWorkspaceTest, CacheCountsCallsAndHitsWhenProfiling) {
  const std::vector<std::string> prefixes = build_specifier_prefixes(root, projects);
  auto profiler = std::make_shared<Profiler>(true);
  ResolutionCache cache(build_resolver_settings(root, projects), root, projects, prefixes, profiler);

  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "./util"), "apps/web/src/util.ts");
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "./util"), "apps/web/src/util.ts");
  // A call answered from the cache counts both as a call and as a hit, so asking twice gives two
  // calls and one hit.
  EXPECT_EQ(profiler->value(Counter::ResolutionCalls), 2u);
  EXPECT_EQ(profiler->value(Counter::ResolutionCacheHits), 1u);

  // External: absent both times, although node_modules has it.
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "react"), std::nullopt);
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "react"), std::nullopt);
  // The absent answer for react was cached too: the second of its two calls is the second hit.
  EXPECT_EQ(profiler->value(Counter::ResolutionCalls), 4u);
  EXPECT_EQ(profiler->value(Counter::ResolutionCacheHits), 2u);

  // A negative answer is kept: the file created afterwards is not seen.
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "./later"), std::nullopt);
  tmp.write("ws/apps/web/src/later.ts", "");
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "./later"), std::nullopt);
  // The key is the pair: another importing file asks afresh.
  EXPECT_EQ(cache.resolve_cached("apps/web/src/other.ts", "./later"), "apps/web/src/later.ts");
  // Three more calls since the last check: a miss and a hit for main.ts, then a miss for other.ts,
  // which takes 4 calls and 2 hits to 7 and 3.
  EXPECT_EQ(profiler->value(Counter::ResolutionCalls), 7u);
  EXPECT_EQ(profiler->value(Counter::ResolutionCacheHits), 3u);
}

TEST_F(ResolveOptionsWorkspaceTest, CacheLeavesCountersAloneWithoutProfiling) {
  auto profiler = std::make_shared<Profiler>(false);
  // No prefixes are passed, yet ui still resolves, as it is the name of a project.
  ResolutionCache cache(build_resolver_settings(root, projects), root, projects, {}, profiler);
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "ui"), "libs/ui/src/index.ts");
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "ui"), "libs/ui/src/index.ts");
  EXPECT_EQ(cache.resolve_cached("apps/web/src/main.ts", "react"), std::nullopt);
  // Compares the whole snapshot, so no other counter may have moved either.
  EXPECT_EQ(profiler->snapshot(), CounterValues{});
}

}  // namespace
}  // namespace talvek::semantic

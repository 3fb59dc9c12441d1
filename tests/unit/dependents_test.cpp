#include "core/dependents.hpp"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pipeline.hpp"
#include "support/log.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

Project project(std::string name, std::vector<std::string> implicit = {}, std::vector<std::string> config = {}) {
  Project p;
  p.name = std::move(name);
  p.root = p.name;
  p.source_root = p.name;
  p.implicit_dependencies = std::move(implicit);
  p.config_dependencies = std::move(config);
  return p;
}

TEST(DependencyPatterns, NamesGlobsAndExclusions) {
  const std::vector<std::string> all = {"lib-b", "app", "lib-a", "lib-internal", "lib-a", "tools/x"};
  struct Case {
    std::vector<std::string> patterns;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"lib-*", "!lib-internal"}, {"lib-a", "lib-b"}},
      {{"lib-*", "!lib-[ai]*"}, {"lib-b"}},
      {{"missing", "app", "app"}, {"app", "missing"}},     // literals need no project
      {{"*"}, {"app", "lib-a", "lib-b", "lib-internal", "tools/x"}},  // `*` crosses '/'
      {{"app", "!app", "!"}, {}},                           // "!" alone is ignored
      {{"[", "!lib-[", "app"}, {"app"}},                    // invalid globs dropped, the rest applies
      {{"LIB-*"}, {}},                                      // case-sensitive
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_dependency_patterns(c.patterns, all), c.expected) << ::testing::PrintToString(c.patterns);
  }

  log::CapturingSink sink;
  resolve_dependency_patterns({"[", "!a[b"}, all);
  EXPECT_THAT(sink.texts(log::Level::Warn, kCoreLogTarget),
              ElementsAre(testing::StartsWith("Ignoring invalid implicitDependencies glob '[': "),
                          testing::StartsWith("Ignoring invalid implicitDependencies exclude glob 'a[b': ")));
}

TEST(DeclaredDependents, ImplicitAndTargetConfigDependents) {
  const std::vector<Project> projects = {
      project("a"),
      project("b", {"a", "b"}),                 // b depends on a; itself ignored
      project("d", {}, {"a", "dependencies", "self"}),
      project("e", {"lib-*", "!lib-internal"}),
      project("lib-x"),
      project("lib-internal"),
      project("f", {"ghost"}),
      project("g", {"a"}, {"a"}),               // listed twice, added once
  };
  log::CapturingSink sink;
  std::unordered_set<std::string> affected = {"a"};
  add_declared_dependents(projects, affected);
  EXPECT_THAT(affected, UnorderedElementsAre("a", "b", "d", "g"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kCoreLogTarget),
              ElementsAre("Adding declared dependents for 'a': [(\"b\", Implicit), (\"d\", TargetConfig), "
                          "(\"g\", Implicit), (\"g\", TargetConfig)]"));

  // A glob dependency; a missing name is never added by itself; "self" names no project.
  affected = {"lib-x", "lib-internal"};
  add_declared_dependents(projects, affected);
  EXPECT_THAT(affected, UnorderedElementsAre("lib-x", "lib-internal", "e"));
  affected = {"ghost"};
  add_declared_dependents(projects, affected);
  EXPECT_THAT(affected, UnorderedElementsAre("ghost", "f"));
  affected = {"self", "dependencies"};
  add_declared_dependents(projects, affected);
  EXPECT_THAT(affected, UnorderedElementsAre("self", "dependencies"));
}

// A dependent of a dependent is affected too, through either kind of declaration, and a cycle of
// declarations ends.
TEST(DeclaredDependents, FollowedToTheirClosure) {
  const std::vector<Project> projects = {
      project("a"),
      project("b", {"a"}),
      project("c", {}, {"b"}),   // through b's config dependency
      project("d", {"c", "e"}),  // d and e depend on each other
      project("e", {"d"}),
      project("z", {"y"}),       // y is never affected
  };
  struct Case {
    std::unordered_set<std::string> start;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"a"}, {"a", "b", "c", "d", "e"}},
      {{"c"}, {"c", "d", "e"}},
      {{"e"}, {"d", "e"}},
      {{"b", "d"}, {"b", "c", "d", "e"}},
      {{"z"}, {"z"}},
  };
  for (const Case& c : cases) {
    log::CapturingSink sink;
    std::unordered_set<std::string> affected = c.start;
    add_declared_dependents(projects, affected);
    std::vector<std::string> names(affected.begin(), affected.end());
    std::ranges::sort(names);
    EXPECT_EQ(names, c.expected) << *c.start.begin();
    // Each affected name with dependents is expanded once.
    std::vector<std::string> logged = sink.texts(log::Level::Debug, kCoreLogTarget);
    std::ranges::sort(logged);
    EXPECT_EQ(std::ranges::unique(logged).begin(), logged.end()) << *c.start.begin();
  }
}

}  // namespace
}  // namespace talvek

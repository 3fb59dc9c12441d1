/*
 * Checks how Nx workspace files become a list of projects, from single parsers up to whole
 * discovery runs on directory trees written to temporary folders. The early tests feed JSON text
 * straight to the parsers and to the helpers that match target defaults, extract project
 * references and pick a tsconfig. The later ones call discover_nx_projects on a full tree, flatten
 * each project to one line of text and compare the sorted lines, so a failure shows the whole
 * project at once. Tests that care about logging put a capturing sink in place before discovery
 * runs. Most tests are tables, where each row gets fresh inputs and a failure prints the row.
 */
#include "workspace/nx.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "support/log.hpp"
#include "support/paths.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testing::TempDir;

// Parses nx.json text for a test. ASSERT macros return void and cannot be used in a function that
// returns a value, so a parse failure is recorded with EXPECT and empty defaults are returned. The
// calling test then carries on and may report follow-up failures.
NxTargetDefaults defaults_of(std::string_view nx_json) {
  TextResult<NxTargetDefaults> parsed = parse_nx_target_defaults(nx_json);
  EXPECT_TRUE(parsed) << nx_json << ": " << parsed.error();
  return parsed ? std::move(*parsed) : NxTargetDefaults{};
}

// Same contract as defaults_of: a failed parse marks the test as failed and yields an empty
// project. The error text is read only on failure, because the streamed operands of EXPECT_TRUE
// are not evaluated when it passes.
NxProjectJson project_of(std::string_view project_json) {
  TextResult<NxProjectJson> parsed = parse_nx_project_json(project_json);
  EXPECT_TRUE(parsed) << project_json << ": " << parsed.error();
  return parsed ? std::move(*parsed) : NxProjectJson{};
}

// One line per project: name root source-root tsconfig (relative to `root`) [targets] [implicit] [config].
std::string dump(const Project& p, const std::string& root) {
  // Only the targets are sorted, on a copy, so tests do not depend on their order. Both dependency
  // lists are printed as they come, which means expected lines also pin down their order.
  std::vector<std::string> targets = p.targets;
  std::ranges::sort(targets);
  std::string tsconfig = "-";
  // A tsconfig outside `root` keeps its full path, so a wrong pick shows up in the line. "-"
  // stands for none.
  if (p.tsconfig) tsconfig = strip_path_prefix(*p.tsconfig, root).value_or(*p.tsconfig);
  // The quotes keep an empty root visible: a project at the workspace root prints '' for it.
  return fmt::format("{} '{}' '{}' {} [{}] [{}] [{}]", p.name, p.root, p.source_root, tsconfig, fmt::join(targets, ","),
                     fmt::join(p.implicit_dependencies, ","), fmt::join(p.config_dependencies, ","));
}

// Sorts whole lines, so discovery order does not matter and projects that share a name are ordered
// by their root. Duplicates are kept and must appear in the expected list as often as they were
// found.
std::vector<std::string> dump_sorted(const std::vector<Project>& projects, const std::string& root) {
  std::vector<std::string> out;
  for (const Project& p : projects) out.push_back(dump(p, root));
  std::ranges::sort(out);
  return out;
}

TEST(NxProjectJsonTest, ReadsTheFieldsDiscoveryUses) {
  // Holds fields with no counterpart in the checks, such as tags with a number in it, to show that
  // they do not make parsing fail. The three targets cover an explicit executor, a command without
  // executor, and null values.
  NxProjectJson p = project_of(R"({
    "name": "ui", "root": "elsewhere", "sourceRoot": null, "projectType": "library", "tags": [1],
    "implicitDependencies": ["api", "!web"],
    "targets": {
      "build": {"executor": "@x/y:tsc", "options": {"tsConfig": ["a.json", "b.json"]}, "dependsOn": ["^build"]},
      "lint": {"command": "eslint .", "inputs": null, "options": {"tsConfig": []}},
      "test": {"command": null, "options": null}
    }
  })");
  EXPECT_EQ(p.name, "ui");
  EXPECT_EQ(p.root, "elsewhere");
  // An explicit null reads like a missing key here, and the same goes for inputs, options and
  // command below. implicitDependencies is stricter: RejectsWrongShapes expects an error for null.
  EXPECT_EQ(p.source_root, std::nullopt);
  EXPECT_EQ(p.project_type, "library");
  EXPECT_THAT(p.implicit_dependencies, ElementsAre("api", "!web"));
  // Stops the test before an empty optional is dereferenced; the size check then shows that the
  // target with only null values is kept as well.
  ASSERT_TRUE(p.targets);
  ASSERT_EQ(p.targets->size(), 3u);
  const NxTarget& build = p.targets->at("build");
  // A list of tsconfigs is reduced to its first entry, while the empty list under lint gives no
  // tsconfig at all.
  EXPECT_EQ(build.options->ts_config, "a.json");
  EXPECT_EQ(build.effective_executor(), "@x/y:tsc");
  EXPECT_TRUE(build.depends_on);
  const NxTarget& lint = p.targets->at("lint");
  // A target with a command but no executor counts as run by nx:run-commands, which matters when
  // target defaults are looked up by executor.
  EXPECT_EQ(lint.effective_executor(), "nx:run-commands");
  EXPECT_FALSE(lint.inputs);
  EXPECT_EQ(lint.options->ts_config, std::nullopt);
  const NxTarget& test = p.targets->at("test");
  EXPECT_EQ(test.effective_executor(), std::nullopt);  // a null command is no command
  EXPECT_FALSE(test.options);
}

TEST(NxProjectJsonTest, RejectsWrongShapes) {
  // Pairs of project.json text and the complete error message. The whole message is compared, so
  // quoting and wording are part of the contract; for instance a string value is shown in double
  // quotes and a number in backticks.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"implicitDependencies": null})", "invalid type: null, expected a sequence"},
      {R"({"implicitDependencies": "api"})", "invalid type: string \"api\", expected a sequence"},
      {R"({"implicitDependencies": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"targets": []})", "invalid type: sequence, expected a map"},
      {R"({"targets": {"build": "tsc"}})", "invalid type: string \"tsc\", expected a map"},
      {R"({"targets": {"build": {"executor": true}}})", "invalid type: boolean `true`, expected a string"},
      {R"({"targets": {"build": {"options": {"tsConfig": 5}}}})",
       "data did not match any variant of untagged enum StringOrVec"},
      {R"({"targets": {"build": {"options": {"tsConfig": ["a", 1]}}}})",
       "data did not match any variant of untagged enum StringOrVec"},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const auto& [text, message] : cases) {
    TextResult<NxProjectJson> parsed = parse_nx_project_json(text);
    // Must stop the test on an unexpected success, since the next line reads error(), which only a
    // failed result has.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

TEST(ExtractProjectReferencesTest, Table) {
  struct Case {
    const char* json;
    bool dependency_mode;
    std::vector<std::string> expected;
  };
  // In dependency mode a string names a project only if it has a colon and no leading ^. The split
  // is at the last colon: "app:build:prod" gives "app:build", and ":x" gives an empty name, while
  // "build" and "^a:b" give nothing. Entries of the wrong type are dropped one by one, so ["a", 1,
  // null, "b"] still yields a and b. A root that is not an array yields nothing. Results keep
  // document order, as sorting happens later, in collect_config_dependencies.
  const std::vector<Case> cases = {
      {R"(["^build", "app:build", {"projects": ["lib-a", "lib-b"], "target": "build"}])", true,
       {"app", "lib-a", "lib-b"}},
      {R"(["app:build:prod", ":x", "build", "^a:b"])", true, {"app", "app:build", ""}},
      // Strings are targets or named inputs, never projects, outside dependency mode.
      {R"(["production", "app:build", {"projects": "lib-c"}])", false, {"lib-c"}},
      {R"([{"projects": ["a", 1, null, "b"]}, {"projects": 3}, {"target": "x"}, 7, ["c:d"]])", true, {"a", "b"}},
      {R"({"projects": ["a"]})", true, {}},
      {R"("a:b")", true, {}},
  };
  for (const auto& c : cases) {
    // The document stays in a named variable because the element from root() is used while its
    // parsed data must still be alive.
    TextResult<JsonDocument> document = JsonDocument::parse(c.json);
    ASSERT_TRUE(document) << c.json;
    EXPECT_EQ(extract_project_references(document->root(), c.dependency_mode), c.expected) << c.json;
  }
}

TEST(MatchingTargetDefaultsTest, CandidateOrderAndTheFilterRule) {
  struct Case {
    const char* target_defaults;
    const char* target;  // the target named "build"
    std::vector<std::string> expected;
  };
  // In the second row "b*d" is longer than "*" and matches build, so its plain 3 ends the search
  // before "*" is reached. In the third, "{build,x}" is longest, then "*d" comes before "b*"
  // because '*' sorts below 'b', and "*" is last, giving filters 4, 3, 2, 1. In the fifth, the
  // empty array contributes nothing and does not stop the search, so build is still consulted.
  const std::vector<Case> cases = {
      // Executor first; a plain object stops the search.
      {R"({"X": {"k": "X"}, "build": {"k": "build"}, "e2e-*": {"k": "e2e"}, "*": {"k": "*"}})", R"({"executor": "X"})",
       {R"({"k":"X"})"}},
      // While everything found carries a filter the search goes on: X, build, then * (e2e-* does not match).
      {R"({"X": {"filter": 1}, "build": [{"filter": 2}], "e2e-*": {"k": "e2e"}, "*": {"k": "*"}, "b*d": 3})",
       R"({"executor": "X"})", {R"({"filter":1})", R"({"filter":2})", "3"}},
      // Glob keys: longest first, equal lengths bytewise; a key that does not compile is passed over.
      {R"({"[bad": {"filter": 0}, "*": {"filter": 1}, "b*": {"filter": 2}, "*d": {"filter": 3}, "{build,x}": {"filter": 4}})", "{}",
       {R"({"filter":4})", R"({"filter":3})", R"({"filter":2})", R"({"filter":1})"}},
      // An array contributes its elements; one of them without a filter stops the search.
      {R"({"build": [{"filter": 1}, "plain"], "*": 9})", "{}", {R"({"filter":1})", R"("plain")"}},
      // A command means nx:run-commands; a key without glob characters is never a pattern.
      {R"({"nx:run-commands": [], "bui?d": 1, "build": {"a": 1}})", R"({"command": "make"})", {R"({"a":1})"}},
      {R"({"other": 1})", R"({"executor": "X"})", {}},
  };
  for (const auto& c : cases) {
    // Doubled braces are fmt's escape for one literal brace, so only the inner {} is replaced.
    // `defaults` must outlive the loop below, because the simdjson elements it yields are views
    // into parsed data and own nothing.
    const NxTargetDefaults defaults = defaults_of(fmt::format(R"({{"targetDefaults": {}}})", c.target_defaults));
    const NxProjectJson project = project_of(fmt::format(R"({{"targets": {{"build": {}}}}})", c.target));
    std::vector<std::string> found;
    for (simdjson::dom::element value : matching_target_defaults("build", project.targets->at("build"), defaults)) {
      // Minified text makes the comparison independent of spacing: {"k": "X"} in the table comes
      // back as {"k":"X"}.
      found.push_back(simdjson::minify(value));
    }
    EXPECT_EQ(found, c.expected) << c.target_defaults << " " << c.target;
  }
}

TEST(CollectConfigDependenciesTest, OwnValuesWinOverDefaultsPerKey) {
  struct Case {
    const char* targets;
    const char* target_defaults;
    std::vector<std::string> expected;
  };
  // In the first row "^build" and the named input "production" drop out, leaving app, lib-a and
  // lib-b from dependsOn and lib-c from inputs. In the fourth, build gets b and c from its two
  // filtered defaults and b again from "*", while test adds its own a and b, so the union is a, b,
  // c. The last row shows that a null inputs counts as missing and lets the defaults supply p.
  const std::vector<Case> cases = {
      {R"({"build": {"dependsOn": ["^build", "app:build", {"projects": ["lib-a", "lib-b"], "target": "build"}],
                     "inputs": ["production", {"projects": "lib-c"}]}})",
       "{}", {"app", "lib-a", "lib-b", "lib-c"}},
      // No own dependsOn: the executor's defaults supply it.
      {R"({"build": {"executor": "X"}})", R"({"X": {"dependsOn": ["d:build"], "inputs": [{"projects": "i"}]}})",
       {"d", "i"}},
      // Own dependsOn: the defaults' dependsOn is ignored, their inputs still count.
      {R"({"build": {"executor": "X", "dependsOn": ["own:build"]}})",
       R"({"X": {"dependsOn": ["d:build"], "inputs": [{"projects": "i"}]}})", {"i", "own"}},
      // Every filtered value found contributes; results are sorted without duplicates, across targets.
      {R"({"build": {}, "test": {"dependsOn": ["b:x", "a:y"]}})",
       R"({"build": [{"filter": 1, "dependsOn": ["b:x"]}, {"filter": 2, "dependsOn": [{"projects": "c"}]}],
           "*": {"inputs": [{"projects": ["b"]}]}})",
       {"a", "b", "c"}},
      {R"({"build": {"inputs": null}})", R"({"build": {"inputs": [{"projects": "p"}]}})", {"p"}},
  };
  for (const auto& c : cases) {
    const NxTargetDefaults defaults = defaults_of(fmt::format(R"({{"targetDefaults": {}}})", c.target_defaults));
    const NxProjectJson project = project_of(fmt::format(R"({{"targets": {}}})", c.targets));
    EXPECT_EQ(collect_config_dependencies(project.targets, defaults), c.expected) << c.targets;
  }
  // A project without a targets key has no config dependencies, which is different from having a
  // target that takes them from the defaults.
  EXPECT_THAT(collect_config_dependencies(std::nullopt, defaults_of("{}")), IsEmpty());
}

TEST(ChooseProjectTsconfigTest, Table) {
  struct Case {
    std::vector<std::string> files;  // besides libs/ui/src/index.ts
    const char* project_json;
    const char* source_root;  // relative to the workspace root
    const char* expected;     // relative to the workspace root; "" for none
  };
  const char* lib = R"({"projectType": "library"})";
  const char* app = R"({"projectType": "application"})";
  // The search directory is normally the parent of the source root: libs/ui/src leads to libs/ui,
  // and libs/ui leads to libs. A source root that is a file works the same way, so
  // libs/ui/src/index.ts searches libs/ui/src. The "." rows place a tsconfig.json at every level
  // because a purely textual parent of "libs/ui/src/." would be libs/ui/src; the expected answer
  // is libs/ui, so a missed normalization would pick the wrong file.
  const std::vector<Case> cases = {
      // The build target's tsConfig wins, existing or not, without looking at the other rules.
      {{"libs/tsconfig.lib.json"}, R"({"targets": {"build": {"options": {"tsConfig": "libs/ui/tsconfig.lib.json"}}}})",
       "libs/ui/src", "libs/ui/tsconfig.lib.json"},
      {{}, R"({"targets": {"build": {"options": {"tsConfig": ["x/a.json", "x/b.json"]}}}})", "libs/ui/src", "x/a.json"},
      {{"libs/ui/tsconfig.json"}, R"({"targets": {"test": {"options": {"tsConfig": "t.json"}}}})", "libs/ui/src",
       "libs/ui/tsconfig.json"},
      // Libraries take tsconfig.lib.json, never tsconfig.app.json; others the reverse.
      {{"libs/ui/tsconfig.lib.json", "libs/ui/tsconfig.app.json", "libs/ui/tsconfig.json"}, lib, "libs/ui/src",
       "libs/ui/tsconfig.lib.json"},
      {{"libs/ui/tsconfig.app.json", "libs/ui/tsconfig.json"}, lib, "libs/ui/src", "libs/ui/tsconfig.json"},
      {{"libs/ui/tsconfig.lib.json", "libs/ui/tsconfig.app.json"}, app, "libs/ui/src", "libs/ui/tsconfig.app.json"},
      {{"libs/ui/tsconfig.lib.json", "libs/ui/tsconfig.json"}, "{}", "libs/ui/src", "libs/ui/tsconfig.json"},
      {{"libs/ui/tsconfig.lib.json"}, "{}", "libs/ui/src", ""},
      // The source root's parent when it exists, else the project.json's directory.
      {{"libs/tsconfig.json", "libs/ui/tsconfig.json"}, "{}", "libs/ui", "libs/tsconfig.json"},
      {{"libs/tsconfig.json", "libs/ui/tsconfig.json"}, "{}", "libs/ui/missing", "libs/ui/tsconfig.json"},
      {{"libs/ui/tsconfig.json"}, "{}", "libs/ui/src/index.ts", ""},
      {{"libs/ui/src/tsconfig.json"}, "{}", "libs/ui/src/index.ts", "libs/ui/src/tsconfig.json"},
      // A source root written with "." components or extra '/' is the directory it names.
      {{"libs/tsconfig.json", "libs/ui/tsconfig.json", "libs/ui/src/tsconfig.json"}, "{}", "libs/ui/src/.",
       "libs/ui/tsconfig.json"},
      {{"libs/tsconfig.json", "libs/ui/tsconfig.json", "libs/ui/src/tsconfig.json"}, "{}", "./libs//ui/src/",
       "libs/ui/tsconfig.json"},
  };
  for (const auto& c : cases) {
    // A new tree for each row keeps files of one row from satisfying the next. The index.ts file
    // is there so that libs/ui/src exists as a directory.
    TempDir dir({{"libs/ui/src/index.ts", ""}});
    for (const std::string& file : c.files) dir.write(file, "{}");
    const NxProjectJson project = project_of(c.project_json);
    // The project directory and workspace root are passed as full paths, while the source root is
    // passed as written in the table, relative to the workspace.
    const std::optional<std::string> chosen =
        choose_project_tsconfig(project, dir.path("libs/ui"), c.source_root, dir.path());
    // Maps "no tsconfig" to the empty string used in the table.
    const std::string rel = chosen ? strip_path_prefix(*chosen, dir.path()).value_or(*chosen) : "";
    EXPECT_EQ(rel, c.expected) << c.project_json << " " << c.source_root << " " << fmt::format("{}", c.files);
  }
}

// The parent of the workspace root is outside the workspace: a root project without sourceRoot
// keeps looking in its own directory.
TEST(ChooseProjectTsconfigTest, NeverLooksAboveTheWorkspaceRoot) {
  // The tsconfig.json beside the workspace and the one in other/libs are decoys. Either would be
  // found if the search followed a parent directory out of the workspace.
  TempDir dir({{"tsconfig.json", "{}"}, {"workspace/tsconfig.app.json", "{}"}, {"other/libs/tsconfig.json", "{}"},
               {"other/libs/ui/a.ts", ""}});
  EXPECT_EQ(choose_project_tsconfig(project_of("{}"), dir.path("workspace"), "", dir.path("workspace")),
            dir.path("workspace/tsconfig.app.json"));
  // With the project's own tsconfig gone, only the decoys remain, so the result must be empty
  // instead of coming from the parent.
  std::filesystem::remove(dir.path("workspace/tsconfig.app.json"));
  EXPECT_EQ(choose_project_tsconfig(project_of("{}"), dir.path("workspace"), "", dir.path("workspace")), std::nullopt);
  // An absolute source root elsewhere does not move the search either.
  EXPECT_EQ(choose_project_tsconfig(project_of("{}"), dir.path("workspace"), dir.path("other/libs/ui"),
                                    dir.path("workspace")),
            std::nullopt);
}

TEST(ChooseProjectTsconfigTest, RelativeSourceRootsIgnoreTheWorkingDirectory) {
  TempDir dir({{"libs/ui/src/a.ts", ""}, {"libs/ui/tsconfig.json", "{}"}});
  // Has the same layout as the real workspace, so a source root resolved against the working
  // directory would find a tsconfig here and return a path that differs from the expected one.
  TempDir elsewhere({{"libs/ui/src/a.ts", ""}, {"libs/ui/tsconfig.json", "{}"}});
  // The working directory belongs to the whole process, so it is saved and put back before the
  // check, while both temporary trees are still in scope.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  // The project directory libs/ui/nested is never created and holds no tsconfig. The expected file
  // can therefore come only from the source root, not from the fallback to the project directory.
  const std::optional<std::string> chosen = choose_project_tsconfig(project_of("{}"), dir.path("libs/ui/nested"),
                                                                    "libs/ui/src", dir.path());
  std::filesystem::current_path(before);
  EXPECT_EQ(chosen, dir.path("libs/ui/tsconfig.json"));
}

TEST(DiscoverNxProjectsTest, ProjectJsonFilesAndWorkspaceJsonEntries) {
  // One tree with many special cases at once. web's "root" value is there to be ignored in favour
  // of the directory of its project.json. The .nxignore entry and node_modules each hide an
  // otherwise valid project.json, and libs/dir has a directory under that name, which is no
  // project.
  TempDir dir({
      {"nx.json", R"({"targetDefaults": {"build": {"dependsOn": [{"projects": "shared"}]}}})"},
      {"project.json", R"({"targets": {"build": {"options": {"tsConfig": "tsconfig.base.json"}}}})"},
      {"apps/web/project.json", R"({"name": "web", "root": "somewhere/else", "sourceRoot": "apps/web/src",
                                    "implicitDependencies": ["api"], "targets": {"build": {}, "serve": {}}})"},
      {"apps/web/src/main.ts", ""},
      {"apps/web/tsconfig.app.json", "{}"},
      {"libs/ui/project.json", R"({"projectType": "library", "targets": {"lint": {"dependsOn": ["web:build"]}}})"},
      {"libs/ui/tsconfig.lib.json", "{}"},  // not looked at: without sourceRoot the search is in libs
      {"libs/tsconfig.lib.json", "{}"},
      {"libs/\xff/project.json", "{}"},
      {"libs/broken/project.json", R"({"name": "broken",})"},
      {"libs/nulldeps/project.json", R"({"name": "nulldeps", "implicitDependencies": null})"},
      {"libs/dir/project.json/x", ""},  // a directory named project.json
      {".nxignore", "ignored/\n"},
      {"ignored/p/project.json", R"({"name": "ignored"})"},
      {"node_modules/dep/project.json", R"({"name": "dep"})"},
      {"workspace.json", R"({"version": 2, "projects": {
          "inline": {"sourceRoot": "inline/src", "targets": {"build": {}}},
          "placed": {"root": "x/placed", "implicitDependencies": ["web"]},
          "web": {"root": "apps/web"},
          "path-only": "libs/path-only",
          "bad": {"implicitDependencies": null}
      }})"},
  });
  // Has to exist before discovery starts, or the messages checked further down would be missed.
  log::CapturingSink sink;
  Result<std::vector<Project>> projects = discover_nx_projects(dir.path());
  ASSERT_TRUE(projects) << projects.error().display();
  // The root project.json has no name, so the project is named after its directory, which is only
  // known at run time. That is also why the expected lines are sorted in code.
  const std::string root_name(file_name(dir.path()));
  // The root and web get "shared" from the build defaults in nx.json, but inline, a workspace.json
  // entry with a build target, does not. Entries without sourceRoot show their key as source root,
  // as placed and the second web do. A directory name that is not valid UTF-8 gives the name
  // "unknown". The entries "path-only" and "bad" produce no line.
  std::vector<std::string> expected = {
      root_name + " '' '' tsconfig.base.json [build] [] [shared]",
      "inline 'inline' 'inline/src' - [build] [] [shared]",
      "placed 'x/placed' 'placed' - [] [web] []",
      "ui 'libs/ui' 'libs/ui' libs/tsconfig.lib.json [lint] [] [web]",
      "unknown 'libs/\xff' 'libs/\xff' - [] [] []",
      // Listed twice: once from its project.json, once from workspace.json.
      "web 'apps/web' 'web' - [] [] []",
      "web 'apps/web' 'apps/web/src' apps/web/tsconfig.app.json [build,serve] [api] [shared]",
  };
  std::ranges::sort(expected);
  EXPECT_EQ(dump_sorted(*projects, dir.path()), expected);

  std::vector<std::string> warnings = sink.texts(log::Level::Warn, kNxLogTarget);
  std::ranges::sort(warnings);
  // Only the two bad project.json files warn; the bad workspace.json entry is dropped without a
  // message. The size is asserted first because the lines below index into the list. After
  // sorting, broken comes before nulldeps.
  ASSERT_EQ(warnings.size(), 2u);
  // Compares only the start, since what follows is the parser's own wording for malformed JSON.
  EXPECT_THAT(warnings[0], StartsWith("Failed to parse project.json at " + dir.path("libs/broken/project.json") +
                                      ": Parse error: Failed to parse project.json: "));
  EXPECT_EQ(warnings[1], "Failed to parse project.json at " + dir.path("libs/nulldeps/project.json") +
                             ": Parse error: Failed to parse project.json: invalid type: null, expected a sequence");
  // The count matches the seven expected lines, so both web entries are counted and the files that
  // failed to parse are not.
  EXPECT_THAT(sink.texts(log::Level::Debug, kNxLogTarget), ElementsAre("Found 7 Nx projects"));
}

TEST(DiscoverNxProjectsTest, BadNxJsonOrWorkspaceJsonIsPassedOverSilently) {
  // Its build target has no dependsOn of its own, so "d" can reach the project only through the
  // defaults in nx.json. That makes it a marker for whether nx.json was used.
  const char* project = R"({"name": "a", "targets": {"build": {}}})";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"nx.json", "{ not json"},
      {"nx.json", R"({"targetDefaults": ["build"]})"},
      {"workspace.json", "{ not json"},
      {"workspace.json", R"({"version": 2})"},
      {"workspace.json", R"({"projects": ["b"]})"},
      {"workspace.json", "[]"},
  };
  for (const auto& [file, content] : cases) {
    TempDir dir({{"nx.json", R"({"targetDefaults": {"build": {"dependsOn": ["d:build"]}}})"},
                 {"libs/a/project.json", project}});
    // Replaces the good nx.json in the first two rows and adds a workspace.json in the others.
    dir.write(file, content);
    log::CapturingSink sink;
    Result<std::vector<Project>> projects = discover_nx_projects(dir.path());
    ASSERT_TRUE(projects) << content;
    // A bad nx.json costs the project its defaults, but the project itself is still found. A bad
    // workspace.json leaves the defaults in force, so "d" remains.
    const std::string deps = file == "nx.json" ? "" : "d";
    EXPECT_THAT(dump_sorted(*projects, dir.path()), ElementsAre("a 'libs/a' 'libs/a' - [build] [] [" + deps + "]"))
        << file << ": " << content;
    EXPECT_THAT(sink.texts(log::Level::Warn, kNxLogTarget), IsEmpty()) << content;
  }
}

// Package.json members of the package-manager workspaces are projects of an Nx workspace, as Nx
// infers them; one directory with both files is one project.
TEST(DiscoverNxProjectsTest, PackageJsonMembersAreProjects) {
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> expected;  // dump lines, sorted
  };
  // Expected line for a libs/ui that has only a project.json. It shows that such projects are
  // found even where no package-manager pattern covers libs.
  const std::string ui_lib = "ui 'libs/ui' 'libs/ui/src' - [lint] [] []";
  // Scripts become targets, and a member without a name takes its directory name in lower case
  // while its path keeps its case. A name inside the nx key wins over the package name, and a
  // project.json name wins over both. With both files present the lists are merged: base from
  // package.json comes before extra from project.json, and serve, which is both a script and a
  // target, appears once. A root package.json is a project only with an nx key, as the rows with
  // and without one show.
  const std::vector<Case> cases = {
      {"npm workspaces, root manifest without name",
       {{"package.json", R"({"private": true, "workspaces": ["packages/*"]})"},
        {"packages/a/package.json", R"({"name": "@s/a", "scripts": {"build": "tsc", "test": "jest"}})"},
        {"packages/Nameless/package.json", R"({"version": "1.0.0"})"},
        {"packages/tagged/package.json",
         R"({"name": "tagged", "nx": {"name": "t", "implicitDependencies": ["@s/a"], "targets": {"e2e": {}}}})"},
        {"packages/a/node_modules/dep/package.json", R"({"name": "dep"})"},
        {"other/package.json", R"({"name": "not-a-member"})"}},
       {"@s/a 'packages/a' 'packages/a' - [build,test] [] []",
        "nameless 'packages/Nameless' 'packages/Nameless' - [] [] []",
        "t 'packages/tagged' 'packages/tagged' - [e2e] [@s/a] []"}},
      {"yarn's object form, an exclusion, a project.json beside a package.json",
       {{"package.json", R"({"name": "root", "workspaces": {"packages": ["libs/*", "!libs/legacy"]}})"},
        {"libs/ui/package.json", R"({"name": "@s/ui", "nx": {"implicitDependencies": ["base"]}})"},
        {"libs/ui/project.json", R"({"name": "ui", "sourceRoot": "libs/ui/src", "targets": {"lint": {}},
                                     "implicitDependencies": ["extra"]})"},
        {"libs/legacy/package.json", R"({"name": "legacy"})"}},
       {"ui 'libs/ui' 'libs/ui/src' - [lint] [base,extra] []"}},
      {"pnpm and lerna patterns together; a nameless project.json takes the package's name",
       {{"package.json", R"({"name": "root"})"},
        {"pnpm-workspace.yaml", "packages:\n  - apps/*\n"},
        {"lerna.json", R"({"version": "1.0.0"})"},  // packages/* by default
        {"apps/web/package.json", R"({"name": "web-app", "scripts": {"dev": "vite", "serve": "vite"}})"},
        {"apps/web/project.json", R"({"targets": {"serve": {}}})"},
        {"packages/core/package.json", R"({"name": "core"})"},
        {"libs/ui/project.json", R"({"name": "ui", "sourceRoot": "libs/ui/src", "targets": {"lint": {}}})"}},
       {"core 'packages/core' 'packages/core' - [] [] []", ui_lib,
        "web-app 'apps/web' 'apps/web' - [dev,serve] [] []"}},
      {"no workspaces: package.json files are not projects; an nx key makes the root one",
       {{"package.json", R"({"name": "root", "nx": {}})"},
        {"packages/a/package.json", R"({"name": "a"})"},
        {"libs/ui/project.json", R"({"name": "ui", "sourceRoot": "libs/ui/src", "targets": {"lint": {}}})"}},
       {"root '' '' - [] [] []", ui_lib}},
      {"two packages with one name both stay",
       {{"package.json", R"({"workspaces": ["a/*", "b/*"]})"},
        {"a/x/package.json", R"({"name": "same"})"},
        {"b/x/package.json", R"({"name": "same"})"}},
       {"same 'a/x' 'a/x' - [] [] []", "same 'b/x' 'b/x' - [] [] []"}},
  };
  for (const Case& c : cases) {
    // The empty nx.json supplies no target defaults, so the last bracket is empty in every
    // expected line.
    TempDir dir({{"nx.json", "{}"}});
    for (const auto& [rel, content] : c.files) dir.write(rel, content);
    Result<std::vector<Project>> projects = discover_nx_projects(dir.path());
    ASSERT_TRUE(projects) << c.label << ": " << projects.error().display();
    EXPECT_EQ(dump_sorted(*projects, dir.path()), c.expected) << c.label;
  }
}

TEST(DiscoverNxProjectsTest, BadMemberPackageJsonIsSkippedWithAWarning) {
  TempDir dir({{"nx.json", "{}"},
               {"package.json", R"({"workspaces": ["packages/*"]})"},
               {"packages/good/package.json", R"({"name": "good"})"},
               {"packages/broken/package.json", "{ nope"}});
  // Captures the warning about the broken member, which must not make discovery as a whole fail.
  log::CapturingSink sink;
  Result<std::vector<Project>> projects = discover_nx_projects(dir.path());
  ASSERT_TRUE(projects);
  EXPECT_THAT(dump_sorted(*projects, dir.path()), ElementsAre("good 'packages/good' 'packages/good' - [] [] []"));
  // Exactly one warning is expected, and it must carry the full path of the file. The parser's own
  // text after the prefix is left open.
  EXPECT_THAT(sink.texts(log::Level::Warn, kNxLogTarget),
              ElementsAre(StartsWith("Failed to parse package.json at " + dir.path("packages/broken/package.json") +
                                     ": Parse error: Failed to parse package.json: ")));
}

TEST(IsNxWorkspaceTest, AnyEntryNamedNxJson) {
  // Neither content nor file type matters for detection: invalid JSON is enough, and writing
  // nx.json/x makes nx.json a directory, which counts too. A package.json alone does not make an
  // Nx workspace.
  TempDir file({{"nx.json", "not even json"}});
  TempDir directory({{"nx.json/x", ""}});
  TempDir none({{"package.json", "{}"}});
  EXPECT_TRUE(is_nx_workspace(file.path()));
  EXPECT_TRUE(is_nx_workspace(directory.path()));
  EXPECT_FALSE(is_nx_workspace(none.path()));
}

}  // namespace
}  // namespace talvek

/*
 * Checks how a package workspace is recognised, how its member patterns are read and matched, and
 * how the members become projects. Patterns come from pnpm-workspace.yaml or from the workspaces
 * key of the root package.json; they are compiled into a matcher, and the manifests it accepts are
 * parsed into projects. The tests take these stages one by one and also run discovery over
 * temporary directories. Faults are treated by place: a broken workspace definition is an error
 * for the caller, while a broken member manifest costs one warning and is skipped.
 */
#include "workspace/workspaces.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "temp_dir.hpp"
#include "workspace/discovery.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

TEST(PackageJsonTest, ParsesNameAndEveryWorkspacesForm) {
  struct Case {
    const char* text;
    const char* name;
    // nullopt means that no workspaces are declared, which covers both a missing key and null. An
    // empty vector means declared but without patterns, as for [] or an object that lacks
    // packages.
    std::optional<std::vector<std::string>> workspaces;
  };
  const std::vector<Case> cases = {
      {R"({"name": "a"})", "a", std::nullopt},
      {R"({"name": "a", "workspaces": null})", "a", std::nullopt},
      {R"({"name": "a", "workspaces": []})", "a", std::vector<std::string>{}},
      {R"({"name": "a", "workspaces": ["p/*", "!p/x"]})", "a", std::vector<std::string>{"p/*", "!p/x"}},
      {R"({"name": "a", "workspaces": {"packages": ["p/*"], "nohoist": ["**/r"]}})", "a",
       std::vector<std::string>{"p/*"}},
      {R"({"name": "a", "workspaces": {"nohoist": ["**/r"]}})", "a", std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    TextResult<PackageJson> parsed = parse_package_json(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->workspaces, c.workspaces) << c.text;
  }
}

TEST(PackageJsonTest, RejectsWhatIsNotAPackageManifest) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"version": "1"})", "missing field `name`"},
      {R"({"name": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"name": "a", "workspaces": "p/*"})", "invalid type: string \"p/*\", expected a sequence"},
      {R"({"name": "a", "workspaces": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name": "a", "workspaces": {"packages": "p/*"}})", "invalid type: string \"p/*\", expected a sequence"},
      {R"(["name"])", "invalid type: sequence, expected a map"},
  };
  for (const auto& [text, message] : cases) {
    TextResult<PackageJson> parsed = parse_package_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_THAT(parsed.error(), HasSubstr(message)) << text;
  }
  // A trailing comma is refused: package.json is read as strict JSON, unlike the turbo config,
  // which allows one.
  EXPECT_FALSE(parse_package_json("{\"name\": \"a\",}"));
}

TEST(HasPackageWorkspacesTest, Table) {
  // For pnpm-workspace.yaml presence alone decides, so even invalid YAML gives true. For
  // package.json the workspaces key has to be declared, and an empty list is enough. A missing
  // name is tolerated there, but a name of the wrong type makes the answer false.
  const std::vector<std::pair<std::vector<std::pair<std::string, std::string>>, bool>> cases = {
      {{}, false},
      {{{"pnpm-workspace.yaml", "not: [valid"}}, true},
      {{{"package.json", R"({"name": "r"})"}}, false},
      {{{"package.json", R"({"name": "r", "workspaces": []})"}}, true},
      {{{"package.json", R"({"name": "r", "workspaces": {"packages": ["a/*"]}})"}}, true},
      // A root manifest without `name` still declares its workspaces.
      {{{"package.json", R"({"workspaces": ["a/*"]})"}}, true},
      {{{"package.json", R"({"name": 1, "workspaces": ["a/*"]})"}}, false},
      {{{"package.json", "{"}}, false},
  };
  for (const auto& [files, expected] : cases) {
    TempDir dir;
    for (const auto& [rel, content] : files) dir.write(rel, content);
    // The first row has no files, so files[0] may be read only after the empty check.
    EXPECT_EQ(has_package_workspaces(dir.path()), expected) << (files.empty() ? "empty" : files[0].second);
  }
}

TEST(DiscoverPackageWorkspacesTest, BadMembersAreSkippedWithOneWarningEach) {
  // Each bad member fails differently: nameless lacks the required name, broken is not JSON, and
  // badws has a good name but a number for workspaces. None of them may stop good from being
  // found.
  TempDir dir({
      {"package.json", R"({"name": "root", "workspaces": ["packages/*"]})"},
      {"packages/good/package.json", R"({"name": "good"})"},
      {"packages/nameless/package.json", R"({"version": "1.0.0"})"},
      {"packages/broken/package.json", "{ nope"},
      {"packages/badws/package.json", R"({"name": "badws", "workspaces": 3})"},
  });
  log::CapturingSink sink;
  Result<std::vector<Project>> projects = discover_package_workspaces(dir.path());
  ASSERT_TRUE(projects) << projects.error().display();
  ASSERT_EQ(projects->size(), 1u);
  EXPECT_EQ((*projects)[0], (Project{.name = "good", .root = "packages/good", .source_root = "packages/good"}));

  std::vector<std::string> warnings = sink.texts(log::Level::Warn, kWorkspacesLogTarget);
  // Sorting removes any dependence on the order of discovery. The messages share their beginning
  // up to the directory name, so badws comes first, then broken, then nameless.
  std::ranges::sort(warnings);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_THAT(warnings[0], StartsWith("Failed to parse package.json at " + dir.path("packages/badws/package.json") +
                                      ": Parse error: Failed to parse package.json: invalid type"));
  EXPECT_THAT(warnings[1], StartsWith("Failed to parse package.json at " + dir.path("packages/broken/package.json") +
                                      ": Parse error: Failed to parse package.json: "));
  EXPECT_EQ(warnings[2], "Failed to parse package.json at " + dir.path("packages/nameless/package.json") +
                             ": Parse error: Failed to parse package.json: missing field `name`");
  EXPECT_THAT(sink.texts(log::Level::Debug, kWorkspacesLogTarget), ElementsAre("Found 1 workspace projects"));
}

TEST(DiscoverPackageWorkspacesTest, WithoutUsablePatternsThereIsNoWalk) {
  // The first pattern only excludes and the second has an unclosed bracket, so nothing is left
  // that could include a member, and packages/a is not found.
  TempDir dir({
      {"package.json", R"({"name": "root", "workspaces": ["!packages/*", "packages/[unclosed"]})"},
      {"packages/a/package.json", R"({"name": "a"})"},
  });
  log::CapturingSink sink;
  Result<std::vector<Project>> projects = discover_package_workspaces(dir.path());
  ASSERT_TRUE(projects);
  EXPECT_TRUE(projects->empty());
  // Even the "Found ... workspace projects" Debug record is missing, which shows the early return;
  // the malformed pattern is dropped without a warning.
  EXPECT_TRUE(sink.records().empty());
}

TEST(ReadWorkspacePatternsTest, ErrorsNameTheFileThatDefinesTheWorkspace) {
  // An empty pnpm-workspace.yaml is an error, not an empty list of patterns. In the last row the
  // workspaces value is valid, yet the name of the wrong type still fails the whole manifest.
  const std::vector<std::pair<std::pair<std::string, std::string>, std::string>> cases = {
      {{"pnpm-workspace.yaml", ""}, "Parse error: Failed to parse pnpm-workspace.yaml: "},
      {{"pnpm-workspace.yaml", "- a\n- b\n"}, "Parse error: Failed to parse pnpm-workspace.yaml: invalid type"},
      {{"pnpm-workspace.yaml", "packages: a/*\n"}, "Parse error: Failed to parse pnpm-workspace.yaml: invalid type"},
      {{"package.json", R"({"name": false, "workspaces": []})"},
       "Parse error: Failed to parse package.json: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& [file, prefix] : cases) {
    TempDir dir;
    dir.write(file.first, file.second);
    Result<std::vector<std::string>> patterns = read_workspace_patterns(dir.path());
    ASSERT_FALSE(patterns) << file.second;
    EXPECT_EQ(patterns.error().kind(), ErrorKind::Parse);
    EXPECT_THAT(patterns.error().display(), StartsWith(prefix)) << file.second;
  }
  TempDir empty;
  // Having neither file is a success with no patterns, so callers can tell it from a broken
  // definition.
  EXPECT_EQ(read_workspace_patterns(empty.path()).value(), std::vector<std::string>{});
}

TEST(ReadWorkspacePatternsTest, UnreadablePnpmFileIsAnIoError) {
  TempDir dir;
  // Writing a file below pnpm-workspace.yaml makes that name a directory. The path exists but
  // cannot be read as a file, and this must surface as an Io error rather than pass for a missing
  // file.
  dir.write("pnpm-workspace.yaml/placeholder", "");  // a directory where the file should be
  Result<std::vector<std::string>> patterns = read_workspace_patterns(dir.path());
  ASSERT_FALSE(patterns);
  EXPECT_EQ(patterns.error().kind(), ErrorKind::Io);
  EXPECT_EQ(patterns.error().display(), "IO error: Is a directory (os error 21)");
}

TEST(DiscoverWorkspaceProjectsTest, RootManifestWithoutName) {
  TempDir dir({
      {"package.json", R"({"private": true, "workspaces": ["packages/*"]})"},
      {"packages/a/package.json", R"({"name": "a"})"},
  });
  Result<std::vector<Project>> projects = discover_workspace_projects(dir.path());
  ASSERT_TRUE(projects) << projects.error().display();
  EXPECT_THAT(*projects, ElementsAre(Project{.name = "a", .root = "packages/a", .source_root = "packages/a"}));
}

TEST(WorkspaceMembersTest, PatternForms) {
  // A leading ./, a final slash and a final /package.json are accepted as spellings of a member
  // directory, and a bare package.json stands for the root. The star covers one path segment, so
  // packages/a matches and packages/a/b does not. The exclusion takes packages/legacy out again,
  // and the malformed libs/[bad matches nothing.
  const WorkspaceMembers members = WorkspaceMembers::compile(
      {"./packages/*", "apps/*/", "tools/*/package.json", "package.json", "!packages/legacy", "libs/[bad"});
  const std::vector<std::pair<const char*, bool>> cases = {
      {"packages/a/package.json", true},     {"packages/legacy/package.json", false},
      {"packages/a/b/package.json", false},  {"apps/web/package.json", true},
      {"tools/gen/package.json", true},      {"package.json", true},
      {"libs/x/package.json", false},        {"other/package.json", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(members.matches(path), expected) << path;
  WorkspaceMembers only_exclusions = WorkspaceMembers::compile({"!a/*"});
  // empty() is about including patterns, so a set with only exclusions counts as empty.
  // include_everything() then admits any manifest, the root's too, but the exclusion stays in
  // force and a/x is still refused.
  EXPECT_TRUE(only_exclusions.empty());
  only_exclusions.include_everything();
  EXPECT_TRUE(only_exclusions.matches("b/c/package.json"));
  EXPECT_TRUE(only_exclusions.matches("package.json"));
  EXPECT_FALSE(only_exclusions.matches("a/x/package.json"));
}

TEST(DiscoverWorkspaceProjectsTest, PnpmPatternsInQuotesAndComments) {
  TempDir dir({
      {"pnpm-workspace.yaml", "# members\npackages:\n  - \"apps/*\"   # the apps\n  - 'libs/**'\n"},
      {"apps/web/package.json", R"({"name": "web"})"},
      {"libs/a/b/package.json", R"({"name": "b"})"},
  });
  Result<std::vector<Project>> projects = discover_workspace_projects(dir.path());
  ASSERT_TRUE(projects) << projects.error().display();
  std::vector<std::string> names;
  for (const auto& p : *projects) names.push_back(p.name + "@" + p.root);
  std::ranges::sort(names);
  EXPECT_THAT(names, ElementsAre("b@libs/a/b", "web@apps/web"));
}

}  // namespace
}  // namespace talvek

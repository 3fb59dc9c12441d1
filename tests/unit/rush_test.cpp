/*
 * Runs discover_rush_projects on throwaway directories holding a rush.json and some package.json
 * files, then checks the projects or the error that come back. The tests pin down a two-level
 * failure rule: a rush.json that cannot be read or parsed fails the whole discovery, while a bad
 * package.json costs its project only the manifest name and leaves a warning. Where log output
 * matters, a CapturingSink is created before the call and queried afterwards by level and
 * kRushLogTarget. Message texts are compared in full, so rewording a log line or error breaks
 * these tests.
 */
#include "workspace/rush.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;

// Shaped like the file `rush init` writes: a block-comment header, line comments, commented-out
// example entries and trailing commas.
constexpr const char* kRushJson = R"(/**
 * This is the main configuration file for Rush.
 * For full documentation, please see https://rushjs.io
 */
{
  "$schema": "https://developer.microsoft.com/json-schemas/rush/v5/rush.schema.json",
  "rushVersion": "5.112.2",
  // "pnpmVersion": "8.15.1",
  "projects": [
    // {
    //   "packageName": "my-app",
    //   "projectFolder": "apps/my-app",
    //   "reviewCategory": "production",
    // },
    {
      "packageName": "@acme/web",
      "projectFolder": "apps/web",
      "tags": ["frontend"], // other keys are ignored
    },
    {
      "packageName": "@acme/lib",
      "projectFolder": "libs/lib",
    },
  ],
}
)";

// Reduces projects to their names, keeping order, so that a test can check order and naming
// without spelling out whole Project values.
std::vector<std::string> names_of(const std::vector<Project>& projects) {
  std::vector<std::string> out;
  for (const Project& project : projects) out.push_back(project.name);
  return out;
}

TEST(RushTest, ReadsTemplateShapedRushJsonInFileOrder) {
  // The web manifest carries a different name from its packageName on purpose; if the two agreed,
  // as they do for lib, the test could not tell which source the name came from.
  TempDir dir{{"rush.json", kRushJson},
              {"apps/web/package.json", R"({"name": "web-from-manifest"})"},
              {"libs/lib/package.json", R"({"name": "@acme/lib", "version": "1.0.0"})"}};
  log::CapturingSink sink;
  Result<std::vector<Project>> projects = discover_rush_projects(dir.path());
  ASSERT_TRUE(projects) << projects.error().display();

  Project web;
  web.name = "web-from-manifest";  // the package.json name wins over packageName
  web.root = "apps/web";
  web.source_root = "apps/web";
  Project lib;
  lib.name = "@acme/lib";
  lib.root = "libs/lib";
  lib.source_root = "libs/lib";
  // ElementsAre is order-sensitive: web comes before lib as in rush.json, whereas sorting by name
  // or folder would put lib or apps first in a way this fixture partly exposes, since "@acme/lib"
  // sorts before "@acme/web".
  EXPECT_THAT(*projects, ElementsAre(web, lib));
  // Comments, trailing commas and the extra "tags" key must be accepted silently, not merely
  // tolerated with a warning.
  EXPECT_THAT(sink.texts(log::Level::Warn, kRushLogTarget), IsEmpty());
  EXPECT_THAT(sink.texts(log::Level::Debug, kRushLogTarget), ElementsAre("Found 2 Rush projects"));
}

TEST(RushTest, ProjectFolderIsNormalised) {
  // Pairs of projectFolder as written and the root expected from it. A folder that means the
  // workspace directory itself, "." or "./", becomes the empty string rather than ".".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"./pkgs/a/", "pkgs/a"}, {"pkgs//a", "pkgs/a"}, {"pkgs/./a/.", "pkgs/a"}, {".", ""}, {"./", ""},
  };
  for (const auto& [folder, root] : cases) {
    // The folder is spliced between two raw strings, so "./pkgs/a/" gives {"projects":
    // [{"packageName": "a", "projectFolder": "./pkgs/a/"}]}. The manifest is written under the
    // normalised root, and an empty root needs its own branch because prefixing "/package.json"
    // with it would give a path starting with a slash.
    TempDir dir{{"rush.json", R"({"projects": [{"packageName": "a", "projectFolder": ")" + folder + R"("}]})"},
                {root.empty() ? "package.json" : root + "/package.json", R"({"name": "a-real"})"}};
    log::CapturingSink sink;
    Result<std::vector<Project>> projects = discover_rush_projects(dir.path());
    ASSERT_TRUE(projects) << projects.error().display();
    ASSERT_EQ(projects->size(), 1u);
    // "a-real" exists only in the manifest, so this also proves that the manifest was found
    // through the folder as written; the fallback name would be "a".
    EXPECT_EQ((*projects)[0].name, "a-real") << folder;
    EXPECT_EQ((*projects)[0].root, root) << folder;
    EXPECT_EQ((*projects)[0].source_root, root) << folder;
    EXPECT_THAT(sink.texts(log::Level::Warn, kRushLogTarget), IsEmpty()) << folder;
  }
}

TEST(RushTest, ProjectKeepsPackageNameWhenItsManifestFails) {
  // Four ways for a manifest to fail, one per project: no file, a directory in its place, invalid
  // JSON, and valid JSON without a name.
  TempDir dir{{"rush.json", R"({"projects": [
                 {"packageName": "missing", "projectFolder": "p/missing"},
                 {"packageName": "unreadable", "projectFolder": "p/unreadable"},
                 {"packageName": "malformed", "projectFolder": "p/malformed"},
                 {"packageName": "nameless", "projectFolder": "p/nameless"}
               ]})"},
              {"p/malformed/package.json", R"({"name": "x",})"},  // strict JSON: no trailing comma
              {"p/nameless/package.json", R"({"version": "1.0.0"})"}};
  // A directory where the manifest should be exists but cannot be read as a file (and, unlike a
  // mode-000 file, stays unreadable when the tests run as root).
  std::filesystem::create_directories(dir.path("p/unreadable/package.json"));
  // The project folder exists but stays empty, so the warning is about the absent manifest and not
  // about an absent folder.
  std::filesystem::create_directories(dir.path("p/missing"));

  log::CapturingSink sink;
  Result<std::vector<Project>> projects = discover_rush_projects(dir.path());
  ASSERT_TRUE(projects) << projects.error().display();
  EXPECT_THAT(names_of(*projects), ElementsAre("missing", "unreadable", "malformed", "nameless"));
  // The root comes from projectFolder and does not depend on the manifest being usable.
  EXPECT_EQ((*projects)[1].root, "p/unreadable");

  const std::string base = dir.path();
  // One warning per project, in rush.json order. Column 14 is the closing brace in {"name": "x",}:
  // the comma is character 13, and the error is reported at the token that follows it.
  EXPECT_THAT(
      sink.texts(log::Level::Warn, kRushLogTarget),
      ElementsAre("package.json not found at " + base + "/p/missing/package.json, using rush.json packageName",
                  "Failed to read package.json at " + base +
                      "/p/unreadable/package.json: Is a directory (os error 21), using rush.json packageName",
                  "Failed to parse package.json at " + base +
                      "/p/malformed/package.json: trailing comma at line 1 column 14, using rush.json packageName",
                  "Failed to parse package.json at " + base +
                      "/p/nameless/package.json: missing field `name`, using rush.json packageName"));
  // Projects that fell back to packageName still count towards the total.
  EXPECT_THAT(sink.texts(log::Level::Debug, kRushLogTarget), ElementsAre("Found 4 Rush projects"));
}

TEST(RushTest, RushJsonThatDoesNotParseFailsDiscovery) {
  // Inputs paired with the full error text. The first input is 14 characters long, so its end is
  // reported at column 15, one past the last character; the unterminated comment is instead
  // reported where it opens.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"({"projects": [)", "Parse error: Failed to parse rush.json: EOF while parsing a list at line 1 column 15"},
      {"/* header never closed\n{}",
       "Parse error: Failed to parse rush.json: unterminated block comment starting at line 1 column 1"},
      {R"({"rushVersion": "5.0.0"})", "Parse error: Failed to parse rush.json: missing field `projects`"},
      {R"({"projects": {}})",
       "Parse error: Failed to parse rush.json: invalid type: map, expected a sequence"},
      {R"({"projects": [{"packageName": "a"}]})",
       "Parse error: Failed to parse rush.json: missing field `projectFolder`"},
      {R"({"projects": [{"projectFolder": "a"}]})",
       "Parse error: Failed to parse rush.json: missing field `packageName`"},
      {R"({"projects": ["a"]})", "Parse error: Failed to parse rush.json: invalid type: string \"a\", expected a map"},
  };
  for (const auto& [text, message] : cases) {
    TempDir dir{{"rush.json", text}};
    Result<std::vector<Project>> projects = discover_rush_projects(dir.path());
    ASSERT_FALSE(projects) << text;
    EXPECT_EQ(projects.error().kind(), ErrorKind::Parse) << text;
    EXPECT_EQ(projects.error().display(), message) << text;
  }
}

TEST(RushTest, UnreadableRushJsonIsAnIoError) {
  TempDir dir;
  // A directory named rush.json is enough for is_rush_workspace to say yes, so the failure shows
  // up only when discovery reads it. It surfaces as ErrorKind::Io, without the "Failed to parse
  // rush.json" prefix of the parse errors.
  std::filesystem::create_directories(dir.path("rush.json"));
  EXPECT_TRUE(is_rush_workspace(dir.path()));
  Result<std::vector<Project>> projects = discover_rush_projects(dir.path());
  ASSERT_FALSE(projects);
  EXPECT_EQ(projects.error().kind(), ErrorKind::Io);
  EXPECT_EQ(projects.error().display(), "IO error: Is a directory (os error 21)");
}

}  // namespace
}  // namespace talvek

/*
 * Checks how a directory's Turborepo configuration is found and how its globalDependencies list is
 * read. The cases build a temporary directory, call the code on it and compare the optional
 * result, often together with what a capturing log sink received. Reading has three outcomes: no
 * value and no log record when there is no config, a list plus one Debug record on success, and no
 * value plus one Warn when the config cannot be read or understood.
 */
#include "workspace/turbo.hpp"

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::StartsWith;
using testing::TempDir;

TEST(FindTurboConfigTest, PrefersTurboJsonAndSkipsWhatIsNotARegularFile) {
  {
    TempDir dir{{"turbo.json", "{}"}, {"turbo.jsonc", "{}"}};
    EXPECT_EQ(find_turbo_config(dir.path()), dir.path("turbo.json"));
  }
  {
    TempDir dir{{"turbo.jsonc", "{}"}};
    EXPECT_EQ(find_turbo_config(dir.path()), dir.path("turbo.jsonc"));
  }
  {
    // A directory called turbo.json does not count, so the lookup falls through to turbo.jsonc; a
    // mere existence check would pick the directory.
    TempDir dir{{"turbo.jsonc", "{}"}};
    std::filesystem::create_directories(dir.path("turbo.json"));
    EXPECT_EQ(find_turbo_config(dir.path()), dir.path("turbo.jsonc"));
  }
  {
    TempDir dir;
    std::filesystem::create_directories(dir.path("turbo.json"));
    EXPECT_EQ(find_turbo_config(dir.path()), std::nullopt);
    EXPECT_EQ(read_turbo_global_dependencies(dir.path()), std::nullopt);
  }
  {
    // Having no config at all is ordinary, so nothing may be logged here, unlike in the Warn tests
    // below.
    TempDir dir{{"package.json", "{}"}};
    log::CapturingSink sink;
    EXPECT_EQ(read_turbo_global_dependencies(dir.path()), std::nullopt);
    EXPECT_THAT(sink.records(), IsEmpty());
  }
}

TEST(TurboGlobalDependenciesTest, ReadsCommentsAndTrailingCommas) {
  TempDir dir{{"turbo.jsonc", R"({
    // shared inputs of every task
    "globalDependencies": [
      ".env",      /* local secrets */
      "tsconfig.base.json",
    ],
    "tasks": {"build": {"outputs": ["dist/**"],},},
  })"}};
  log::CapturingSink sink;
  // The trailing comma after "tsconfig.base.json" adds no third entry, so the Debug record below
  // counts 2.
  EXPECT_THAT(read_turbo_global_dependencies(dir.path()),
              Optional(ElementsAre(".env", "tsconfig.base.json")));
  EXPECT_THAT(sink.texts(log::Level::Debug, kTurboLogTarget),
              ElementsAre("Parsed " + dir.path("turbo.jsonc") + " (2 globalDependencies)"));
}

TEST(TurboGlobalDependenciesTest, AbsentKeyIsAnEmptyList) {
  TempDir dir{{"turbo.json", R"({"tasks": {}})"}};
  log::CapturingSink sink;
  // Optional(IsEmpty()) asks for a present but empty list; an explicit null for the key is a
  // failure instead, as the next test shows.
  EXPECT_THAT(read_turbo_global_dependencies(dir.path()), Optional(IsEmpty()));
  EXPECT_THAT(sink.texts(log::Level::Debug, kTurboLogTarget),
              ElementsAre("Parsed " + dir.path("turbo.json") + " (0 globalDependencies)"));
  EXPECT_THAT(sink.texts(log::Level::Warn, kTurboLogTarget), IsEmpty());
}

TEST(TurboGlobalDependenciesTest, EveryProblemIsNoneAfterOneWarn) {
  struct Case {
    const char* text;
    const char* warn_after_path;  // the WARN reads "{prefix}{path}{warn_after_path}..."
    const char* prefix;
  };
  // In the first text the brace is column 1, so the comment opens at column 2, and the failure
  // comes from comment stripping rather than parsing. The row that expects only ": " leaves the
  // parser's own wording open.
  const std::vector<Case> cases = {
      {"{/* never closed", ": unterminated block comment starting at line 1 column 2", "Failed to strip comments from "},
      {R"({"globalDependencies": null})", ": invalid type: null, expected a sequence", "Failed to parse "},
      {R"({"globalDependencies": ".env"})", ": invalid type: string \".env\", expected a sequence",
       "Failed to parse "},
      {R"({"globalDependencies": [".env", 1]})", ": invalid type: integer `1`, expected a string", "Failed to parse "},
      {R"({"globalDependencies": [})", ": ", "Failed to parse "},
      {R"([".env"])", ": invalid type: sequence, expected a map", "Failed to parse "},
  };
  for (const Case& c : cases) {
    // A turbo.jsonc beside the broken turbo.json is never consulted.
    TempDir dir{{"turbo.json", c.text}, {"turbo.jsonc", R"({"globalDependencies": ["x"]})"}};
    log::CapturingSink sink;
    EXPECT_EQ(read_turbo_global_dependencies(dir.path()), std::nullopt) << c.text;
    const std::vector<std::string> warns = sink.texts(log::Level::Warn, kTurboLogTarget);
    ASSERT_EQ(warns.size(), 1u) << c.text;
    EXPECT_THAT(warns[0], StartsWith(c.prefix + dir.path("turbo.json") + c.warn_after_path)) << c.text;
    EXPECT_THAT(sink.texts(log::Level::Debug, kTurboLogTarget), IsEmpty()) << c.text;
  }
}

TEST(TurboGlobalDependenciesTest, UnreadableConfigIsNoneAfterOneWarn) {
  // /proc/self/mem is a regular file whose read from offset 0 fails with EIO, even for root.
  TempDir dir;
  // The link resolves to a regular file, so the lookup accepts it and the failure comes only at
  // the read.
  std::filesystem::create_symlink("/proc/self/mem", dir.path("turbo.json"));
  log::CapturingSink sink;
  EXPECT_EQ(read_turbo_global_dependencies(dir.path()), std::nullopt);
  EXPECT_THAT(sink.texts(log::Level::Warn, kTurboLogTarget),
              ElementsAre("Failed to read " + dir.path("turbo.json") + ": Input/output error (os error 5)"));
}

}  // namespace
}  // namespace talvek

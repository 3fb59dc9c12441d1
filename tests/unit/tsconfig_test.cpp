/*
 * Tests how tsconfig files are parsed and how their `extends` chains are followed, once for
 * `exclude` patterns and once for `compilerOptions.paths`. Parser tests work on literal text,
 * while the chain tests write small trees into a TempDir and follow them from a starting file. The
 * two walks differ: the first set of excludes found wins, whereas paths from all reachable files
 * are merged. They also differ in what they log, so the chain tests hold a capturing sink and
 * check its records as well as the result.
 */
#include "config/tsconfig.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/log.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::TempDir;

// The two walks log under separate targets. The tests filter captured records by these names, so a
// warning logged under another target would not be found.
constexpr std::string_view kExcludeTarget = "talvek::tsconfig";
constexpr std::string_view kPathsTarget = "talvek::semantic::resolve_options";

// Reduces the compiled globs to their source text, in order, so that a test can compare them with
// plain strings.
std::vector<std::string> pattern_texts(const TsconfigExcludes& excludes) {
  std::vector<std::string> out;
  for (const Glob& glob : excludes.patterns) out.push_back(glob.pattern());
  return out;
}

// Starts a walk at depth 0 with an empty visited set, so files seen in one call do not count as
// visited in the next.
std::vector<std::string> collect_excludes(const std::string& path) {
  std::unordered_set<std::string> visited;
  return collect_exclude_patterns(path, visited, 0);
}

// The walk adds to `paths` as it goes instead of returning a map, so this wrapper supplies an
// empty one and a fresh visited set for each call.
TsconfigPaths collect_paths(const std::string& path) {
  std::unordered_set<std::string> visited;
  TsconfigPaths paths;
  collect_tsconfig_paths(path, visited, 0, paths);
  return paths;
}

// Writes c/t0.json … c/t{count-1}.json, each extending the next; `body(i)` gives the other members.
void write_chain(const TempDir& dir, int count, const std::function<std::string(int)>& body) {
  for (int i = 0; i < count; ++i) {
    std::string members = body(i);
    // The last file gets no `extends`, which ends the chain. The comma is written only after other
    // members: an empty body for t0 gives {"extends": "./t1"}, while a body with `exclude` gives
    // {"exclude": ["deep"], "extends": "./t1"}.
    if (i + 1 < count) members += fmt::format(R"({}"extends": "./t{}")", members.empty() ? "" : ", ", i + 1);
    dir.write(fmt::format("c/t{}.json", i), "{" + members + "}");
  }
}

// Covers both parsers: the one that reads `extends` and `exclude`, and the one that reads
// `extends` and `compilerOptions`. Comments of three styles and trailing commas must be accepted.
TEST(TsconfigParseTest, ReadsTheKeysItKnows) {
  const std::string commented = R"({
    // line comment
    "extends": "./base", /* block */
    # hash comment
    "exclude": ["dist", "**/*.spec.ts",],
    "compilerOptions": {"strict": true,},
  })";
  TextResult<TsconfigFile> file = parse_tsconfig_file(commented);
  ASSERT_TRUE(file) << file.error();
  // `compilerOptions` leaves no trace in this result, and a single `extends` string is held as a
  // list of one entry.
  EXPECT_EQ(*file, (TsconfigFile{TsconfigExtends{{"./base"}}, std::vector<std::string>{"dist", "**/*.spec.ts"}}));

  struct Case {
    const char* text;
    TsconfigFile expected;
  };
  // A null or absent key gives nullopt, but `"exclude": []` gives an engaged, empty vector. The
  // difference matters when chains are followed, because an empty list hides the excludes of the
  // base. `include` is ignored even with a value of the wrong type.
  const std::vector<Case> cases = {
      {R"({})", {}},
      {R"({"extends": null, "exclude": null, "include": 5})", {}},
      {R"({"extends": ["./a.json", "pkg/tsconfig"], "exclude": []})",
       {TsconfigExtends{{"./a.json", "pkg/tsconfig"}}, std::vector<std::string>{}}},
      // A key given twice takes its last value, whatever the type of the first.
      {R"({"exclude": 5, "exclude": ["b"], "extends": "./x", "extends": null})",
       {std::nullopt, std::vector<std::string>{"b"}}},
  };
  for (const Case& c : cases) {
    TextResult<TsconfigFile> parsed = parse_tsconfig_file(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }

  // The last of three `paths` members replaces the earlier ones instead of merging with them, so
  // only `c` remains. The null in between is not an error.
  TextResult<TsconfigJson> json = parse_tsconfig_json(R"({
    "extends": "./base.json",
    "compilerOptions": {"paths": {"a/*": ["x/*"], "b": [], "a/*": ["y/*", "z/*"]}, "paths": null, "paths": {"c": ["c.ts"]}},
  })");
  ASSERT_TRUE(json) << json.error();
  ASSERT_TRUE(json->compiler_options);
  EXPECT_EQ(json->compiler_options->paths, (TsconfigPaths{{"c", {"c.ts"}}}));
  json = parse_tsconfig_json(R"({"compilerOptions": {"paths": {"a/*": ["x/*"], "a/*": ["y/*"]}}})");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(json->compiler_options->paths, (TsconfigPaths{{"a/*", {"y/*"}}}));
  // An empty `compilerOptions` object is still recorded as present, so the outer optional is
  // engaged and holds default options.
  json = parse_tsconfig_json(R"({"compilerOptions": {}})");
  ASSERT_TRUE(json) << json.error();
  EXPECT_EQ(*json, (TsconfigJson{std::nullopt, TsconfigCompilerOptions{}}));
}

// Compares whole messages, because callers put them into their warnings. Null is accepted for
// `extends` itself but not inside its list, and not as the target list of a path pattern.
TEST(TsconfigParseTest, RejectsValuesOfTheWrongType) {
  const std::string neither = "`extends` matches neither a string nor a sequence of strings";
  // The last two cases fix the position as a column counted from 1: in the unterminated comment
  // the slash is character 16, and in the other text the stray brace is character 14.
  const std::vector<std::pair<const char*, std::string>> file_cases = {
      {R"({"extends": 5})", neither + ": found integer `5`"},
      {R"({"extends": {"path": "./a"}})", neither + ": found map"},
      {R"({"extends": ["./a", null]})", neither + ": found null in the sequence"},
      {R"({"exclude": "dist"})", "invalid type: string \"dist\", expected a sequence"},
      {R"({"exclude": ["dist", 1]})", "invalid type: integer `1`, expected a string"},
      {R"(["exclude"])", "invalid type: sequence, expected a map"},
      {"{\"exclude\": [] /* open", "unterminated block comment starting at line 1 column 16"},
      {"{\"exclude\": [}", "expected value at line 1 column 14"},
  };
  for (const auto& [text, message] : file_cases) {
    TextResult<TsconfigFile> parsed = parse_tsconfig_file(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
  const std::vector<std::pair<const char*, std::string>> json_cases = {
      {R"({"extends": true})", neither + ": found boolean `true`"},
      {R"({"compilerOptions": []})", "invalid type: sequence, expected a map"},
      {R"({"compilerOptions": {"paths": ["a"]}})", "invalid type: sequence, expected a map"},
      {R"({"compilerOptions": {"paths": {"a/*": "x/*"}}})", "invalid type: string \"x/*\", expected a sequence"},
      {R"({"compilerOptions": {"paths": {"a/*": null}}})", "invalid type: null, expected a sequence"},
      {R"({"compilerOptions": {"paths": {"a/*": [null]}}})", "invalid type: null, expected a string"},
  };
  for (const auto& [text, message] : json_cases) {
    TextResult<TsconfigJson> parsed = parse_tsconfig_json(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), message) << text;
  }
}

// The entry is joined to the directory of the extending file as text, without touching the disk:
// `..` stays in the result, while leading `./` and extra slashes are dropped. Bare package names
// and the empty string give nullopt.
TEST(TsconfigExtendsTest, ResolvesRelativeEntriesOnly) {
  struct Case {
    const char* from;
    const char* entry;
    std::optional<std::string> expected;
  };
  // `.json` is added only when the last component has no extension. `./tsconfig.base` therefore
  // stays as it is, while `.hidden` gets the suffix because a leading dot does not begin an
  // extension.
  const std::vector<Case> cases = {
      {"/w/libs/a/tsconfig.json", "../base", "/w/libs/a/../base.json"},
      {"/w/libs/a/tsconfig.json", "./tsconfig.base", "/w/libs/a/tsconfig.base"},
      {"/w/libs/a/tsconfig.json", "./tsconfig.base.json", "/w/libs/a/tsconfig.base.json"},
      {"/w/libs/a/tsconfig.json", "././/nested/cfg", "/w/libs/a/nested/cfg.json"},
      {"/w/libs/a/tsconfig.json", "./sub/", "/w/libs/a/sub.json"},
      {"/w/libs/a/tsconfig.json", ".hidden", "/w/libs/a/.hidden.json"},
      {"/w/libs/a/tsconfig.json", "/etc/shared/tsconfig", "/etc/shared/tsconfig.json"},
      {"libs/a/tsconfig.json", "../../tsconfig.base.json", "libs/a/../../tsconfig.base.json"},
      {"tsconfig.json", "./base", "./base.json"},
      {"/tsconfig.json", "./base", "/base.json"},
      {"/w/tsconfig.json", "some-config/tsconfig.json", std::nullopt},
      {"/w/tsconfig.json", "@scope/tsconfig", std::nullopt},
      {"/w/tsconfig.json", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_tsconfig_extends(c.from, c.entry), c.expected) << c.from << " + " << c.entry;
  }
}

TEST(TsconfigExcludesTest, TheNearestFileWithExcludeDecides) {
  TempDir dir({
      {"base.json", R"({"exclude": ["dist", "**/*.spec.ts"]})"},
      {"libs/a/tsconfig.json", R"({"extends": "../../base", "compilerOptions": {}})"},
      {"libs/b/tsconfig.json", R"({"extends": "../../base.json", "exclude": []})"},
      // "./tsconfig.base" already has an extension: the file of exactly that name is read.
      {"libs/c/tsconfig.json", R"({"extends": "./tsconfig.base"})"},
      {"libs/c/tsconfig.base", R"({"exclude": ["exact"]})"},
      {"libs/c/tsconfig.base.json", R"({"exclude": ["with-json"]})"},
      // Entries that give nothing are passed over; the first that gives patterns wins.
      {"libs/d/tsconfig.json", R"({"extends": ["some-config/tsconfig.json", "./missing", "./empty", "./one", "./two"]})"},
      {"libs/d/empty.json", R"({})"},
      {"libs/d/one.json", R"({"exclude": ["one"]})"},
      {"libs/d/two.json", R"({"exclude": ["two"]})"},
      // A byte-order mark, as some editors write one, before the comments of either file.
      {"libs/e/tsconfig.json", "\xEF\xBB\xBF// app\n{\"extends\": \"./base.json\"}"},
      {"libs/e/base.json", "\xEF\xBB\xBF{\"exclude\": [\"e\"]}"},
  });
  // The sink is set up before the first load, so the check at the end covers every call in this
  // test.
  log::CapturingSink sink;

  std::optional<TsconfigExcludes> a = load_tsconfig_excludes(dir.path("libs/a/tsconfig.json"), dir.path());
  ASSERT_TRUE(a);
  EXPECT_THAT(pattern_texts(*a), ElementsAre("dist", "**/*.spec.ts"));
  // The base directory is that of the tsconfig asked for, not of the file that declares the
  // patterns: they come from base.json at the root, yet the result is libs/a.
  EXPECT_EQ(a->base_dir, "libs/a");

  // The empty `exclude` in libs/b stops the walk before base.json is used. The loader then reports
  // no excludes at all instead of an empty set.
  EXPECT_THAT(collect_excludes(dir.path("libs/b/tsconfig.json")), IsEmpty());
  EXPECT_FALSE(load_tsconfig_excludes(dir.path("libs/b/tsconfig.json"), dir.path()));
  EXPECT_THAT(collect_excludes(dir.path("libs/c/tsconfig.json")), ElementsAre("exact"));
  // The bare package name, the missing file and empty.json give nothing, so one.json decides and
  // the patterns of two.json are not added.
  EXPECT_THAT(collect_excludes(dir.path("libs/d/tsconfig.json")), ElementsAre("one"));
  EXPECT_THAT(collect_excludes(dir.path("libs/e/tsconfig.json")), ElementsAre("e"));

  // The root's own tsconfig has the empty base directory; one outside the root keeps its directory.
  TempDir outside({{"tsconfig.json", R"({"exclude": ["x"]})"}});
  dir.write("tsconfig.json", R"({"exclude": ["x"]})");
  // The trailing slash on the root must not change the result.
  EXPECT_EQ(load_tsconfig_excludes(dir.path("tsconfig.json"), dir.path() + "/")->base_dir, "");
  EXPECT_EQ(load_tsconfig_excludes(outside.path("tsconfig.json"), dir.path())->base_dir, outside.path());

  // Bare package names and missing files, both present in libs/d, are passed over without a record
  // here. The paths walk warns about both.
  EXPECT_THAT(sink.records(), IsEmpty());
}

TEST(TsconfigExcludesTest, CyclesAndTheDepthLimitStopSilently) {
  TempDir dir({
      {"a.json", R"({"extends": "./b.json"})"},
      {"b.json", R"({"extends": ["./a.json", "./c.json"]})"},
      {"c.json", R"({"exclude": ["from-c"]})"},
  });
  log::CapturingSink sink;
  // From b.json the walk meets a.json again, skips it as already visited and goes on to the next
  // entry, c.json. A cycle ends only its own branch.
  EXPECT_THAT(collect_excludes(dir.path("a.json")), ElementsAre("from-c"));
  dir.write("b.json", R"({"extends": "./a.json"})");
  EXPECT_THAT(collect_excludes(dir.path("a.json")), IsEmpty());

  // Depths 0 to 63 are read: a pattern at t63 is found, one at t64 is not.
  for (const auto& [declaring, found] : std::vector<std::pair<int, bool>>{{63, true}, {64, false}}) {
    TempDir chain;
    // Seventy files make the chain longer than the limit, so t64 exists on disk and is missed only
    // because of its depth.
    write_chain(chain, 70, [&](int i) { return i == declaring ? std::string(R"("exclude": ["deep"])") : ""; });
    EXPECT_EQ(collect_excludes(chain.path("c/t0.json")).size(), found ? 1u : 0u) << declaring;
  }
  EXPECT_THAT(sink.records(), IsEmpty());
}

TEST(TsconfigExcludesTest, ProblemsAreLoggedAndTheRestKept) {
  TempDir dir({
      {"bad-glob.json", R"({"exclude": ["a[b", "dist"]})"},
      {"all-bad.json", R"({"exclude": ["[z"]})"},
      {"bad-type.json", R"({"exclude": 5})"},
      {"bad-comment.json", "{/* never closed"},
      {"extends-bad.json", R"({"extends": "./bad-type.json"})"},
  });
  log::CapturingSink sink;
  const std::string bad_glob = dir.path("bad-glob.json");
  // An invalid glob costs only itself: `a[b` is dropped with a warning and `dist` is kept. When no
  // pattern survives, as in all-bad.json, the loader returns nothing.
  std::optional<TsconfigExcludes> kept = load_tsconfig_excludes(bad_glob, dir.path());
  ASSERT_TRUE(kept);
  EXPECT_THAT(pattern_texts(*kept), ElementsAre("dist"));
  EXPECT_FALSE(load_tsconfig_excludes(dir.path("all-bad.json"), dir.path()));
  EXPECT_FALSE(read_tsconfig_file(dir.path("bad-comment.json")));
  EXPECT_FALSE(load_tsconfig_excludes(dir.path("extends-bad.json"), dir.path()));
  EXPECT_FALSE(read_tsconfig_file(dir.path("missing.json")));

  // Records come in the order of the calls above. The last one names bad-type.json, the file that
  // failed, not extends-bad.json, which led to it. Glob errors are taken from Glob::compile, so
  // their wording is not fixed here.
  EXPECT_THAT(sink.texts(log::Level::Warn, kExcludeTarget),
              ElementsAre(fmt::format("Invalid exclude pattern 'a[b' in {}: {}", bad_glob, Glob::compile("a[b").error()),
                          fmt::format("Invalid exclude pattern '[z' in {}: {}", dir.path("all-bad.json"),
                                      Glob::compile("[z").error()),
                          fmt::format("Failed to parse tsconfig at {}: unterminated block comment starting at "
                                      "line 1 column 2",
                                      dir.path("bad-comment.json")),
                          fmt::format("Failed to parse tsconfig at {}: invalid type: integer `5`, expected a sequence",
                                      dir.path("bad-type.json"))));
  // Counts records of all levels and targets, which shows that the missing file added none.
  EXPECT_EQ(sink.records().size(), 4u);
}

// Through a cache the base that several tsconfigs extend is read once, with the same answers
// and the same records as without: a file that fails to parse warns at every use.
TEST(TsconfigExcludesTest, ACacheReadsASharedBaseOnce) {
  TempDir dir({
      {"base.json", R"({"exclude": ["**/*.spec.ts"]})"},
      {"broken.json", R"({"exclude": 5})"},
      {"a/tsconfig.json", R"({"extends": "../base.json"})"},
      {"b/tsconfig.json", R"({"extends": "../base.json"})"},
      {"c/tsconfig.json", R"({"extends": "../broken.json"})"},
      {"d/tsconfig.json", R"({"extends": "../broken.json"})"},
  });
  // Each run has its own sink and collects results and warnings together, so one comparison of the
  // returned pairs covers both.
  const auto run = [&](TsconfigFileCache* cache) {
    log::CapturingSink sink;
    std::vector<std::string> seen;
    for (const char* project : {"a", "b", "c", "d"}) {
      std::optional<TsconfigExcludes> excludes =
          load_tsconfig_excludes(dir.path(std::string(project) + "/tsconfig.json"), dir.path(), cache);
      seen.push_back(excludes ? fmt::format("{} {}", excludes->base_dir, fmt::join(pattern_texts(*excludes), ","))
                              : "none");
    }
    return std::pair(seen, sink.texts(log::Level::Warn, kExcludeTarget));
  };
  TsconfigFileCache cache;
  const auto cached = run(&cache);
  EXPECT_EQ(cached, run(nullptr));
  // Projects a and b share the patterns of one base but keep their own base directories. Both c
  // and d extend the broken file, which accounts for the two warnings.
  EXPECT_THAT(cached.first, ElementsAre("a **/*.spec.ts", "b **/*.spec.ts", "none", "none"));
  EXPECT_EQ(cached.second.size(), 2u);

  // A file changed since it was read is answered from the cache: it was parsed once.
  dir.write({{"base.json", R"({"exclude": ["other"]})"}});
  // Uses the cache filled by the first run. Without it, this load would read the rewritten
  // base.json and return `other`.
  std::optional<TsconfigExcludes> again = load_tsconfig_excludes(dir.path("a/tsconfig.json"), dir.path(), &cache);
  ASSERT_TRUE(again);
  EXPECT_THAT(pattern_texts(*again), ElementsAre("**/*.spec.ts"));
}

TEST(TsconfigPathsTest, LaterEntriesAndTheFileItselfOverride) {
  TempDir dir({
      {"a.json", R"({"compilerOptions": {"paths": {"shared/*": ["a/*"], "only-a": ["a.ts"]}}})"},
      {"b.json", R"({"compilerOptions": {"paths": {"shared/*": ["b/*"]}}})"},
      {"root.json", R"({"extends": ["./a.json", "some-config/tsconfig.json", "./b.json"]})"},
      {"own.json", R"({"extends": ["./a.json", "./b.json"],
                       "compilerOptions": {"paths": {"shared/*": ["own/*", "own2/*"]}}})"},
  });
  log::CapturingSink sink;
  EXPECT_THAT(collect_paths(dir.path("root.json")),
              UnorderedElementsAre(Pair("shared/*", ElementsAre("b/*")), Pair("only-a", ElementsAre("a.ts"))));
  // The file's own `paths` are applied after everything it extends, so they win over both a.json
  // and b.json.
  EXPECT_THAT(collect_paths(dir.path("own.json")), UnorderedElementsAre(Pair("shared/*", ElementsAre("own/*", "own2/*")),
                                                                        Pair("only-a", ElementsAre("a.ts"))));
  // Only root.json contains the bare specifier, so there is one warning for the two walks, and
  // b.json after it is still read.
  EXPECT_THAT(sink.texts(log::Level::Warn, kPathsTarget),
              ElementsAre("Skipping bare package extends specifier 'some-config/tsconfig.json' — only relative "
                          "paths are supported"));
}

TEST(TsconfigPathsTest, ASecondVisitIsReportedOnceAndKeepsWhatWasCollected) {
  TempDir dir({
      {"a.json", R"({"extends": "./b.json", "compilerOptions": {"paths": {"a": ["a.ts"]}}})"},
      {"b.json", R"({"extends": "./a.json", "compilerOptions": {"paths": {"b": ["b.ts"]}}})"},
      // Reached twice through two parents: read once, and the second arrival is reported too.
      {"d.json", R"({"extends": ["./e.json", "./f.json"]})"},
      {"e.json", R"({"extends": "./g.json"})"},
      {"f.json", R"({"extends": "./g.json"})"},
      {"g.json", R"({"compilerOptions": {"paths": {"g": ["g.ts"]}}})"},
  });
  log::CapturingSink sink;
  // The walk goes from a.json to b.json and back to a.json, where it stops with a warning. The
  // paths of both files are still collected as the calls return.
  EXPECT_THAT(collect_paths(dir.path("a.json")),
              UnorderedElementsAre(Pair("a", ElementsAre("a.ts")), Pair("b", ElementsAre("b.ts"))));
  EXPECT_THAT(collect_paths(dir.path("d.json")), UnorderedElementsAre(Pair("g", ElementsAre("g.ts"))));
  // Each walk has its own visited set and adds one record, naming the file reached for the second
  // time: a.json through the cycle, g.json through f.json.
  EXPECT_THAT(sink.texts(log::Level::Warn, kPathsTarget),
              ElementsAre("Circular extends detected at " + dir.path("a.json"),
                          "Circular extends detected at " + dir.path("g.json")));
}

TEST(TsconfigPathsTest, TheDepthLimitIsReportedWithItsPath) {
  TempDir dir;
  // Every file declares one pattern named after its index, so the collected keys show exactly
  // which files were read. Doubled braces are how fmt writes a literal brace.
  write_chain(dir, 70, [](int i) { return fmt::format(R"("compilerOptions": {{"paths": {{"t{}": ["x"]}}}})", i); });
  log::CapturingSink sink;
  const TsconfigPaths paths = collect_paths(dir.path("c/t0.json"));
  // Depths 0 to 63 make 64 files, so t63 is the last to contribute.
  EXPECT_EQ(paths.size(), 64u);
  EXPECT_TRUE(paths.contains("t63"));
  EXPECT_FALSE(paths.contains("t64"));
  // The excludes walk stops silently at the same limit, but this one warns. There is a single
  // record, for t64, because nothing beyond it is visited.
  EXPECT_THAT(sink.texts(log::Level::Warn, kPathsTarget),
              ElementsAre(fmt::format("tsconfig extends chain exceeded 64 levels at {} — possible cycle with "
                                      "non-canonical paths",
                                      dir.path("c/t64.json"))));
}

// Each of the first three entries fails in its own way, and ok.json comes last to show that the
// walk continues after them.
TEST(TsconfigPathsTest, UnreadableFilesAreReportedAndSkipped) {
  TempDir dir({
      {"root.json", R"({"extends": ["./missing", "./broken.json", "./dir", "./ok.json"]})"},
      {"broken.json", R"({"compilerOptions": {"paths": {"x": "y"}}})"},
      {"dir/keep", ""},
      {"dir.json/keep", ""},
      {"ok.json", R"({"compilerOptions": {"paths": {"ok": ["ok.ts"]}}})"},
  });
  // The entry `./dir` resolves to dir.json, not to the existing directory dir. Writing
  // dir.json/keep makes dir.json a directory too, so reading it fails.
  log::CapturingSink sink;
  EXPECT_THAT(collect_paths(dir.path("root.json")), UnorderedElementsAre(Pair("ok", ElementsAre("ok.ts"))));
  // Warnings follow the order of the `extends` list. The numbers are the Linux errno values ENOENT
  // (2) and EISDIR (21).
  EXPECT_THAT(sink.texts(log::Level::Warn, kPathsTarget),
              ElementsAre("Failed to read " + dir.path("missing.json") + ": No such file or directory (os error 2)",
                          "Failed to parse " + dir.path("broken.json") +
                              ": invalid type: string \"y\", expected a sequence",
                          "Failed to read " + dir.path("dir.json") + ": Is a directory (os error 21)"));
}

}  // namespace
}  // namespace talvek

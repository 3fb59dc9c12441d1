/*
 * Checks how the named inputs of nx.json and the global dependencies of turbo.json become glob
 * patterns, and how those patterns are applied to changed files. resolve_named_inputs() and
 * resolve_global_dependencies() read a config from a temporary directory and give a
 * GlobalPatterns, or nothing when no usable pattern remains. Its global patterns go to
 * find_global_triggers() and its negations to filter_by_negations(). Many tests compare the log
 * records along with the result, since the records show the order of the work and why an entry was
 * skipped. A CapturingSink therefore has to exist before the call under test.
 */
#include "config/named_inputs.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "changed_file_printer.hpp"
#include "support/log.hpp"
#include "temp_dir.hpp"

namespace talvek {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::TempDir;

// The records of this module, in order, as "D text" / "W text".
std::vector<std::string> records_of(const log::CapturingSink& sink) {
  std::vector<std::string> out;
  for (const log::CapturedRecord& record : sink.records()) {
    // Other modules, such as the config reader, log under their own targets; their records would
    // upset the exact lists compared below.
    if (record.target != kNamedInputsLogTarget) continue;
    // There are just two marks: whatever is not Debug is shown as W.
    out.push_back((record.level == log::Level::Debug ? "D " : "W ") + record.text);
  }
  return out;
}

// A global pattern as "origin | pattern text | primary glob | directory glob or -".
std::vector<std::string> dump_globals(const GlobalPatterns& patterns) {
  std::vector<std::string> out;
  for (const GlobalPattern& p : patterns.global_patterns) {
    out.push_back(p.origin + " | " + p.pattern_text + " | " + p.primary.pattern() + " | " +
                  (p.directory_glob ? p.directory_glob->pattern() : "-"));
  }
  return out;
}

std::vector<std::string> dump_negations(const GlobalPatterns& patterns) {
  std::vector<std::string> out;
  for (const NegationPattern& n : patterns.negation_patterns) out.push_back(n.text);
  return out;
}

std::vector<ChangedFile> changed(std::initializer_list<const char*> paths) {
  std::vector<ChangedFile> out;
  // The other two fields get the same filler for each path, so the files of a list differ by path
  // alone.
  for (const char* path : paths) out.push_back({path, {1}, {}});
  return out;
}

std::vector<std::string> paths_of(const std::vector<ChangedFile>& files) {
  std::vector<std::string> out;
  for (const ChangedFile& file : files) out.push_back(file.path);
  return out;
}

// Takes the text without `!{projectRoot}/`, the form dump_negations() shows. The compile result is
// dereferenced unchecked, so the text must be a valid glob.
NegationPattern negation(const char* text) { return {text, *Glob::compile(text)}; }

// The root is stored as given and not normalised, which lets the tests hand in spellings such as
// `./apps/web` or `apps//./web`.
Project project_at(const char* name, const char* root) {
  Project project;
  project.name = name;
  project.root = root;
  project.source_root = root;
  return project;
}

TEST(NamedInputsTest, ReferencesAreExpandedWithTheirNamesAsOrigins) {
  // `default` and `production` refer to each other, `sharedGlobals` is named twice, and the lists
  // also hold objects, a number and a name with a caret. None of this makes the file unusable;
  // each oddity costs one entry and leaves one record.
  TempDir dir{{"nx.json", R"({
    "npmScope": "acme",
    "namedInputs": {
      "default": ["{projectRoot}/**/*", "sharedGlobals", {"runtime": "node -v"}, "^production", 7, "production",
                  "sharedGlobals"],
      "sharedGlobals": ["{workspaceRoot}/babel.config.json", {"env": "CI"}],
      "production": ["default", "!{projectRoot}/**/*.spec.ts", "{workspaceRoot}/tools/"]
    }
  })"}};
  log::CapturingSink sink;
  std::optional<GlobalPatterns> patterns = resolve_named_inputs(dir.path());
  ASSERT_TRUE(patterns);
  EXPECT_THAT(dump_globals(*patterns), ElementsAre("sharedGlobals | {workspaceRoot}/babel.config.json | "
                                                   "babel.config.json | babel.config.json/**",
                                                   "production | {workspaceRoot}/tools/ | tools | tools/**"));
  EXPECT_THAT(dump_negations(*patterns), ElementsAre("**/*.spec.ts"));
  // References are expanded on the spot, so the object in `sharedGlobals` is reported before the
  // one in `default`, which stands after the reference. `^production` is looked up with its caret
  // and not found. The patterns are classified once the expansion is over, which is why the
  // records about them come last.
  EXPECT_THAT(records_of(sink),
              ElementsAre("D Found 3 named inputs in nx.json",
                          "D Skipping object entry in namedInput 'sharedGlobals'",
                          "D Skipping object entry in namedInput 'default'",
                          "D Named input '^production' not found in nx.json",
                          "D Skipping unexpected entry type in namedInput 'default'",
                          "D Circular reference detected in namedInputs: default",
                          // Reached a second time on another path: expanded only once.
                          "D Circular reference detected in namedInputs: sharedGlobals",
                          "D Global pattern from 'sharedGlobals': babel.config.json",
                          "D Negation pattern (project-root): !**/*.spec.ts",
                          "D Global pattern from 'production': tools/",
                          "D Resolved 2 global patterns, 1 negation patterns"));

  // Takes over from the first sink, which is still alive, so the records of the triggers start
  // from an empty list.
  log::CapturingSink triggers_sink;
  const std::vector<GlobalTrigger> triggers =
      find_global_triggers(*patterns, changed({"apps/web/a.ts", "babel.config.json", "tools/a/b.ts", "tools"}));
  // Four files but three triggers: `apps/web/a.ts` matches neither pattern.
  ASSERT_EQ(triggers.size(), 3u);
  EXPECT_EQ(triggers[0].path, "babel.config.json");
  EXPECT_EQ(triggers[0].origin, "sharedGlobals");
  EXPECT_EQ(triggers[0].pattern_text, "{workspaceRoot}/babel.config.json");
  EXPECT_EQ(triggers[1].path, "tools/a/b.ts");  // through the directory glob
  EXPECT_EQ(triggers[1].origin, "production");
  EXPECT_EQ(triggers[2].path, "tools");
  // Each trigger leaves two records, one for the match with the pattern text and one for the
  // invalidation.
  EXPECT_THAT(records_of(triggers_sink),
              ElementsAre("D File 'babel.config.json' matches global pattern '{workspaceRoot}/babel.config.json' "
                          "from namedInput 'sharedGlobals'",
                          "D Global invalidation triggered by babel.config.json (namedInput: sharedGlobals)",
                          "D File 'tools/a/b.ts' matches global pattern '{workspaceRoot}/tools/' from namedInput "
                          "'production'",
                          "D Global invalidation triggered by tools/a/b.ts (namedInput: production)",
                          "D File 'tools' matches global pattern '{workspaceRoot}/tools/' from namedInput "
                          "'production'",
                          "D Global invalidation triggered by tools (namedInput: production)"));
}

TEST(NamedInputsTest, CircularReferenceStillCollectsTheNegation) {
  TempDir dir{{"nx.json", R"({"namedInputs": {
    "default": ["production"],
    "production": ["default", "!{projectRoot}/**/*.spec.ts"]
  }})"}};
  log::CapturingSink sink;
  std::optional<GlobalPatterns> patterns = resolve_named_inputs(dir.path());
  // Only the reference back to `default` is dropped; the negation that follows it in the same list
  // is still collected. One negation without a global pattern is enough for a result to be
  // present.
  ASSERT_TRUE(patterns);
  EXPECT_THAT(dump_globals(*patterns), IsEmpty());
  EXPECT_THAT(dump_negations(*patterns), ElementsAre("**/*.spec.ts"));
  EXPECT_THAT(records_of(sink), ElementsAre("D Found 2 named inputs in nx.json",
                                            "D Circular reference detected in namedInputs: default",
                                            "D Negation pattern (project-root): !**/*.spec.ts",
                                            "D Resolved 0 global patterns, 1 negation patterns"));
}

// Regression: the expansion recursed once per reference, and a chain this deep overflowed the stack.
TEST(NamedInputsTest, AFiftyThousandDeepChainIsExpandedInOrder) {
  // The chain runs from `default` over n1, n2 and so on to n50000, which makes 50001 named inputs.
  constexpr int kDepth = 50'000;
  // `after.txt` stands behind the reference to n1, so it may only come out when the whole chain
  // has been worked through. An expansion that puts references off until later would list it
  // first.
  std::string json = R"({"namedInputs": {"default": ["n1", "{workspaceRoot}/after.txt"])";
  // i stops at 49999, whose list names n50000; that last input is defined by the statement after
  // the loop.
  for (int i = 1; i < kDepth; ++i) json += fmt::format(R"(, "n{}": ["n{}"])", i, i + 1);
  // Doubled braces are escapes of fmt: the text ends in `]}}`, which closes the list, then
  // `namedInputs`, then the document. The list also points back to `default` and n1, so the
  // deepest level meets two cycles.
  json += fmt::format(R"(, "n{}": ["{{workspaceRoot}}/deep.txt", "default", "n1"]}}}})", kDepth);
  TempDir dir{{"nx.json", json}};
  log::CapturingSink sink;
  std::optional<GlobalPatterns> patterns = resolve_named_inputs(dir.path());
  ASSERT_TRUE(patterns);
  EXPECT_THAT(dump_globals(*patterns), ElementsAre("n50000 | {workspaceRoot}/deep.txt | deep.txt | deep.txt/**",
                                                   "default | {workspaceRoot}/after.txt | after.txt | after.txt/**"));
  // `deep.txt` stands before both back references, yet its record follows theirs, because patterns
  // are classified only after the expansion has finished.
  EXPECT_THAT(records_of(sink), ElementsAre("D Found 50001 named inputs in nx.json",
                                            "D Circular reference detected in namedInputs: default",
                                            "D Circular reference detected in namedInputs: n1",
                                            "D Global pattern from 'n50000': deep.txt",
                                            "D Global pattern from 'default': after.txt",
                                            "D Resolved 2 global patterns, 0 negation patterns"));
}

TEST(NamedInputsTest, EachPatternIsClassifiedByItsPrefix) {
  // Each row is tried as the sole entry of `default`. When both globals and negations are empty,
  // the expected outcome is no result at all, not a result with empty lists.
  struct Case {
    const char* pattern;
    std::vector<std::string> globals;
    std::vector<std::string> negations;
    std::string record;  // the record of the pattern itself; "" when it is skipped silently
  };
  // A prefix counts only when it is complete, with its slash: `!{projectRoot}` and
  // `{workspaceRootX}/a` are passed over without a record. `!{projectRoot}/` does count and leaves
  // a negation with empty text, so its row holds one empty string and not an empty list. For
  // `{workspaceRoot}/` an empty remainder is refused with a warning instead.
  const std::vector<Case> cases = {
      {"!{projectRoot}/**/*.spec.ts", {}, {"**/*.spec.ts"}, "D Negation pattern (project-root): !**/*.spec.ts"},
      {"!{projectRoot}/", {}, {""}, "D Negation pattern (project-root): !"},
      {"!{projectRoot}/a[b", {}, {},
       "W Invalid negation glob pattern 'a[b': error parsing glob 'a[b': unclosed character class; missing ']'"},
      {"!{workspaceRoot}/docs/**", {}, {},
       "D Negation pattern (workspace-root): !docs/** — skipping (not yet supported)"},
      {"!{projectRoot}", {}, {}, ""},
      {"!docs/**", {}, {}, ""},
      {"{projectRoot}/**/*", {}, {}, ""},
      {"{workspaceRootX}/a", {}, {}, ""},
      {"{workspaceRoot}/", {}, {}, "W Skipping empty global pattern '{workspaceRoot}/'"},
      {"{workspaceRoot}//", {}, {}, "W Skipping empty global pattern '{workspaceRoot}//'"},
      {"{workspaceRoot}/a[b", {}, {},
       "W Invalid glob pattern 'a[b': error parsing glob 'a[b': unclosed character class; missing ']'"},
      {"{workspaceRoot}/tools/", {"default | {workspaceRoot}/tools/ | tools | tools/**"}, {},
       "D Global pattern from 'default': tools/"},
      {"{workspaceRoot}/**/*.env", {"default | {workspaceRoot}/**/*.env | **/*.env | -"}, {},
       "D Global pattern from 'default': **/*.env"},
  };
  for (const Case& c : cases) {
    // A new directory and a new sink for each row, so that no file or record is carried over to
    // the next pattern.
    TempDir dir;
    // The pattern is pasted into the JSON text without escaping, so a row must not contain a quote
    // or a backslash.
    dir.write("nx.json", std::string(R"({"namedInputs": {"default": [")") + c.pattern + "\"]}}");
    log::CapturingSink sink;
    std::optional<GlobalPatterns> patterns = resolve_named_inputs(dir.path());
    std::vector<std::string> expected = {"D Found 1 named inputs in nx.json"};
    if (!c.record.empty()) expected.push_back(c.record);
    // The last record depends on the outcome: one fixed text when nothing usable was left,
    // otherwise a summary with both counts. An invalid glob ends in the first branch, after its
    // warning.
    if (c.globals.empty() && c.negations.empty()) {
      EXPECT_FALSE(patterns) << c.pattern;
      expected.push_back("D No actionable patterns resolved from namedInputs");
    } else {
      ASSERT_TRUE(patterns) << c.pattern;
      EXPECT_EQ(dump_globals(*patterns), c.globals) << c.pattern;
      EXPECT_EQ(dump_negations(*patterns), c.negations) << c.pattern;
      expected.push_back(fmt::format("D Resolved {} global patterns, {} negation patterns", c.globals.size(),
                                     c.negations.size()));
    }
    // The whole list is compared, so a row with an empty record also proves that its pattern was
    // skipped without a message.
    EXPECT_EQ(records_of(sink), expected) << c.pattern;
  }
}

TEST(NamedInputsTest, UnusableNxJsonGivesNothingSilently) {
  // The file is refused as a whole even where its `default` would be usable by itself. One named
  // input that is a string or null, a repeated `namedInputs` key, a comment or a trailing comma is
  // enough.
  const std::vector<const char*> cases = {
      R"({"namedInputs": {"default": ["{workspaceRoot}/a"]},})",  // strict JSON: no trailing comma
      R"(// comment
         {"namedInputs": {"default": ["{workspaceRoot}/a"]}})",
      R"({"namedInputs": {"default": ["{workspaceRoot}/a"]}, "namedInputs": {}})",
      R"({"namedInputs": {"default": ["{workspaceRoot}/a"], "other": "{workspaceRoot}/b"}})",
      R"({"namedInputs": {"default": ["{workspaceRoot}/a"], "other": null}})",
      R"({"namedInputs": ["{workspaceRoot}/a"]})",
      R"({"namedInputs": null})",
      R"({"targetDefaults": {}})",
      R"(["namedInputs"])",
  };
  for (const char* text : cases) {
    TempDir dir{{"nx.json", text}};
    log::CapturingSink sink;
    EXPECT_FALSE(resolve_named_inputs(dir.path())) << text;
    // Looks at sink.records() and not at records_of(), so a message under another module's target
    // would fail the test too.
    EXPECT_THAT(sink.records(), IsEmpty()) << text;
  }
  // A directory without nx.json gives no result either, just like an unusable file.
  TempDir no_file;
  EXPECT_FALSE(resolve_named_inputs(no_file.path()));
}

TEST(NamedInputsTest, OnlyADuplicatedNamedInputsKeyMattersAndTheLastNameWins) {
  // Repeating `npmScope` or a name inside `namedInputs` does not make the file unusable, unlike a
  // repeated `namedInputs` key. The two `default` lists are not merged: `first.json` is gone from
  // the result.
  TempDir dir{{"nx.json", R"({"npmScope": "a", "npmScope": "b", "namedInputs": {
    "default": ["{workspaceRoot}/first.json"],
    "default": ["{workspaceRoot}/last.json"]
  }})"}};
  log::CapturingSink sink;
  std::optional<GlobalPatterns> patterns = resolve_named_inputs(dir.path());
  ASSERT_TRUE(patterns);
  EXPECT_THAT(dump_globals(*patterns), ElementsAre("default | {workspaceRoot}/last.json | last.json | last.json/**"));
  // Both definitions of `default` count as one named input.
  EXPECT_EQ(records_of(sink).front(), "D Found 1 named inputs in nx.json");
}

TEST(NamedInputsTest, NoPatternsFromAnEmptyOrMissingDefault) {
  // The records tell the three cases apart: an empty map ends the work at once, a missing
  // `default` is reported as not found, and a `default` holding only an object is expanded but
  // collects nothing. `No patterns resolved` means that nothing was collected; `No actionable
  // patterns resolved`, in the test of the prefixes, means that what was collected could not be
  // used.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {R"({"namedInputs": {}})", {"D No namedInputs found in nx.json"}},
      {R"({"namedInputs": {"production": ["{workspaceRoot}/a"]}})",
       {"D Found 1 named inputs in nx.json", "D Named input 'default' not found in nx.json",
        "D No patterns resolved from namedInputs.default"}},
      {R"({"namedInputs": {"default": [{"externalDependencies": ["jest"]}]}})",
       {"D Found 1 named inputs in nx.json", "D Skipping object entry in namedInput 'default'",
        "D No patterns resolved from namedInputs.default"}},
  };
  for (const auto& [text, expected] : cases) {
    TempDir dir{{"nx.json", text}};
    log::CapturingSink sink;
    EXPECT_FALSE(resolve_named_inputs(dir.path())) << text;
    EXPECT_EQ(records_of(sink), expected) << text;
  }
}

TEST(GlobalDependenciesTest, EntriesAreCheckedThenCompiled) {
  // Usable and unusable entries are mixed on purpose: a refused entry is skipped with a warning
  // and must not affect its neighbours.
  TempDir dir{{"turbo.json", R"({"globalDependencies": [
    "./.env", "../shared.json", "..", "/abs/x.json", "!x", "", "./", "config/", "**/*.env", "a[b", "./../y"
  ]})"}};
  log::CapturingSink sink;
  std::optional<GlobalPatterns> patterns = resolve_global_dependencies(dir.path());
  ASSERT_TRUE(patterns);
  EXPECT_THAT(dump_globals(*patterns),
              ElementsAre("globalDependencies | ./.env | .env | .env/**",
                          "globalDependencies | config/ | config | config/**",
                          "globalDependencies | **/*.env | **/*.env | -",
                          // The checks read the entry as written; "./" is removed after them.
                          "globalDependencies | ./../y | ../y | ../y/**"));
  // Negated entries are refused here, so this source of patterns leaves the negations empty.
  EXPECT_THAT(patterns->negation_patterns, IsEmpty());
  // Entries are checked and compiled one after the other, so the records follow the order of the
  // list, unlike those of the named inputs, where the expansion is reported first. `./` is called
  // empty because nothing remains of it without its prefix.
  EXPECT_THAT(records_of(sink),
              ElementsAre("D Global pattern from globalDependencies: ./.env",
                          "W Skipping globalDependency '../shared.json': not relative to the workspace root",
                          "W Skipping globalDependency '..': not relative to the workspace root",
                          "W Skipping globalDependency '/abs/x.json': not relative to the workspace root",
                          "W Skipping negated globalDependency '!x' (not supported)",
                          "W Skipping empty globalDependency ''",
                          "W Skipping empty globalDependency './'",
                          "D Global pattern from globalDependencies: config/",
                          "D Global pattern from globalDependencies: **/*.env",
                          "W Invalid glob pattern 'a[b': error parsing glob 'a[b': unclosed character class; "
                          "missing ']'",
                          "D Global pattern from globalDependencies: ./../y",
                          "D Resolved 4 global patterns from globalDependencies"));
}

TEST(GlobalDependenciesTest, NoPatternsWithoutUsableEntries) {
  // A missing key and an empty list give the same record. When the list has entries but each one
  // is refused, the refusals are logged first and a different closing record follows.
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {R"({"tasks": {}})", {"D No globalDependencies found in turbo config"}},
      {R"({"globalDependencies": []})", {"D No globalDependencies found in turbo config"}},
      {R"({"globalDependencies": ["!x", ""]})",
       {"W Skipping negated globalDependency '!x' (not supported)", "W Skipping empty globalDependency ''",
        "D No actionable patterns resolved from globalDependencies"}},
      {R"({"globalDependencies": null})", {}},  // only the reader's WARN, at its own target
  };
  for (const auto& [text, expected] : cases) {
    TempDir dir{{"turbo.json", text}};
    log::CapturingSink sink;
    EXPECT_FALSE(resolve_global_dependencies(dir.path())) << text;
    EXPECT_EQ(records_of(sink), expected) << text;
  }
  // A directory without a turbo config gives no result as well.
  TempDir no_config;
  EXPECT_FALSE(resolve_global_dependencies(no_config.path()));
}

TEST(CompileGlobalPatternTest, LiteralsGetADirectoryGlobAndGlobsAreKeptAsWritten) {
  struct Case {
    const char* relative;
    const char* primary;    // nullptr: the pattern is empty
    const char* directory;  // nullptr: no directory glob
  };
  const std::vector<Case> cases = {
      {"tools/", "tools", "tools/**"},      {"tools///", "tools", "tools/**"}, {"a/b.json", "a/b.json", "a/b.json/**"},
      {"", nullptr, nullptr},               {"///", nullptr, nullptr},         {"*.env", "*.env", nullptr},
      {"dir/", "dir", "dir/**"},            {"x!y/", "x!y/", nullptr},         {"{a,b}.json", "{a,b}.json", nullptr},
      {"a?.json", "a?.json", nullptr},      {"[ab].json", "[ab].json", nullptr},
  };
  for (const Case& c : cases) {
    // There are two layers. The outer result holds an error text when the glob is invalid; the
    // inner optional is empty when nothing is left of the pattern. An empty pattern is thus a
    // success without a value.
    TextResult<std::optional<GlobalPattern>> compiled = compile_global_pattern("o", "text", c.relative);
    ASSERT_TRUE(compiled) << c.relative << ": " << compiled.error();
    if (c.primary == nullptr) {
      EXPECT_FALSE(*compiled) << c.relative;
      // These rows have no pattern to look at, and going on would dereference an empty optional.
      continue;
    }
    ASSERT_TRUE(*compiled) << c.relative;
    EXPECT_EQ((*compiled)->origin, "o");
    EXPECT_EQ((*compiled)->pattern_text, "text");
    EXPECT_EQ((*compiled)->primary.pattern(), c.primary) << c.relative;
    if (c.directory != nullptr) {
      ASSERT_TRUE((*compiled)->directory_glob) << c.relative;
      EXPECT_EQ((*compiled)->directory_glob->pattern(), c.directory) << c.relative;
    } else {
      EXPECT_FALSE((*compiled)->directory_glob) << c.relative;
    }
  }
  // An invalid glob fails in the outer layer, and its message quotes the glob it could not parse.
  TextResult<std::optional<GlobalPattern>> invalid = compile_global_pattern("o", "text", "{a,b");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "error parsing glob '{a,b': unclosed alternate group; missing '}'");
}

TEST(FindGlobalTriggersTest, OneTriggerPerFileFromTheFirstMatchingPattern) {
  GlobalPatterns patterns;
  // The two stars unwrap first the result and then the optional, without a check, so both texts
  // must be valid and not empty.
  patterns.global_patterns.push_back(**compile_global_pattern("first", "{workspaceRoot}/*.json", "*.json"));
  patterns.global_patterns.push_back(**compile_global_pattern("second", "{workspaceRoot}/package.json", "package.json"));
  // `package.json` matches both patterns but is reported once, for the pattern added first.
  // `src/a.ts` matches neither, which together with the path that is not UTF-8 leaves three of
  // five files.
  const std::vector<GlobalTrigger> triggers = find_global_triggers(
      patterns, changed({"src/a.ts", "package.json", "\xff.json", "apps/web/tsconfig.json", "package.json/x"}));
  ASSERT_EQ(triggers.size(), 3u);
  // `*` crosses "/" under the default options; the path that is not UTF-8 never matches.
  EXPECT_EQ(triggers[0].path, "package.json");
  EXPECT_EQ(triggers[0].origin, "first");
  EXPECT_EQ(triggers[1].path, "apps/web/tsconfig.json");
  EXPECT_EQ(triggers[2].path, "package.json/x");
  EXPECT_EQ(triggers[2].origin, "second");
  EXPECT_EQ(triggers[2].pattern_text, "{workspaceRoot}/package.json");
}

TEST(FilterByNegationsTest, ProjectRootsAreComparedByComponents) {
  const std::vector<NegationPattern> negations = {negation("**/*.spec.ts"), negation("fixtures/**")};
  struct Case {
    const char* root;
    std::vector<std::string> kept;
  };
  // Under `apps/web`, the path `apps/web/src/a.spec.ts` is tested as `src/a.spec.ts` and
  // `apps/web/fixtures/b.ts` as `fixtures/b.ts`, so both are dropped. `apps/web-admin/x.spec.ts`
  // stays, since `web-admin` is a different component from `web`, and files outside the root stay
  // whatever they look like. With the workspace as root, `apps/web/fixtures/b.ts` stays because it
  // does not begin with `fixtures/`, while `fixtures/a.ts` and the three spec files are dropped.
  const std::vector<Case> cases = {
      {"apps/web", {"apps/web-admin/x.spec.ts", "x.spec.ts", "fixtures/a.ts", "apps/web/src/a.ts"}},
      {"apps/web/", {"apps/web-admin/x.spec.ts", "x.spec.ts", "fixtures/a.ts", "apps/web/src/a.ts"}},
      {"", {"apps/web/fixtures/b.ts", "apps/web/src/a.ts"}},  // the remainder is the whole path
      // "." components do not count: "." is the workspace root, "./apps/web" is "apps/web".
      {".", {"apps/web/fixtures/b.ts", "apps/web/src/a.ts"}},
      {"./", {"apps/web/fixtures/b.ts", "apps/web/src/a.ts"}},
      {"./apps/web", {"apps/web-admin/x.spec.ts", "x.spec.ts", "fixtures/a.ts", "apps/web/src/a.ts"}},
      {"apps//./web", {"apps/web-admin/x.spec.ts", "x.spec.ts", "fixtures/a.ts", "apps/web/src/a.ts"}},
  };
  const std::vector<ChangedFile> files = changed({"apps/web-admin/x.spec.ts", "apps/web/src/a.spec.ts", "x.spec.ts",
                                                  "fixtures/a.ts", "apps/web/fixtures/b.ts", "apps/web/src/a.ts"});
  for (const Case& c : cases) {
    const std::vector<ChangedFile> kept = filter_by_negations(negations, files, {project_at("p", c.root)});
    EXPECT_EQ(paths_of(kept), c.kept) << "root '" << c.root << "'";
  }
}

TEST(FilterByNegationsTest, ExclusionsAreLoggedAndOrderKept) {
  const std::vector<NegationPattern> negations = {negation("**/*.spec.ts")};
  const std::vector<Project> projects = {project_at("admin", "apps/admin"), project_at("web", "apps/web")};
  const std::vector<ChangedFile> files =
      changed({"apps/web/src/a.spec.ts", "apps/web/src/a.ts", "apps/web/\xff.spec.ts", "apps/admin/b.spec.ts"});
  log::CapturingSink sink;
  const std::vector<ChangedFile> kept = filter_by_negations(negations, files, projects);
  // files[2] ends in `.spec.ts` too, but the byte 0xff makes its path invalid UTF-8, so it matches
  // nothing and is kept.
  EXPECT_THAT(kept, ElementsAre(files[1], files[2]));
  // The stored text of the negation gets its `!{projectRoot}/` back for the record. The order is
  // that of the files and not of the projects: the file of `web` comes first although `admin`
  // leads the project list.
  EXPECT_THAT(records_of(sink),
              ElementsAre("D File 'apps/web/src/a.spec.ts' excluded by negation pattern '!{projectRoot}/**/*.spec.ts'",
                          "D File 'apps/admin/b.spec.ts' excluded by negation pattern '!{projectRoot}/**/*.spec.ts'",
                          "D Filtered 2 files by namedInputs negation patterns (4 → 2)"));

  // Shared by the three calls below, which have no negations, no projects and nothing to exclude.
  // Each returns its files unchanged, and no summary is logged when nothing was dropped.
  log::CapturingSink quiet;
  EXPECT_THAT(filter_by_negations({}, files, projects), ElementsAreArray(files));
  // Without a project there is no root to test a path against, so even the spec files stay.
  EXPECT_THAT(filter_by_negations(negations, files, {}), ElementsAreArray(files));
  const std::vector<ChangedFile> none_excluded = changed({"apps/web/a.ts"});
  EXPECT_THAT(filter_by_negations(negations, none_excluded, projects), ElementsAreArray(none_excluded));
  EXPECT_THAT(quiet.records(), IsEmpty());
}

}  // namespace
}  // namespace talvek

/*
 * Checks how a change to the root tsconfig.base.json is narrowed to the path aliases it touches,
 * and how files that use those aliases are found. changed_path_aliases() compares two texts and
 * gives matchers; narrow_root_tsconfig() does so for texts read from git or the working tree and
 * logs why it gave up. find_alias_references() then searches project files with such matchers.
 * Throughout, no value means that the change cannot be narrowed, while an empty list means that no
 * alias changed, and the tests keep the two apart.
 */
#include "config/root_tsconfig.hpp"

#include <filesystem>
#include <set>
#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/log.hpp"
#include "temp_repo.hpp"

namespace talvek {

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;
using testing::TempRepo;

using Keys = std::optional<std::vector<std::string>>;

// Reduces matchers to their keys so that they can be compared and printed. The order is kept, so
// the tests also check the sorting, and a missing value stays missing instead of turning into an
// empty list.
Keys keys_of(const std::optional<std::vector<AliasMatcher>>& matchers) {
  if (!matchers) return std::nullopt;
  std::vector<std::string> keys;
  for (const AliasMatcher& matcher : *matchers) keys.push_back(matcher.key);
  return keys;
}

// ---------------------------------------------------------------------------------------------
// changed_path_aliases

constexpr std::string_view kBase = R"({
  "compilerOptions": {
    "target": "es2020",
    "strict": true,
    "paths": {
      "@app/utils": ["libs/utils/src/index.ts"],
      "@app/ui/*": ["libs/ui/src/*"]
    }
  },
  "exclude": ["node_modules", "tmp"]
})";

struct ChangeCase {
  // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters and
  // digits.
  std::string name;
  std::string base;
  std::string head;
  // No value means that the change goes beyond aliases or cannot be judged; an empty list means
  // that the texts have equal meaning.
  Keys keys;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChangeCase. A failure then shows the case name in place of two long JSON texts.
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangedPathAliases : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedPathAliases, NarrowsToTheChangedKeys) {
  const ChangeCase& c = GetParam();
  EXPECT_EQ(keys_of(changed_path_aliases(c.base, c.head)), c.keys);
}

// The three bytes of a UTF-8 byte order mark. One case puts two of them in front of the base text,
// so skipping a single one is not enough.
const std::string kBom = "\xEF\xBB\xBF";
// An engaged but empty Keys value once it is stored in a case, which is different from
// std::nullopt.
const std::vector<std::string> kNoKeys;

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedPathAliases,
    ::testing::Values(
        ChangeCase{"Identical", std::string(kBase), std::string(kBase), kNoKeys},
        ChangeCase{"AddedKey", std::string(kBase),
                   R"({"compilerOptions": {"target": "es2020", "strict": true, "paths": {
                       "@app/utils": ["libs/utils/src/index.ts"], "@app/ui/*": ["libs/ui/src/*"],
                       "@app/new/*": ["libs/new/src/*"]}}, "exclude": ["node_modules", "tmp"]})",
                   std::vector<std::string>{"@app/new/*"}},
        ChangeCase{"RemovedKey", std::string(kBase),
                   R"({"compilerOptions": {"target": "es2020", "strict": true, "paths": {
                       "@app/ui/*": ["libs/ui/src/*"]}}, "exclude": ["node_modules", "tmp"]})",
                   std::vector<std::string>{"@app/utils"}},
        // Array order inside a value matters, member order does not.
        ChangeCase{"EditedValue", std::string(kBase),
                   R"({"compilerOptions": {"target": "es2020", "strict": true, "paths": {
                       "@app/utils": ["libs/utils/src/index.ts"], "@app/ui/*": ["libs/ui/src/*", "x/*"]}},
                       "exclude": ["node_modules", "tmp"]})",
                   std::vector<std::string>{"@app/ui/*"}},
        // Byte order: uppercase before lowercase, "/" before letters.
        ChangeCase{"SeveralKeysSortedByBytes", R"({"compilerOptions": {"paths": {"@b": ["1"], "@a/x": ["1"]}}})",
                   R"({"compilerOptions": {"paths": {"@b": ["2"], "@Z": ["1"], "@a": ["1"], "@a/*": ["1"]}}})",
                   std::vector<std::string>{"@Z", "@a", "@a/*", "@a/x", "@b"}},
        ChangeCase{"ReorderedMembersEverywhere", std::string(kBase),
                   R"({"exclude": ["node_modules", "tmp"], "compilerOptions": {"paths": {
                       "@app/ui/*": ["libs/ui/src/*"], "@app/utils": ["libs/utils/src/index.ts"]},
                       "strict": true, "target": "es2020"}})",
                   kNoKeys},
        ChangeCase{"TargetChangedBesidePaths", std::string(kBase),
                   R"({"compilerOptions": {"target": "es2022", "strict": true, "paths": {
                       "@app/utils": ["libs/utils/src/index.ts"], "@app/ui/*": ["libs/ui/src/*"],
                       "@app/new/*": ["libs/new/src/*"]}}, "exclude": ["node_modules", "tmp"]})",
                   std::nullopt},
        ChangeCase{"TopLevelMemberChanged", std::string(kBase),
                   R"({"compilerOptions": {"target": "es2020", "strict": true, "paths": {
                       "@app/utils": ["libs/utils/src/index.ts"], "@app/ui/*": ["libs/ui/src/*"]}},
                       "exclude": ["node_modules"]})",
                   std::nullopt},
        ChangeCase{"CommentsTrailingCommasAndBomsOnBothSides",
                   kBom + kBom + "// root\n{\"compilerOptions\": {/* aliases */ \"paths\": {\"@a\": [\"1\"],},},}",
                   kBom + "{\n  # hash comment\n  \"compilerOptions\": {\"paths\": {\"@a\": [\"1\"], \"@b\": [\"2\"],}}\n}",
                   std::vector<std::string>{"@b"}},
        ChangeCase{"BaseNotJson", "{\"compilerOptions\": ", std::string(kBase), std::nullopt},
        ChangeCase{"HeadNotJson", std::string(kBase), "{\"compilerOptions\": {} /* open", std::nullopt},
        ChangeCase{"RootNotAnObject", "[]", "[]", std::nullopt},
        ChangeCase{"CompilerOptionsNotAnObject", R"({"compilerOptions": []})", R"({"compilerOptions": []})",
                   std::nullopt},
        ChangeCase{"PathsNotAnObject", R"({"compilerOptions": {"paths": ["@a"]}})",
                   R"({"compilerOptions": {"paths": ["@a"]}})", std::nullopt},
        ChangeCase{"PathsNull", R"({"compilerOptions": {"paths": null}})", R"({"compilerOptions": {}})",
                   std::nullopt},
        // compilerOptions left empty by taking out paths is the same as no compilerOptions.
        ChangeCase{"CompilerOptionsThatOnlyHeldPathsRemoved",
                   R"({"compilerOptions": {"paths": {"@a": ["1"], "@b/*": ["2"]}}, "include": ["src"]})",
                   R"({"include": ["src"]})", std::vector<std::string>{"@a", "@b/*"}},
        ChangeCase{"CompilerOptionsThatOnlyHeldPathsAdded", R"({"compilerOptions": {}})",
                   R"({"compilerOptions": {"paths": {"@a": ["1"]}}})", std::vector<std::string>{"@a"}},
        ChangeCase{"ExtendsWithPathsRemovedOnHead",
                   R"({"extends": "./base.json", "compilerOptions": {"paths": {"@a": ["1"]}}})",
                   R"({"extends": "./base.json"})", std::nullopt},
        ChangeCase{"ExtendsWithPathsAddedOnHead", R"({"extends": "./base.json", "compilerOptions": {}})",
                   R"({"extends": "./base.json", "compilerOptions": {"paths": {"@a": ["1"]}}})", std::nullopt},
        ChangeCase{"ExtendsWithPathsOnBothSides",
                   R"({"extends": "./base.json", "compilerOptions": {"paths": {"@a": ["1"]}}})",
                   R"({"extends": "./base.json", "compilerOptions": {"paths": {"@a": ["2"]}}})",
                   std::vector<std::string>{"@a"}},
        ChangeCase{"InnerAsteriskKey", R"({"compilerOptions": {"paths": {}}})",
                   R"({"compilerOptions": {"paths": {"@app/*/ui": ["libs/*/ui"]}}})", std::nullopt},
        ChangeCase{"EmptyKey", R"({"compilerOptions": {"paths": {"@a": ["1"]}}})",
                   R"({"compilerOptions": {"paths": {"@a": ["1"], "": ["2"]}}})", std::nullopt},
        // An unsearchable key that did not change does not matter.
        ChangeCase{"UnchangedInnerAsteriskKey", R"({"compilerOptions": {"paths": {"@app/*/ui": ["1"]}}})",
                   R"({"compilerOptions": {"paths": {"@app/*/ui": ["1"], "@b": ["2"]}}})",
                   std::vector<std::string>{"@b"}},
        // Duplicate keys: the last occurrence counts, at every level.
        ChangeCase{"DuplicatePathKeyLastWins", R"({"compilerOptions": {"paths": {"@a": ["1"]}}})",
                   R"({"compilerOptions": {"paths": {"@a": ["2"], "@a": ["1"]}}})", kNoKeys},
        ChangeCase{"DuplicateCompilerOptionsLastWins", R"({"compilerOptions": {"paths": {"@a": ["1"]}}})",
                   R"({"compilerOptions": {"target": "es5"}, "compilerOptions": {"paths": {"@a": ["2"]}}})",
                   std::vector<std::string>{"@a"}},
        // Numbers compare by kind and value: 1 and 1.0 differ, 1.0 and 1e0 do not.
        ChangeCase{"IntegerAgainstFloat", R"({"compilerOptions": {"x": 1}})", R"({"compilerOptions": {"x": 1.0}})",
                   std::nullopt},
        ChangeCase{"EqualFloatsWrittenDifferently", R"({"compilerOptions": {"x": 1.0, "y": 18446744073709551615}})",
                   R"({"compilerOptions": {"x": 1e0, "y": 18446744073709551615}})", kNoKeys},
        ChangeCase{"NestedValueTypes", R"({"a": {"b": [null, true, "s", -3, {"c": 1}]}})",
                   R"({"a": {"b": [null, true, "s", -3, {"c": 2}]}})", std::nullopt}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// make_alias_matcher and matches_alias

TEST(MakeAliasMatcher, NeedleAndWildcardOfEachKeyForm) {
  struct Case {
    std::string key;
    // No value means that the key must be refused, so there is no matcher to look into.
    std::optional<std::pair<std::string, bool>> needle_and_wildcard;
  };
  const std::vector<Case> cases = {
      {"@app/utils", std::pair<std::string, bool>{"@app/utils", false}},
      {"@app/new/*", std::pair<std::string, bool>{"@app/new/", true}},
      {"/*", std::pair<std::string, bool>{"/", true}},
      {"~", std::pair<std::string, bool>{"~", false}},
      {"", std::nullopt},
      {"*", std::nullopt},
      {"@app/*", std::pair<std::string, bool>{"@app/", true}},
      {"@app/*/ui", std::nullopt},
      {"@app/**", std::nullopt},
      {"@app/*/*", std::nullopt},
      {"@app*", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<AliasMatcher> matcher = make_alias_matcher(c.key);
    if (!c.needle_and_wildcard) {
      EXPECT_FALSE(matcher) << c.key;
      // The remaining checks dereference the matcher, which a refused key does not have.
      continue;
    }
    // ASSERT, because the lines below would dereference an empty optional.
    ASSERT_TRUE(matcher) << c.key;
    EXPECT_EQ(matcher->key, c.key);
    EXPECT_EQ(matcher->needle, c.needle_and_wildcard->first) << c.key;
    EXPECT_EQ(matcher->wildcard, c.needle_and_wildcard->second) << c.key;
    // The struct has to carry its own matcher, since matches_alias() is given nothing but the
    // struct and the text.
    ASSERT_NE(matcher->matcher, nullptr);
  }
}

TEST(MakeAliasMatcher, MatchesQuotedSpecifiers) {
  struct Case {
    std::string key;
    std::string text;
    bool matches;
  };
  // A match needs a quote right before the needle, and for a plain key another right after it,
  // which rules out @app/utilsx and the mention in a comment. A wildcard key needs at least one
  // more character, so '@app/new/' fails, and the specifier may not run over a line break. A first
  // occurrence that fails must not end the search: the text with '@app/utils/extra' still matches
  // through the later "@app/utils".
  const std::vector<Case> cases = {
      {"@app/utils", "import { a } from '@app/utils';", true},
      {"@app/utils", "const u = require(\"@app/utils\");", true},
      {"@app/utils", "await import(`@app/utils`)", true},
      {"@app/utils", "import x from '@app/utils/extra';", false},
      {"@app/utils", "import x from '@app/utilsx';", false},
      {"@app/utils", "// see @app/utils for details", false},
      {"@app/utils", "'@app/utils/extra' and later \"@app/utils\"", true},
      {"@app/new/*", "import { Button } from '@app/new/button';", true},
      {"@app/new/*", "import(\"@app/new/a/b\")", true},
      {"@app/new/*", "import(`@app/new/${name}`)", true},
      {"@app/new/*", "import x from '@app/new/';", false},
      {"@app/new/*", "import x from '@app/new';", false},
      {"@app/new/*", "import x from '@app/newer/x';", false},
      {"@app/new/*", "'@app/new/a\nb'", false},
      // The key is literal text, not a regular expression.
      {"@app/a.b", "import x from '@app/axb';", false},
      {"@app/a.b", "import x from '@app/a.b';", true},
      {"@(x)+/*", "import x from '@(x)+/y';", true},
      {"@(x)+/*", "import x from '@xx/y';", false},
  };
  for (const Case& c : cases) {
    const std::optional<AliasMatcher> matcher = make_alias_matcher(c.key);
    // A refused key would make the dereference in the next line invalid, so the test stops here.
    ASSERT_TRUE(matcher) << c.key;
    EXPECT_EQ(matches_alias(*matcher, c.text), c.matches) << c.key << " in " << c.text;
  }
}

// ---------------------------------------------------------------------------------------------
// narrow_root_tsconfig against real git

constexpr std::string_view kTarget = kPathAliasesLogTarget;

// Holds a comment and a trailing comma, which strict JSON forbids, so the git tests also depend on
// the tolerant reading of the file.
constexpr std::string_view kCommitted = R"({
  // aliases of the shared libraries
  "compilerOptions": {"target": "es2020", "paths": {"@app/utils": ["libs/utils/src/index.ts"]}},
})";
// Differs from kCommitted in meaning by one new alias; the missing comment and the layout must not
// count as changes.
constexpr std::string_view kAliasAdded =
    R"({"compilerOptions": {"target": "es2020", "paths": {"@app/utils": ["libs/utils/src/index.ts"],
        "@app/new/*": ["libs/new/src/*"]}}})";
// Has the same paths as kCommitted but another target, so it is a change that cannot be narrowed.
constexpr std::string_view kTargetChanged =
    R"({"compilerOptions": {"target": "es2022", "paths": {"@app/utils": ["libs/utils/src/index.ts"]}}})";

// The commit is passed on as a revision and also appears inside expected log texts, so the newline
// that git prints after it has to go.
std::string head_commit(const TempRepo& repo) {
  std::string sha = repo.git({"rev-parse", "HEAD"}).out;
  while (!sha.empty() && sha.back() == '\n') sha.pop_back();
  return sha;
}

// Without a head revision the current file on disk is the new side. The three blocks change it one
// after another without a commit, while the base stays at the first commit.
TEST(NarrowRootTsconfig, WorkingTreeAgainstBaseCommit) {
  TempRepo repo;
  repo.write({{"tsconfig.base.json", std::string(kCommitted)}});
  repo.commit({"tsconfig.base.json"});
  const std::string base = head_commit(repo);

  {
    // A sink per block keeps the records apart, so a block's expectation is not disturbed by the
    // messages of another.
    log::CapturingSink sink;
    repo.write({{"tsconfig.base.json", std::string(kAliasAdded)}});
    const auto matchers = narrow_root_tsconfig(repo.root(), base, std::nullopt);
    EXPECT_EQ(keys_of(matchers), (std::vector<std::string>{"@app/new/*"}));
    // The next line calls front(), which needs both a value and an element.
    ASSERT_TRUE(matchers && matchers->size() == 1);
    EXPECT_TRUE(matches_alias(matchers->front(), "import '@app/new/button';"));
    // A narrowing that works leaves no record; the log is there to explain the other outcome.
    EXPECT_THAT(sink.records(), IsEmpty());
  }
  {
    log::CapturingSink sink;
    repo.write({{"tsconfig.base.json", std::string(kTargetChanged)}});
    // The aliases are equal on both sides, yet the answer is no value and not an empty list,
    // because the changed target can affect files that use no alias.
    EXPECT_EQ(narrow_root_tsconfig(repo.root(), base, std::nullopt), std::nullopt);
    EXPECT_THAT(sink.texts(log::Level::Debug, kTarget),
                ElementsAre("tsconfig.base.json changed more than compilerOptions.paths; not narrowing"));
  }
  {
    log::CapturingSink sink;
    // Now the base can still be read from git but the new side cannot. The expected text contains
    // the Unix error number 2, for a file that does not exist.
    std::filesystem::remove(repo.path("tsconfig.base.json"));
    EXPECT_EQ(narrow_root_tsconfig(repo.root(), base, std::nullopt), std::nullopt);
    EXPECT_THAT(sink.texts(log::Level::Debug, kTarget),
                ElementsAre("Could not read tsconfig.base.json (IO error: No such file or directory (os error 2)); "
                            "not narrowing"));
  }
}

// The base has the committed text, the tagged commit adds an alias, and the file on disk changes
// the target. Reading the disk by mistake would give no value, so the expected key proves that the
// tagged text was used.
TEST(NarrowRootTsconfig, HeadRefIsReadFromGitNotTheWorkingTree) {
  TempRepo repo;
  repo.write({{"tsconfig.base.json", std::string(kCommitted)}});
  repo.commit({"tsconfig.base.json"});
  const std::string base = head_commit(repo);
  repo.write({{"tsconfig.base.json", std::string(kAliasAdded)}});
  repo.commit({"tsconfig.base.json"});
  repo.git({"tag", "v2"});
  // The working tree holds a change that cannot be narrowed; the head ref does not see it.
  repo.write({{"tsconfig.base.json", std::string(kTargetChanged)}});

  log::CapturingSink sink;
  EXPECT_EQ(keys_of(narrow_root_tsconfig(repo.root(), base, std::string("v2"))),
            (std::vector<std::string>{"@app/new/*"}));
  // HEAD and v2 name the same commit here, so a symbolic name and a tag have to give the same
  // answer.
  EXPECT_EQ(keys_of(narrow_root_tsconfig(repo.root(), base, std::string("HEAD"))),
            (std::vector<std::string>{"@app/new/*"}));
  EXPECT_THAT(sink.records(), IsEmpty());
}

// Two commits are enough for the cases of a missing file: the first has just a README and the
// second adds the tsconfig, so either can serve as base or as head.
TEST(NarrowRootTsconfig, RecordsWhyItDoesNotNarrow) {
  TempRepo repo;
  repo.write({{"README.md", "x\n"}});
  repo.commit({"README.md"});
  const std::string without = head_commit(repo);
  repo.write({{"tsconfig.base.json", std::string(kCommitted)}});
  repo.commit({"tsconfig.base.json"});
  const std::string with = head_commit(repo);

  struct Case {
    std::string base;
    std::optional<std::string> head;
    // The full text of the one expected record. It names the revision that failed, which shows
    // whether the base or the head was at fault.
    std::string record;
  };
  // A revision with a leading dash is refused, since git would read it as an option. The --all row
  // has a valid base, so its message must come from the head side.
  const std::vector<Case> cases = {
      // Created in this change: absent at the base.
      {without, std::nullopt, "tsconfig.base.json is missing at " + without + "; not narrowing"},
      {without, std::string("HEAD"), "tsconfig.base.json is missing at " + without + "; not narrowing"},
      // Deleted by the head.
      {with, without, "tsconfig.base.json is missing at " + without + "; not narrowing"},
      {"-x", std::nullopt,
       "Could not read tsconfig.base.json at -x (Invalid revision '-x': a revision must not start with '-'); "
       "not narrowing"},
      {with, std::string("--all"),
       "Could not read tsconfig.base.json at --all (Invalid revision '--all': a revision must not start with "
       "'-'); not narrowing"},
  };
  for (const Case& c : cases) {
    log::CapturingSink sink;
    EXPECT_EQ(narrow_root_tsconfig(repo.root(), c.base, c.head), std::nullopt) << c.record;
    // ElementsAre with a single text also fails on a second record, so the reason must be logged
    // exactly once.
    EXPECT_THAT(sink.texts(log::Level::Debug, kTarget), ElementsAre(c.record));
  }
}

// ---------------------------------------------------------------------------------------------
// find_alias_references

Project project_at(std::string root) {
  Project project;
  // Copied before root is moved from in the next line; in the other order the name would come from
  // a moved-from string.
  project.name = root;
  project.root = std::move(root);
  return project;
}

using Found = std::vector<std::pair<std::string, std::vector<std::size_t>>>;

// Turns references into pairs that the matchers below can compare and print. The numbers are
// positions in the list of matchers passed to the search.
Found found(const std::vector<AliasReference>& references) {
  Found out;
  for (const AliasReference& reference : references) out.emplace_back(reference.file, reference.matchers);
  return out;
}

// The position of a key is also the number that find_alias_references() reports for it, so the
// order of the keys matters to the caller.
std::vector<AliasMatcher> matchers_for(const std::vector<std::string>& keys) {
  std::vector<AliasMatcher> matchers;
  // Dereferenced without a check, so the keys given here must be ones that make_alias_matcher()
  // accepts.
  for (const std::string& key : keys) matchers.push_back(*make_alias_matcher(key));
  return matchers;
}

// The same tree inside a git repository and in a plain directory: ignore files count in both.
class FindAliasReferences : public ::testing::TestWithParam<bool> {};

// Runs once in a git repository and once in a plain directory over the same tree, and expects the
// same references from both.
TEST_P(FindAliasReferences, SearchesEachEligibleFileOnce) {
  TempRepo repo(/*init=*/GetParam());
  // The import stands at the very start, so the file is missing from the result because of its
  // size and not because the alias was out of reach.
  const std::string big = "import '@app/new/big';\n" + std::string(3 * 1024 * 1024, 'x');
  const std::string limit_prefix = "import '@app/new/limit';\n";
  // Fills the file to exactly 2097152 bytes, 2 * 1024 * 1024: the prefix takes 25 and the filler
  // 2097127. This file must still be searched, which fixes the limit as inclusive.
  const std::string at_limit = limit_prefix + std::string(2097152 - limit_prefix.size(), 'x');
  ASSERT_EQ(at_limit.size(), 2097152u);
  // Several files carry an alias and must still be left out: the ignored one, the one under
  // node_modules, and a plain file that is itself named node_modules. latin1.ts holds a byte that
  // is not valid UTF-8 and must be searched all the same.
  repo.write({
      {".gitignore", "ignored.ts\n"},
      {"packages/a/src/uses.ts", "import { Button } from '@app/new/button';\n"},
      {"packages/a/src/both.ts", "import '@app/utils';\nimport(`@app/new/${x}`);\n"},
      {"packages/a/src/indexed.ts", "import '@app/utils';\n"},
      {"packages/a/src/ignored.ts", "import '@app/utils';\n"},
      {"packages/a/node_modules/dep/index.js", "require('@app/utils');\n"},
      {"packages/a/src/node_modules", "require('@app/utils');\n"},
      {"packages/a/src/unrelated.ts", "export const x = 1;\n"},
      {"packages/b/big.ts", big},
      {"packages/b/limit.ts", at_limit},
      {"packages/b/.hidden/h.ts", "import '@app/utils';\n"},
      {"packages/b/notes.md", "see @app/utils/extra and @app/new/ without quotes\n"},
      {"packages/b/latin1.ts", "// caf\xE9\nimport '@app/utils';\n"},
      {"tools/script.ts", "import '@app/new/cli';\n"},
  });
  // The wildcard key is number 0 and @app/utils number 1. both.ts mentions them the other way
  // round, yet 0, 1 is expected, so the numbers follow this list and not the text.
  const std::vector<AliasMatcher> matchers = matchers_for({"@app/new/*", "@app/utils"});
  // Overlapping roots: the root project contains both packages, and one root is written with "./".
  const std::vector<Project> projects = {project_at("./packages/a"), project_at(""), project_at("packages/b/")};
  // Records the paths the search asks about, so the test can check the form of the paths and not
  // just the result.
  std::vector<std::string> asked;
  const auto in_index = [&](std::string_view path) {
    asked.emplace_back(path);
    // This file does import @app/utils, but a file that the index already has is left out of the
    // result.
    return path == "packages/a/src/indexed.ts";
  };

  // The order of files is left open, while the numbers within a file are not. Since the root
  // project contains both packages, a file searched once per project would appear twice and fail
  // the comparison.
  EXPECT_THAT(found(find_alias_references(repo.root(), projects, matchers, in_index)),
              UnorderedElementsAre(Pair("packages/a/src/uses.ts", ElementsAre(0)),
                                   Pair("packages/a/src/both.ts", ElementsAre(0, 1)),
                                   Pair("packages/b/limit.ts", ElementsAre(0)),
                                   Pair("packages/b/.hidden/h.ts", ElementsAre(1)),
                                   Pair("packages/b/latin1.ts", ElementsAre(1)),
                                   Pair("tools/script.ts", ElementsAre(0))));
  // Paths reach the index relative to the root; nothing ignored, in node_modules or in .git does.
  EXPECT_THAT(asked, ::testing::Contains("packages/a/src/indexed.ts"));
  for (const std::string& path : asked) {
    EXPECT_EQ(path.find("node_modules"), std::string::npos) << path;
    // The name .gitignore does not contain the word "ignored", so asking about that file would not
    // trip this check.
    EXPECT_EQ(path.find("ignored"), std::string::npos) << path;
    // The slash restricts the check to the contents of the .git directory; .gitignore begins with
    // the same letters and may be asked about.
    EXPECT_FALSE(path.starts_with(".git/")) << path;
    // One project root is written as ./packages/a, so this fails if the prefix is carried over
    // into the paths.
    EXPECT_FALSE(path.starts_with("./")) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(GitAndPlainDirectory, FindAliasReferences, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // Replaces the default suffixes 0 and 1, so a failing run tells which
                           // kind of directory it used.
                           return info.param ? std::string("GitRepository") : std::string("PlainDirectory");
                         });

// The file would match a matcher for @app/utils and the index claims to know nothing, so the empty
// list of matchers is what makes the result empty.
TEST(FindAliasReferencesWithoutMatchers, FindsNothing) {
  TempRepo repo;
  repo.write({{"a.ts", "import '@app/utils';\n"}});
  EXPECT_THAT(find_alias_references(repo.root(), {project_at("")}, {}, [](std::string_view) { return false; }),
              IsEmpty());
}

// ---------------------------------------------------------------------------------------------
// root_tsconfig_triggers

TEST(RootTsconfigTriggers, OnlyForTheExactPathNotAlreadyTriggered) {
  const auto changed = [](std::initializer_list<const char*> paths) {
    std::vector<ChangedFile> files;
    for (const char* path : paths) files.push_back(ChangedFile{path, {1}, {}});
    return files;
  };
  // These triggers have another origin than the one under test. They still suppress it when the
  // path is the same, so what counts is the path and not who raised the trigger.
  const auto triggered = [](std::initializer_list<const char*> paths) {
    std::vector<GlobalTrigger> triggers;
    for (const char* path : paths) triggers.push_back(GlobalTrigger{path, "namedInputs", "{workspaceRoot}/x"});
    return triggers;
  };
  using Trigger = std::tuple<std::string, std::string, std::string>;
  // The one trigger that can be expected, as path, origin and pattern.
  const std::vector<Trigger> one = {{"tsconfig.base.json", "rootTsConfig", "{workspaceRoot}/tsconfig.base.json"}};
  struct Case {
    std::vector<ChangedFile> changed;
    std::vector<GlobalTrigger> global;
    std::vector<Trigger> expected;
  };
  // The path is compared as exact text: a leading "./", a file of the same name in a package and
  // the .jsonc ending all give no trigger. Another file that is already triggered does not prevent
  // it.
  const std::vector<Case> cases = {
      {changed({"tsconfig.base.json"}), {}, one},
      {changed({"src/a.ts", "tsconfig.base.json"}), triggered({"package.json"}), one},
      {changed({"tsconfig.base.json"}), triggered({"tsconfig.base.json"}), {}},
      {changed({"tsconfig.json"}), {}, {}},
      {changed({"./tsconfig.base.json", "packages/a/tsconfig.base.json", "tsconfig.base.jsonc"}), {}, {}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<Trigger> actual;
    // The fields are copied into tuples, which can be compared and printed without relying on
    // operators of GlobalTrigger.
    for (const GlobalTrigger& t : root_tsconfig_triggers(c.changed, c.global)) {
      actual.emplace_back(t.path, t.origin, t.pattern_text);
    }
    EXPECT_EQ(actual, c.expected) << ::testing::PrintToString(c.expected);
  }
}

}  // namespace

}  // namespace talvek

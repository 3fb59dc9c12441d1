// The YAML lockfiles: the pruned reader, pnpm-lock.yaml and yarn.lock in the YAML format.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "lockfile/changes.hpp"
#include "lockfile/formats.hpp"
#include "lockfile/yaml_tree.hpp"
#include "lockfile_records.hpp"

namespace talvek::lockfile {
namespace {

using testing::names;
using testing::summary;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// A function that returns a value cannot use the fatal ASSERT macros, so a parse failure is
// recorded here and an empty record is returned. The caller goes on, and its own expectations then
// fail without touching a missing value.
ParsedLockfile parse_pnpm(std::string_view text) {
  Result<ParsedLockfile> record = parse_pnpm_lockfile(text);
  EXPECT_TRUE(record.has_value()) << record.error().display();
  return record ? std::move(*record) : ParsedLockfile{};
}

TEST(PrunedYamlTest, KeepsOnlyTheShapesMembersAndMergesRepeatedKeys) {
  // Shapes refer to one another by address, so the inner ones are declared first and must live as
  // long as the root is in use.
  const YamlShape leaf{.keep_text = true};
  const YamlShape inner{.members = {{"keep", &leaf}}};
  // A member named exactly takes precedence over "*": "a" is read with the inner shape, while "b"
  // and "d" fall to the wildcard and keep their text.
  const YamlShape root{.members = {{"a", &inner}, {"*", &leaf}}};
  TextArena arena;
  auto documents = read_yaml_pruned(
      "a:\n  keep: 1\n  drop: {x: [1, 2]}\n  keep2: 3\nb: [1, {c: 2}]\nd: {e: f}\na:\n  extra: 1\n  keep: 0x10\n---\n", root,
      arena);
  ASSERT_TRUE(documents.has_value()) << documents.error();
  ASSERT_EQ(documents->size(), 2u);
  const YamlValue& first = (*documents)[0];
  ASSERT_EQ(first.members.size(), 3u);  // a (merged from its two occurrences), b, d
  const YamlValue* a = first.find("a");
  ASSERT_NE(a, nullptr);
  // Of the five members written under the two "a" keys just "keep" is left. "keep2" goes as well,
  // so a member has to match the whole name and not its beginning.
  ASSERT_EQ(a->members.size(), 1u);
  // 0x10 is plain YAML for an integer, so it is not a string, and its text is given in decimal:
  // 16. The earlier value 1 from the first "a" is gone.
  EXPECT_EQ(a->members[0].second.kind, YamlValue::Kind::OtherScalar);
  EXPECT_EQ(yaml_scalar_text(a->members[0].second), "16");  // the later occurrence wins
  EXPECT_EQ(first.find("b")->kind, YamlValue::Kind::Sequence);
  EXPECT_EQ(first.find("b")->text, "[1, {c: 2}]");
  EXPECT_EQ(first.find("d")->text, "{e: f}");
  // The closing "---" opens a second document with nothing in it. It is counted and reads as null.
  EXPECT_EQ((*documents)[1].kind, YamlValue::Kind::Null);
}

TEST(PrunedYamlTest, AnchorsAndAliasesReadAsTheFullTreeDoes) {
  const YamlShape leaf{.keep_text = true};
  const YamlShape entry{.members = {{"v", &leaf}}};
  const YamlShape root{.members = {{"*", &entry}}};
  TextArena arena;
  auto documents = read_yaml_pruned("a: &x\n  v: one\nb: *x\n", root, arena);
  ASSERT_TRUE(documents.has_value()) << documents.error();
  ASSERT_EQ(documents->size(), 1u);
  EXPECT_EQ(yaml_scalar_text(*(*documents)[0].find("b")->find("v")), "one");
  // An alias without an anchor before it fails the whole read. Treating it as null would silently
  // lose the dependencies behind it.
  EXPECT_FALSE(read_yaml_pruned("a: *missing\n", root, arena).has_value());
}

TEST(PrunedYamlTest, MergeRules) {
  const YamlShape leaf{.keep_text = true};
  const YamlShape any{.members = {{"*", &leaf}}};
  const YamlShape root{.members = {{"*", &any}}};
  TextArena arena;
  // The four documents are merged into the first one after the other: a mapping that overlaps it,
  // an empty document, and a scalar in place of a mapping.
  auto documents = read_yaml_pruned("m: {a: 1, b: 2}\ns: x\n---\nm: {b: 3, c: 4}\ns: ~\n---\n~\n---\nm: 5\n", root, arena);
  ASSERT_TRUE(documents.has_value()) << documents.error();
  YamlValue merged = std::move((*documents)[0]);
  merge_yaml(merged, std::move((*documents)[1]));
  const YamlValue* m = merged.find("m");
  // Mappings are joined key by key: {a: 1, b: 2} and {b: 3, c: 4} give a, b and c, with b taken
  // from the later document.
  ASSERT_EQ(m->members.size(), 3u);
  EXPECT_EQ(yaml_scalar_text(*m->find("b")), "3");
  EXPECT_EQ(yaml_scalar_text(*merged.find("s")), "x");  // a later null keeps the earlier value
  merge_yaml(merged, std::move((*documents)[2]));       // an empty document changes nothing
  EXPECT_EQ(merged.find("m")->members.size(), 3u);
  merge_yaml(merged, std::move((*documents)[3]));  // a scalar replaces a mapping
  EXPECT_EQ(yaml_scalar_text(*merged.find("m")), "5");
}

constexpr std::string_view kPnpmV6 = R"(lockfileVersion: '6.0'

importers:
  .:
    devDependencies:
      typescript:
        specifier: ^5.0.0
        version: 5.1.6
  packages/app:
    dependencies:
      react-dom:
        specifier: ^18.2.0
        version: 18.2.0(react@18.2.0)
    optionalDependencies:
      fsevents: 2.3.2
    peerDependencies:
      react: ^18

packages:
  /react-dom@18.2.0_react@18.2.0:
    resolution: {integrity: sha512-AAA}
    peerDependencies:
      react: ^18.2.0
    dependencies:
      loose-envify: 1.4.0
      scheduler: 0.23.0
    optionalDependencies:
      numeric: 1
  /@scope/pkg@1.0.0(react@18.2.0):
    resolution: {tarball: https://example.com/pkg.tgz}
  /typescript@5.1.6:
    resolution: {integrity: sha512-BBB}
    engines: {node: '>=14.17'}
    hasBin: true
  no-version:
    resolution: {integrity: 5}
)";

TEST(PnpmLockfileTest, ReadsImportersPackagesAndTheirKeys) {
  const ParsedLockfile record = parse_pnpm(kPnpmV6);
  // The direct dependencies are gathered over both importers from the normal, dev and optional
  // sections. "react" is declared as a peer alone and so is not among them.
  EXPECT_THAT(record.direct_dependencies, UnorderedElementsAre("typescript", "react-dom", "fsevents"));
  // A summary reads "version|integrity|dependencies", with "-" where there is no integrity. The
  // number 5 under no-version counts as none. Neither the peer react nor the entry "numeric: 1"
  // becomes a dependency of react-dom.
  EXPECT_THAT(summary(record),
              ElementsAre(Pair("/@scope/pkg@1.0.0(react@18.2.0)", "1.0.0|-|"),
                          Pair("/react-dom@18.2.0_react@18.2.0", "18.2.0|sha512-AAA|loose-envify=1.4.0,scheduler=0.23.0,"),
                          Pair("/typescript@5.1.6", "5.1.6|sha512-BBB|"), Pair("no-version", "|-|")));
  EXPECT_THAT(names(record), ElementsAre(Pair("/@scope/pkg@1.0.0(react@18.2.0)", "@scope/pkg"),
                                         Pair("/react-dom@18.2.0_react@18.2.0", "react-dom"),
                                         Pair("/typescript@5.1.6", "typescript"), Pair("no-version", "no-version")));
  EXPECT_FALSE(record.cache_key.has_value());
}

// The forms of the keys: version 5 puts the version after a "/" and peers after "_", version 6
// writes "/name@version" with peers in parentheses, version 9 drops the leading "/".
TEST(PnpmLockfileTest, KeysOfEveryLockfileVersionGiveNameAndVersion) {
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"/debug/4.3.4", "debug", "4.3.4"},
      {"/@babel/core/7.20.0", "@babel/core", "7.20.0"},
      {"/react-dom/17.0.2_react@17.0.2", "react-dom", "17.0.2"},
      {"/@emotion/react/11.10.5_@babel+core@7.20.0+react@18.2.0", "@emotion/react", "11.10.5"},
      {"/x/1.0.0_ihtk2dwsvebstxcppqpyt3ayy4", "x", "1.0.0"},
      {"/debug@4.3.4", "debug", "4.3.4"},
      {"/@babel/core@7.20.0", "@babel/core", "7.20.0"},
      {"/react-dom@17.0.2(react@17.0.2)", "react-dom", "17.0.2"},
      {"/react-dom@18.2.0_react@18.2.0", "react-dom", "18.2.0"},
      {"react-dom@18.2.0(react@18.2.0)", "react-dom", "18.2.0"},
      {"'@babel/core@7.20.0(supports-color@8.1.1)'", "@babel/core", "7.20.0"},
      {"no-version", "no-version", ""},
      {"'@scope'", "@scope", ""},
  };
  for (const auto& [key, name, version] : cases) {
    // The record has a single package, so its first entry is the one under test and the loop does
    // not need to know how the key is stored.
    const ParsedLockfile record = parse_pnpm("packages:\n  " + key + ":\n    resolution: {integrity: sha512-x}\n");
    ASSERT_EQ(record.packages.size(), 1u) << key;
    EXPECT_EQ(record.packages.begin()->second.name, name) << key;
    EXPECT_EQ(record.packages.begin()->second.version, version) << key;
  }
  // Git and tarball sources name their package and version in the entry.
  const ParsedLockfile git = parse_pnpm(
      "packages:\n  github.com/kevva/is-negative/1d7e288222b53a0cab90a331f1865220ec29560c:\n"
      "    resolution: {tarball: https://codeload.github.com/kevva/is-negative/tar.gz/1d7e}\n"
      "    name: is-negative\n    version: 2.1.0\n");
  EXPECT_THAT(names(git), ElementsAre(Pair(::testing::_, "is-negative")));
  EXPECT_EQ(git.packages.begin()->second.version, "2.1.0");
}

// A lockfile of version 5 for one project: the dependency sections at the top level, the
// instances under "/name/version" keys.
constexpr std::string_view kPnpmV5 = R"(lockfileVersion: 5.4

specifiers:
  '@babel/core': ^7.20.0
  debug: ^4.3.4
  react-dom: ^17.0.2

dependencies:
  debug: 4.3.4
  react-dom: 17.0.2_react@17.0.2

devDependencies:
  '@babel/core': 7.20.0

packages:

  /@babel/core/7.20.0:
    resolution: {integrity: sha512-BBB}
    dependencies:
      debug: 4.3.4
    dev: true

  /debug/4.3.4:
    resolution: {integrity: sha512-DDD}
    dependencies:
      ms: 2.1.2
    dev: false

  /ms/2.1.2:
    resolution: {integrity: sha512-MMM}

  /react-dom/17.0.2_react@17.0.2:
    resolution: {integrity: sha512-RRR}
    peerDependencies:
      react: 17.0.2
    dependencies:
      loose-envify: 1.4.0
)";

TEST(PnpmLockfileTest, VersionFiveTopLevelSectionsAndKeys) {
  const ParsedLockfile record = parse_pnpm(kPnpmV5);
  // Without importers the names come from the top-level "dependencies" and "devDependencies". The
  // "specifiers" section lists the same names with their ranges and is not needed for this.
  EXPECT_THAT(record.direct_dependencies, UnorderedElementsAre("debug", "react-dom", "@babel/core"));
  EXPECT_THAT(names(record), ElementsAre(Pair("/@babel/core/7.20.0", "@babel/core"), Pair("/debug/4.3.4", "debug"),
                                         Pair("/ms/2.1.2", "ms"), Pair("/react-dom/17.0.2_react@17.0.2", "react-dom")));
  // ms moves: debug is affected, and so is @babel/core, which depends on debug.
  const ParsedLockfile head =
      parse_pnpm(testing::replace_all(testing::replace_all(std::string(kPnpmV5), "ms/2.1.2", "ms/2.1.3"), "ms: 2.1.2",
                                      "ms: 2.1.3"));
  // The version is replaced both in the key "/ms/2.1.2" and in the range that debug asks for, as a
  // real update would do. The two instances have different keys, yet the difference is given as
  // the one name "ms".
  const NameSet changed = diff_lockfile_packages(head, record);
  EXPECT_THAT(changed, UnorderedElementsAre("ms"));
  // Who depends on whom is taken from both sides, because an edge may exist in just one of them.
  // With the head alone, a dependency that was dropped would no longer lead to the packages that
  // used it.
  DependentsMap dependents = build_dependents(head);
  merge_dependents(dependents, build_dependents(record));
  // The walk goes from ms up to debug and from there to @babel/core. react-dom has no path to ms
  // and is left out although it is a direct dependency as well.
  EXPECT_THAT(resolve_affected_direct(changed, dependents, record.direct_dependencies),
              UnorderedElementsAre("debug", "@babel/core"));
}

// Version 9 keeps the dependencies of each instance under "snapshots".
constexpr std::string_view kPnpmV9 = R"(lockfileVersion: '9.0'

settings:
  autoInstallPeers: true

importers:
  .: {}
  packages/app-a:
    dependencies:
      debug:
        specifier: 4.3.4
        version: 4.3.4
      react-dom:
        specifier: 18.2.0
        version: 18.2.0(react@18.2.0)

packages:
  debug@4.3.4:
    resolution: {integrity: sha512-DDD}
    engines: {node: '>=6.0'}
    peerDependencies:
      supports-color: '*'
    peerDependenciesMeta:
      supports-color:
        optional: true
  ms@2.1.2:
    resolution: {integrity: sha512-MMM}
  react-dom@18.2.0:
    resolution: {integrity: sha512-RRR}
  react@18.2.0:
    resolution: {integrity: sha512-EEE}

snapshots:
  debug@4.3.4:
    dependencies:
      ms: 2.1.2
  ms@2.1.2: {}
  react-dom@18.2.0(react@18.2.0):
    dependencies:
      react: 18.2.0
  react@18.2.0: {}
)";

TEST(PnpmLockfileTest, VersionNineSnapshotsGiveTheDependencyEdges) {
  const ParsedLockfile record = parse_pnpm(kPnpmV9);
  EXPECT_THAT(record.direct_dependencies, UnorderedElementsAre("debug", "react-dom"));
  EXPECT_THAT(summary(record), ElementsAre(Pair("debug@4.3.4", "4.3.4|sha512-DDD|ms=2.1.2,"),
                                           Pair("ms@2.1.2", "2.1.2|sha512-MMM|"),
                                           Pair("react-dom@18.2.0", "18.2.0|sha512-RRR|"),
                                           Pair("react-dom@18.2.0(react@18.2.0)", "18.2.0|-|react=18.2.0,"),
                                           Pair("react@18.2.0", "18.2.0|sha512-EEE|")));
  // A new ms reaches the direct dependency that requires it.
  const ParsedLockfile head = parse_pnpm(testing::replace_all(std::string(kPnpmV9), "2.1.2", "2.1.3"));
  // The replacement changes the ms keys in both sections and also the version debug asks for.
  // Still, ms alone counts as changed: debug keeps its own version and integrity, and is found in
  // the next step through its dependents.
  const NameSet changed = diff_lockfile_packages(head, record);
  EXPECT_THAT(changed, UnorderedElementsAre("ms"));
  DependentsMap dependents = build_dependents(head);
  merge_dependents(dependents, build_dependents(record));
  EXPECT_THAT(resolve_affected_direct(changed, dependents, record.direct_dependencies), UnorderedElementsAre("debug"));
}

TEST(PnpmLockfileTest, DocumentsAreMergedInOrder) {
  const ParsedLockfile record = parse_pnpm(
      "importers:\n  .:\n    dependencies:\n      a: {version: 1.0.0}\npackages:\n  a@1.0.0:\n    resolution: {integrity: sha1-X}\n"
      "---\n"
      "importers: ~\npackages:\n  a@1.0.0:\n    dependencies: {b: 2.0.0}\n  b@2.0.0: {}\n");
  // The second document sets importers to null, and that must not wipe out the dependency named in
  // the first.
  EXPECT_THAT(record.direct_dependencies, UnorderedElementsAre("a"));
  EXPECT_THAT(summary(record), ElementsAre(Pair("a@1.0.0", "1.0.0|sha1-X|b=2.0.0,"), Pair("b@2.0.0", "2.0.0|-|")));
}

TEST(PnpmLockfileTest, ManyDocumentsAndRepeatedKeysAllCount) {
  std::string documents;
  std::string repeated = "packages:\n";
  // Each round adds a dependency with a name of its own to the same package, once as a new
  // document and once as a repeated key inside one mapping. If any merge replaced the earlier
  // entry instead of joining it, the counts below would fall short of 2000.
  for (int i = 0; i < 2000; ++i) {
    documents += "---\npackages:\n  a@1.0.0:\n    dependencies:\n      d" + std::to_string(i) + ": '1'\n";
    repeated += "  b@1.0.0:\n    dependencies:\n      d" + std::to_string(i) + ": '1'\n";
  }
  EXPECT_EQ(parse_pnpm(documents).packages.at("a@1.0.0").dependency_ranges.size(), 2000u);
  EXPECT_EQ(parse_pnpm(repeated).packages.at("b@1.0.0").dependency_ranges.size(), 2000u);
}

TEST(PnpmLockfileTest, Errors) {
  // Text without any document is an error for pnpm, and a lone comment counts as such. The yarn
  // reader further down accepts a comment and gives an empty record.
  for (const std::string_view empty : {"", "# only a comment\n"}) {
    const Result<ParsedLockfile> record = parse_pnpm_lockfile(empty);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().display(), "Parse error: pnpm lockfile: empty input");
  }
  const Result<ParsedLockfile> bad = parse_pnpm_lockfile("packages:\n  a: [1\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Parse);
  EXPECT_THAT(bad.error().display(), ::testing::StartsWith("Parse error: pnpm lockfile: "));
  // Lockfiles nest a few levels; deeper text is refused before the scanner slows down.
  const Result<ParsedLockfile> deep = parse_pnpm_lockfile("packages: " + std::string(100000, '['));
  ASSERT_FALSE(deep.has_value());
  // The outer mapping is level 1, so the 63rd bracket reaches level 64 and the 64th is one too
  // many. "packages: " takes ten columns, which puts that bracket at column 74. The remaining
  // brackets play no part in the message.
  EXPECT_EQ(deep.error().display(), "Parse error: pnpm lockfile: nesting deeper than 64 levels at line 1 column 74");
  // 62 brackets and the outer mapping make 63 levels, which is within the limit.
  EXPECT_TRUE(parse_pnpm_lockfile("packages: " + std::string(62, '[') + std::string(62, ']') + "\n").has_value());
  // A document that is not a mapping reads as an empty record.
  EXPECT_TRUE(parse_pnpm("- a\n- b\n").packages.empty());
}

// The last two entries have no usable package name: in "@npm:odd" the only "@" is the first
// character, and "no-at-sign" has none. The test below expects both to be left out without an
// error.
constexpr std::string_view kYarnBerry = R"(# This file is generated by running "yarn install" inside your project.
# Manual changes might be lost - proceed with caution!

__metadata:
  version: 8
  cacheKey: 10c0

"@scope/pkg@npm:^1.0.0, @scope/pkg@npm:^1.1.0":
  version: 1.2.0
  resolution: "@scope/pkg@npm:1.2.0"
  dependencies:
    lodash: "npm:^4.17.21"
    left-pad: "patch:left-pad@npm%3A1.3.0#./fix.patch"
  peerDependencies:
    react: "*"
  checksum: 10c0/abcdef
  languageName: node
  linkType: hard

"lodash@npm:^4.17.21":
  version: 4.17.21
  resolution: "lodash@npm:4.17.21"
  checksum: 10c0/123456
  languageName: node
  linkType: hard

"left-pad@patch:left-pad@npm%3A1.3.0#./fix.patch::version=1.3.0&hash=abc":
  version: 1.3.0
  resolution: "left-pad@patch:left-pad@npm%3A1.3.0#./fix.patch::version=1.3.0&hash=abc"
  languageName: node
  linkType: hard

"root@workspace:.":
  version: 0.0.0-use.local
  resolution: "root@workspace:."
  languageName: unknown
  linkType: soft

"@npm:odd":
  version: 1.0.0

no-at-sign:
  version: 1.0.0
)";

// An entry is keyed by its resolution (the instance), whatever descriptors its key lists.
TEST(YarnBerryLockfileTest, ReadsEntriesUnderTheirResolutions) {
  ParsedLockfile record;
  ASSERT_TRUE(read_yarn_berry_entries(kYarnBerry, record).has_value());
  // The cache key is taken from "__metadata", which is not listed as a package itself.
  EXPECT_EQ(record.cache_key, "10c0");
  // The "npm:" in front of a range is removed, so "npm:^4.17.21" becomes "^4.17.21", while a
  // "patch:" range stays whole. Unlike in the pnpm records, the peer react is among the
  // dependencies here.
  EXPECT_THAT(summary(record),
              ElementsAre(Pair("@scope/pkg@npm:1.2.0",
                               "1.2.0|10c0/abcdef|left-pad=patch:left-pad@npm%3A1.3.0#./fix.patch,lodash=^4.17.21,react=*,"),
                          Pair("left-pad@patch:left-pad@npm%3A1.3.0#./fix.patch::version=1.3.0&hash=abc", "1.3.0|-|"),
                          Pair("lodash@npm:4.17.21", "4.17.21|10c0/123456|"),
                          Pair("root@workspace:.", "0.0.0-use.local|-|")));
  EXPECT_THAT(names(record), ElementsAre(Pair("@scope/pkg@npm:1.2.0", "@scope/pkg"), Pair(::testing::_, "left-pad"),
                                         Pair("lodash@npm:4.17.21", "lodash"), Pair("root@workspace:.", "root")));
  // The key has several "@" signs, and the name ends at the first one. Cutting at a later one
  // would make the patch source part of the name.
  EXPECT_EQ(package_name_from_key("left-pad@patch:left-pad@npm%3A1.3.0#./fix.patch::version=1.3.0&hash=abc"), "left-pad");

  // One more descriptor for the same instance changes nothing.
  ParsedLockfile more;
  // The lodash entry now lists two descriptors, but its resolution is still "lodash@npm:4.17.21".
  // If entries were keyed by their descriptors, this would look like a removed and an added
  // package.
  ASSERT_TRUE(read_yarn_berry_entries(testing::replace_all(std::string(kYarnBerry), "\"lodash@npm:^4.17.21\":",
                                                           "\"lodash@npm:^4.17.0, lodash@npm:^4.17.21\":"),
                                      more));
  EXPECT_THAT(diff_lockfile_packages(more, record), ::testing::IsEmpty());
}

TEST(YarnBerryLockfileTest, ScalarsOfOtherTypesAndErrors) {
  ParsedLockfile record;
  // Values that are not strings are turned into text after YAML has typed them: the number 8
  // becomes "8", and the unquoted 1.10 is a float that loses its last zero. A checksum of "~"
  // gives the text "null", which differs from the "-" of a missing one.
  ASSERT_TRUE(read_yarn_berry_entries("__metadata:\n  cacheKey: 8\na@npm:1:\n  version: 1.10\n  checksum: ~\n", record));
  EXPECT_EQ(record.cache_key, "8");
  EXPECT_THAT(summary(record), ElementsAre(Pair("a@npm:1", "1.1|null|")));  // no resolution: the key

  ParsedLockfile bad;
  const Result<void> failed = read_yarn_berry_entries("__metadata:\n  cacheKey: [\n", bad);
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().display(), ::testing::StartsWith("Parse error: yarn berry lockfile: "));
  ParsedLockfile empty;
  // The marker word occurs inside a comment, so there is no document to read. The call succeeds
  // and leaves the record without packages.
  EXPECT_TRUE(read_yarn_berry_entries("# __metadata: only in a comment\n", empty).has_value());
  EXPECT_TRUE(empty.packages.empty());
}

}  // namespace
}  // namespace talvek::lockfile

// Which packages changed between two lockfile records, and which direct dependencies they reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lockfile/changes.hpp"
#include "lockfile/parsed.hpp"
#include "lockfile_records.hpp"
#include "support/log.hpp"
#include "temp_repo.hpp"

namespace talvek::lockfile {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// A short way to write one package of a lockfile, so that the tables below can build records
// without any lockfile text. Trailing members can be left out of a row.
struct Entry {
  // Takes any of the key forms that lockfiles use, such as a bare name, name@version or a
  // node_modules path. The package's name is worked out from it.
  std::string key;
  std::string version;
  // No value means that the entry has no checksum at all, a case the comparison treats differently
  // from a checksum that differs.
  std::optional<std::string> integrity;
  // Names of the packages this one depends on, without versions.
  std::vector<std::string> dependencies;
};

// Builds a record directly, bypassing the format parsers. The cache key belongs to the whole
// record and not to one entry.
ParsedLockfile record_of(const std::vector<Entry>& entries, std::optional<std::string> cache_key = std::nullopt) {
  ParsedLockfile record;
  record.cache_key = std::move(cache_key);
  for (const Entry& entry : entries) {
    // Versions, integrities and dependency names go through record.store, so the package does not
    // depend on the caller's entries staying alive.
    LockfilePackage package{.version = record.store(entry.version)};
    if (entry.integrity) package.integrity = record.store(*entry.integrity);
    // The range is a placeholder; the tests that use these records follow dependencies by name.
    for (const std::string& dependency : entry.dependencies) package.dependency_ranges.emplace_back(record.store(dependency), "*");
    // Runs after the last range is added and before the package is moved into the record, since
    // the local is not to be used after that move.
    finish_ranges(package);
    record.insert(entry.key, std::move(package));
  }
  return record;
}

TEST(PackageNameFromKeyTest, Examples) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"node_modules/a/node_modules/@s/b", "@s/b"},
      {"/@s/b@1.2.0", "@s/b"},
      {"b@1.2.0(c@2.0.0)", "b"},
      {R"("@s/b@^1.0.0", "@s/b@^1.1.0")", "@s/b"},
      {"lodash", "lodash"},
      {"packages/app", "packages/app"},
      {"@scope/pkg@npm:1.0.0", "@scope/pkg"},
      {"pkg@patch:pkg@npm%3A1.0.0#./patch", "pkg"},
  };
  for (const auto& [key, name] : cases) EXPECT_EQ(package_name_from_key(key), name) << key;
}

// A package counts as changed when its version differs, when its entry is on one side only, or
// when two comparable integrities differ. Integrities of different algorithms, or one that is
// missing, prove nothing and are ignored.
TEST(DiffLockfilePackagesTest, VersionsIntegritiesAndEntries) {
  struct Case {
    const char* why;
    // Head comes before base in each row, the same order as the arguments of
    // diff_lockfile_packages.
    std::vector<Entry> head;
    std::vector<Entry> base;
    // An empty pair of braces in a row means no cache key, as the default does.
    std::optional<std::string> head_cache = std::nullopt;
    std::optional<std::string> base_cache = std::nullopt;
    std::vector<std::string> changed;
  };
  const Case cases[] = {
      {"same", {{"a@1", "1", "sha512-x"}}, {{"a@1", "1", "sha512-x"}}, {}, {}, {}},
      {"version moved", {{"a", "2"}}, {{"a", "1"}}, {}, {}, {"a"}},
      {"same version, other integrity", {{"a", "1", "sha512-y"}}, {{"a", "1", "sha512-x"}}, {}, {}, {"a"}},
      {"sha1 against sha512 is not comparable", {{"a", "1", "sha512-y"}}, {{"a", "1", "sha1-x"}}, {}, {}, {}},
      {"an integrity of no known algorithm against one", {{"a", "1", "md5-y"}}, {{"a", "1", "sha1-x"}}, {}, {}, {}},
      {"one side without integrity", {{"a", "1", "sha512-y"}}, {{"a", "1"}}, {}, {}, {}},
      {"other cache keys ignore integrities", {{"a", "1", "10c0/y"}}, {{"a", "1", "10c0/x"}}, "10c0", "8", {}},
      {"equal cache keys compare checksums as they are", {{"a", "1", "10c0/y"}}, {{"a", "1", "10c0/x"}}, "8", "8", {"a"}},
      {"an upgrade under keys with versions names the package once",
       {{"/a@2.0.0", "2.0.0"}, {"/b@1.0.0", "1.0.0"}},
       {{"/a@1.0.0", "1.0.0"}, {"/b@1.0.0", "1.0.0"}},
       {}, {}, {"a"}},
      {"added and removed instances", {{"node_modules/x", "1"}, {"node_modules/new", "1"}},
       {{"node_modules/x", "1"}, {"node_modules/old", "1"}}, {}, {}, {"new", "old"}},
      {"an empty base makes every head package new", {{"a@1", "1"}, {"b@1", "1"}}, {}, {}, {}, {"a", "b"}},
      {"an empty head makes every base package changed", {}, {{"a@1", "1"}}, {}, {}, {"a"}},
  };
  for (const Case& c : cases) {
    // Both records are temporaries that are gone by the next line, so the comparison there relies
    // on the set not pointing into them.
    const NameSet changed = diff_lockfile_packages(record_of(c.head, c.head_cache), record_of(c.base, c.base_cache));
    EXPECT_EQ(changed, NameSet(c.changed.begin(), c.changed.end())) << c.why;
  }
}

// Changes travel from a package to whatever depends on it, and the direct dependencies met on the
// way form the answer.
TEST(ResolveAffectedDirectTest, WalksUpToTheDirectDependencies) {
  // web (direct) → router → path; cli (direct) → path; c1 ↔ c2 form a cycle below lib (direct);
  // ui (direct) → react (direct).
  const ParsedLockfile record = record_of({{"web", "1", {}, {"router"}},
                                           {"router", "1", {}, {"path"}},
                                           {"cli", "1", {}, {"path"}},
                                           {"lib", "1", {}, {"c1"}},
                                           {"c1", "1", {}, {"c2"}},
                                           {"c2", "1", {}, {"c1"}},
                                           {"ui", "1", {}, {"react"}}});
  // Turns the edges around: router and cli each list path, so path maps to both of them.
  const DependentsMap dependents = build_dependents(record);
  EXPECT_THAT(dependents.at("path"), UnorderedElementsAre("router", "cli"));
  // Router, path, c1 and c2 are left out, so they can be passed through but not returned.
  const NameSet direct = {"web", "cli", "lib", "react", "ui"};
  // From path the walk reaches router and cli, then web from router; router is not direct and
  // drops out. From c2 it reaches c1, then lib and c2 again, and has to stop at the name it has
  // already seen or the cycle would never end.
  const std::pair<NameSet, NameSet> cases[] = {
      {{"path"}, {"web", "cli"}},
      {{"c2"}, {"lib"}},
      // A changed direct dependency is in the answer, and so are the direct dependencies above it.
      {{"react"}, {"react", "ui"}},
      {{"react", "path"}, {"react", "ui", "web", "cli"}},
      {{"unrelated"}, {}},
  };
  for (const auto& [changed, affected] : cases) {
    EXPECT_EQ(resolve_affected_direct(changed, dependents, direct), affected) << ::testing::PrintToString(changed);
  }
  // With no edges the walk ends where it began, and path itself is not direct.
  EXPECT_THAT(resolve_affected_direct({"path"}, {}, direct), IsEmpty());
  // The underlying walk also returns its starting point and the packages in between, before any
  // narrowing to direct dependencies.
  EXPECT_THAT(reach_dependents({"path"}, dependents), UnorderedElementsAre("path", "router", "web", "cli"));
}

// An import specifier is cut to its first segment, or its first two under a scope, and then has to
// be a known name. Whole segments are compared, so lodash-es is not taken for lodash. Relative and
// absolute paths and a scope alone name no package.
TEST(PackageNameFromSpecifierTest, Examples) {
  const NameSet names = {"lodash", "@scope/pkg"};
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"lodash", "lodash"},       {"lodash/fp", "lodash"},         {"./lodash", std::nullopt},
      {"/lodash", std::nullopt},  {"@scope/pkg", "@scope/pkg"},    {"@scope/pkg/sub/path", "@scope/pkg"},
      {"@scope", std::nullopt},   {"lodash-es", std::nullopt},     {"@scope/other", std::nullopt},
  };
  for (const auto& [specifier, name] : cases) EXPECT_EQ(package_name_from_specifier(specifier, names), name) << specifier;
  // The same specifier that matched above gives nothing once the set of known names is empty.
  EXPECT_EQ(package_name_from_specifier("lodash", {}), std::nullopt);
}

// Shared by the two tests that follow. In it debug is a direct dependency and ms, at 2.1.2, is
// reached through debug.
const std::string kBaseLock = testing::small_pnpm_lockfile(".");

// The workspace is a folder inside the repository, so the lockfile lies at ws/pnpm-lock.yaml for
// git but directly under the root that is analysed. Mixing up the two would make the base lockfile
// look missing.
TEST(AnalyzeLockfileTest, ComparesTheWorkingTreeWithTheBaseOfAWorkspaceInASubdirectory) {
  testing::TempRepo repo;
  repo.write({{"ws/pnpm-lock.yaml", kBaseLock}, {"ws/package.json", "{}"}});
  repo.commit({"ws"});
  // rev-parse prints the hash and a line break; the first 40 characters are the SHA-1 hash alone.
  const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
  const std::string root = repo.path("ws");
  // Set up before the analyses so that their debug messages can be read back below.
  log::CapturingSink sink;

  // No head revision is given, so the files on disk are compared with the base. Nothing has been
  // edited since the commit.
  const Result<LockfileAnalysis> unchanged = analyze_lockfile(root, base, std::nullopt, LockfileKind::Pnpm);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().display();
  EXPECT_THAT(unchanged->packages, IsEmpty());

  // Replaces the version wherever it occurs, so that the entry for ms and the reference to it stay
  // in step. The edit is not committed.
  repo.write({{"ws/pnpm-lock.yaml", testing::replace_all(kBaseLock, "2.1.2", "2.1.3")}});
  const Result<LockfileAnalysis> affected = analyze_lockfile(root, base, std::nullopt, LockfileKind::Pnpm);
  ASSERT_TRUE(affected.has_value()) << affected.error().display();
  EXPECT_THAT(affected->packages, UnorderedElementsAre("debug"));
  // The log tells the two stages apart: ms is what changed, and debug is the direct dependency
  // through which it is used.
  EXPECT_THAT(sink.texts(log::Level::Debug, kLockfileLogTarget),
              ::testing::Contains(R"(Changed packages in lockfile: {"ms"})"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kLockfileLogTarget),
              ::testing::Contains(R"(Affected direct dependencies: {"debug"})"));
}

TEST(AnalyzeLockfileTest, MissingBaseLockfileAndBadText) {
  testing::TempRepo repo;
  repo.write({{"package.json", "{}"}});
  // Commits the manifest by itself. The lockfile is written after the base is recorded, so it does
  // not exist at that revision.
  repo.commit({"package.json"});
  const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
  repo.write({{"pnpm-lock.yaml", kBaseLock}});
  log::CapturingSink sink;
  const Result<LockfileAnalysis> all_new = analyze_lockfile(repo.root(), base, std::nullopt, LockfileKind::Pnpm);
  ASSERT_TRUE(all_new.has_value()) << all_new.error().display();
  // A missing base is not an error. Both packages are new, but ms is not a direct dependency and
  // so stays out of the answer.
  EXPECT_THAT(all_new->packages, UnorderedElementsAre("debug"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kLockfileLogTarget),
              ::testing::Contains("Base lockfile does not exist at merge-base, treating all packages as new"));

  // The YAML list is never closed. A lockfile that cannot be read must give an error, not an empty
  // answer that would look like no change.
  repo.write({{"pnpm-lock.yaml", "importers: [\n"}});
  const Result<LockfileAnalysis> bad = analyze_lockfile(repo.root(), base, std::nullopt, LockfileKind::Pnpm);
  ASSERT_FALSE(bad.has_value());
  // Only the start is compared, because the rest of the message depends on what the YAML parser
  // says.
  EXPECT_THAT(bad.error().display(), ::testing::StartsWith("Parse error: pnpm lockfile: "));
}

// One lockfile at the base and another in the working tree, per format: what each change reaches.
TEST(AnalyzeLockfileTest, ChangesOfEachFormatReachTheirDirectDependencies) {
  // Head texts are made from the base text by replacement, so a row shows exactly what moved.
  struct Case {
    const char* why;
    LockfileKind kind;
    std::string base;
    std::string head;
    std::vector<std::string> affected;
    std::string manifest = "{}";  // the root package.json (yarn reads its direct dependencies)
  };
  const std::string pnpm5 =
      "lockfileVersion: 5.4\nimporters:\n  .:\n    dependencies:\n      debug: 4.3.4\n      react-dom: 17.0.2_react@17.0.2\n"
      "packages:\n  /debug/4.3.4:\n    resolution: {integrity: sha512-D}\n    dependencies:\n      ms: 2.1.2\n"
      "  /ms/2.1.2:\n    resolution: {integrity: sha512-M}\n"
      "  /react-dom/17.0.2_react@17.0.2:\n    resolution: {integrity: sha512-R}\n";
  // Holds two instances of ms: 2.1.2 nested below debug and 2.0.0 at the top, the latter a direct
  // dependency.
  const std::string bun =
      R"({"lockfileVersion": 1, "workspaces": {"": {"dependencies": {"debug": "^4", "ms": "^2.0.0"}}},
          "packages": {"debug": ["debug@4.3.4", "", {"dependencies": {"ms": "^2.1.1"}}, "sha512-D"],
                       "debug/ms": ["ms@2.1.2", "", {}, "sha512-M2"],
                       "ms": ["ms@2.0.0", "", {}, "sha512-M0"]}})";
  // a requires b ^2 (nested below a) while the top-level b is 1.x.
  const std::string npm1 = R"({"lockfileVersion": 1, "dependencies": {
      "a": {"version": "1.0.0", "requires": {"b": "^2.0.0"}, "dependencies": {"b": {"version": "2.0.0"}}},
      "b": {"version": "1.0.0"}, "c": {"version": "1.0.0"}}})";
  // The header line of an entry lists the descriptors that resolve to it, so it can change while
  // the installed version stays the same.
  const std::string yarn_classic =
      "foo@^1.0.0:\n  version \"1.2.0\"\n  resolved \"https://r/foo-1.2.0.tgz#f\"\n  integrity sha512-F\n"
      "  dependencies:\n    ms \"^2.1.0\"\n\n"
      "ms@^2.1.0:\n  version \"2.1.2\"\n  resolved \"https://r/ms-2.1.2.tgz#m\"\n  integrity sha512-M\n";
  // A yarn lockfile does not say which dependencies are direct, so the manifest does. Here bar has
  // no lockfile entry, which must not cause a warning.
  const std::string yarn_manifest = R"({"dependencies": {"foo": "^1.0.0"}, "devDependencies": {"bar": "^1.1.0"}})";
  // a and b are direct; b depends on a.
  const std::string pnpm9 =
      "lockfileVersion: '9.0'\nimporters:\n  .:\n    dependencies:\n      a: {specifier: 1.0.0, version: 1.0.0}\n"
      "      b: {specifier: 1.0.0, version: 1.0.0}\npackages:\n  a@1.0.0:\n    resolution: {integrity: sha512-A}\n"
      "  b@1.0.0:\n    resolution: {integrity: sha512-B}\nsnapshots:\n  a@1.0.0: {}\n  b@1.0.0:\n    dependencies:\n"
      "      a: 1.0.0\n";
  // A workspace member app-a depends on debug; another member depends on app-a.
  const std::string berry =
      "__metadata:\n  version: 8\n  cacheKey: 10c0\n\n"
      "\"app-a@workspace:packages/app-a\":\n  version: 0.0.0-use.local\n  resolution: \"app-a@workspace:packages/app-a\"\n"
      "  dependencies:\n    debug: \"npm:4.3.4\"\n\n"
      "\"debug@npm:4.3.4\":\n  version: 4.3.4\n  resolution: \"debug@npm:4.3.4\"\n  dependencies:\n    ms: \"npm:2.1.2\"\n"
      "  checksum: 10c0/d\n\n"
      "\"ms@npm:2.1.2\":\n  version: 2.1.2\n  resolution: \"ms@npm:2.1.2\"\n  checksum: 10c0/m\n";
  // The root depends on both app-a and debug, which makes app-a a direct dependency that also lies
  // above debug.
  const std::string berry_manifest = R"({"dependencies": {"app-a": "workspace:*", "debug": "4.3.4"}})";
  // Changes are tracked by name and not by instance, which can widen an answer. When the nested ms
  // of bun moves, the direct ms is reported too, and when the top-level b of npm 1 moves, a is
  // reported although its own b stays. In the workspace row ms leads to debug and the walk ends
  // there, so app-a is missing from the answer. The joined yarn descriptor leaves the version
  // alone and affects nothing.
  const std::vector<Case> cases = {
      {"pnpm 5: a transitive version under /name/version keys", LockfileKind::Pnpm, pnpm5,
       testing::replace_all(testing::replace_all(pnpm5, "/ms/2.1.2", "/ms/2.1.3"), "ms: 2.1.2", "ms: 2.1.3"), {"debug"}},
      {"pnpm 5: a direct dependency with a peer suffix", LockfileKind::Pnpm, pnpm5,
       testing::replace_all(pnpm5, "17.0.2_react", "17.0.3_react"), {"react-dom"}},
      {"bun: the instance nested below debug", LockfileKind::Bun, bun, testing::replace_all(bun, "ms@2.1.2", "ms@2.1.3"),
       {"debug", "ms"}},
      {"npm 1: the top-level b moves while the b nested below a stays", LockfileKind::Npm, npm1,
       testing::replace_all(npm1, R"("b": {"version": "1.0.0"})", R"("b": {"version": "1.0.1"})"), {"a", "b"}},
      {"npm 1: the nested b moves", LockfileKind::Npm, npm1, testing::replace_all(npm1, "2.0.0\"}", "2.0.1\"}"),
       {"a", "b"}},
      {"yarn classic: a descriptor joins an entry at the same version", LockfileKind::Yarn, yarn_classic,
       testing::replace_all(yarn_classic, "foo@^1.0.0:", "foo@^1.0.0, foo@^1.1.0:"), {}, yarn_manifest},
      {"yarn classic: the entry moves to another version", LockfileKind::Yarn, yarn_classic,
       testing::replace_all(yarn_classic, "1.2.0", "1.3.0"), {"foo"}, yarn_manifest},
      {"yarn: the walk does not go through a workspace's own entry to its importers", LockfileKind::Yarn, berry,
       testing::replace_all(testing::replace_all(berry, "2.1.2", "2.1.3"), "10c0/m", "10c0/m3"), {"debug"},
       berry_manifest},
      {"a changed direct dependency reaches the direct dependencies above it", LockfileKind::Pnpm, pnpm9,
       testing::replace_all(pnpm9, "sha512-A", "sha512-A2"), {"a", "b"}},
  };
  for (const Case& c : cases) {
    // A new repository for each row keeps the files and commits of one format away from the next.
    testing::TempRepo repo;
    const std::string file(lockfile_file_name(c.kind));
    repo.write({{file, c.base}, {"package.json", c.manifest}});
    repo.commit({"."});
    const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
    // Only the lockfile is rewritten, so the manifest is the same at the base and in the working
    // tree.
    repo.write({{file, c.head}});
    const Result<LockfileAnalysis> analysis = analyze_lockfile(repo.root(), base, std::nullopt, c.kind);
    ASSERT_TRUE(analysis.has_value()) << c.why << ": " << analysis.error().display();
    EXPECT_EQ(analysis->packages, NameSet(c.affected.begin(), c.affected.end())) << c.why;
    // A warning would mean that a manifest was skipped and that the answer might be wider than the
    // row intends.
    EXPECT_THAT(analysis->warnings, IsEmpty()) << c.why;
  }
}

// With a head revision, the lockfile and the yarn manifests are read at it, not in the working tree.
TEST(AnalyzeLockfileTest, AHeadRevisionIsReadThroughGit) {
  testing::TempRepo repo;
  // The entries have no integrity, so versions alone decide what changed.
  const std::string base_lock = "ms@^2.1.0:\n  version \"2.1.2\"\n\ndebug@^4:\n  version \"4.3.4\"\n  dependencies:\n    ms \"^2.1.0\"\n";
  const std::string manifest = R"({"workspaces": ["packages/*"]})";
  // The root manifest declares no dependencies, so debug is direct only through this member. An
  // analysis that failed to read the member would lose that fact.
  const std::string member = R"({"dependencies": {"debug": "^4"}})";
  repo.write({{"yarn.lock", base_lock}, {"package.json", manifest}, {"packages/a/package.json", member}});
  repo.commit({"."});
  // Taken before the second commit, which moves ms to 2.1.3 and becomes HEAD.
  const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
  repo.write({{"yarn.lock", testing::replace_all(base_lock, "2.1.2", "2.1.3")}});
  repo.commit({"."});
  // The working tree: the lockfile back as it was, the member's manifest broken.
  repo.write({{"yarn.lock", base_lock}, {"packages/a/package.json", "{ broken"}});

  // At HEAD ms differs from the base and the member's manifest is intact, so the change leads to
  // debug. The working tree would give a different answer on both counts.
  const Result<LockfileAnalysis> at_head = analyze_lockfile(repo.root(), base, "HEAD", LockfileKind::Yarn);
  ASSERT_TRUE(at_head.has_value()) << at_head.error().display();
  EXPECT_THAT(at_head->packages, UnorderedElementsAre("debug"));
  // The broken manifest on disk would have caused a warning if it had been read.
  EXPECT_THAT(at_head->warnings, IsEmpty());

  // The lockfile on disk equals the base again. With nothing changed there is nothing to reach, so
  // the broken manifest does not widen the answer.
  const Result<LockfileAnalysis> working_tree = analyze_lockfile(repo.root(), base, std::nullopt, LockfileKind::Yarn);
  ASSERT_TRUE(working_tree.has_value()) << working_tree.error().display();
  EXPECT_THAT(working_tree->packages, IsEmpty());

  // A lockfile removed at the head: every package of the base counts as changed.
  repo.git({"rm", "-q", "-f", "yarn.lock"});
  // The forced removal above is needed because the yarn.lock on disk differs from the committed
  // one, which git rm refuses by default. The broken manifest was never staged, so this commit
  // still has the good one.
  repo.git({"commit", "-q", "-m", "no lockfile"});
  const Result<LockfileAnalysis> removed = analyze_lockfile(repo.root(), base, "HEAD", LockfileKind::Yarn);
  ASSERT_TRUE(removed.has_value()) << removed.error().display();
  // Both ms and debug count as changed, and the member's manifest at HEAD still narrows the answer
  // to debug.
  EXPECT_THAT(removed->packages, UnorderedElementsAre("debug"));

}

// A manifest that cannot be read hides its direct dependencies: every package that the change
// reaches counts as one, and the warning names the manifest.
TEST(AnalyzeLockfileTest, ASkippedManifestWidensTheAnswerAndSaysSo) {
  testing::TempRepo repo;
  const std::string lock = "ms@^2.1.0:\n  version \"2.1.2\"\n\ndebug@^4:\n  version \"4.3.4\"\n  dependencies:\n    ms \"^2.1.0\"\n";
  // The member is valid at the base and declares nothing, so what the test shows comes from the
  // manifest breaking later.
  repo.write({{"yarn.lock", lock}, {"package.json", R"({"workspaces": ["packages/*"]})"}, {"packages/a/package.json", "{}"}});
  repo.commit({"."});
  const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
  // Both edits matter: without the lockfile change no package would be reached, and without the
  // broken manifest there would be no direct dependency to report.
  repo.write({{"yarn.lock", testing::replace_all(lock, "2.1.2", "2.1.3")}, {"packages/a/package.json", "{ broken"}});

  const Result<LockfileAnalysis> analysis = analyze_lockfile(repo.root(), base, std::nullopt, LockfileKind::Yarn);
  ASSERT_TRUE(analysis.has_value()) << analysis.error().display();
  // The walk from ms reaches ms and debug, and neither is filtered out. Reporting too much is
  // preferred to silently missing a package that the unread manifest might declare.
  EXPECT_THAT(analysis->packages, UnorderedElementsAre("ms", "debug"));
  // Exactly one warning is expected. It gives the path from the repository root, where the file
  // was read, the reason, and the effect on the answer.
  EXPECT_THAT(analysis->warnings,
              ::testing::ElementsAre("Skipped packages/a/package.json in the working tree (not a JSON object): the "
                                     "dependencies it declares are unknown, so every package that a lockfile change "
                                     "reaches counts as a direct dependency"));
}

}  // namespace
}  // namespace talvek::lockfile

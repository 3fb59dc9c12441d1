// Which packages changed between two lockfile records, and which direct dependencies they reach.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lockfile/changes.hpp"
#include "lockfile/parsed.hpp"
#include "lockfile_records.hpp"
#include "support/log.hpp"
#include "temp_repo.hpp"

namespace talvek::lockfile {
namespace {

using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

struct Entry {
  std::string key;
  std::string version;
  std::optional<std::string> integrity;
  std::vector<std::string> dependencies;
};

ParsedLockfile record_of(const std::vector<Entry>& entries, std::optional<std::string> cache_key = std::nullopt) {
  ParsedLockfile record;
  record.cache_key = std::move(cache_key);
  for (const Entry& entry : entries) {
    LockfilePackage package{.version = record.store(entry.version)};
    if (entry.integrity) package.integrity = record.store(*entry.integrity);
    for (const std::string& dependency : entry.dependencies) package.dependency_ranges.emplace_back(record.store(dependency), "*");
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

TEST(DiffLockfilePackagesTest, VersionsIntegritiesAndEntries) {
  struct Case {
    const char* why;
    std::vector<Entry> head;
    std::vector<Entry> base;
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
    const NameSet changed = diff_lockfile_packages(record_of(c.head, c.head_cache), record_of(c.base, c.base_cache));
    EXPECT_EQ(changed, NameSet(c.changed.begin(), c.changed.end())) << c.why;
  }
}

TEST(ResolveAffectedDirectTest, WalksUpToTheDirectDependencies) {
  // app → web (direct) → router → path; cli (direct) → path; c1 ↔ c2 form a cycle below lib (direct).
  const ParsedLockfile record = record_of({{"web", "1", {}, {"router", "react"}},
                                           {"router", "1", {}, {"path"}},
                                           {"cli", "1", {}, {"path"}},
                                           {"lib", "1", {}, {"c1"}},
                                           {"c1", "1", {}, {"c2"}},
                                           {"c2", "1", {}, {"c1"}},
                                           {"react", "1", {}, {"web"}}});
  const DependentsMap dependents = build_dependents(record);
  EXPECT_THAT(dependents.at("path"), UnorderedElementsAre("router", "cli"));
  const NameSet direct = {"web", "cli", "lib", "react"};
  EXPECT_THAT(resolve_affected_direct({"path"}, dependents, direct), UnorderedElementsAre("web", "cli"));
  EXPECT_THAT(resolve_affected_direct({"c2"}, dependents, direct), UnorderedElementsAre("lib"));
  // A changed direct dependency is itself the answer: react's dependent web is not added.
  EXPECT_THAT(resolve_affected_direct({"react"}, dependents, direct), UnorderedElementsAre("react"));
  EXPECT_THAT(resolve_affected_direct({"unrelated"}, dependents, direct), IsEmpty());
  EXPECT_THAT(resolve_affected_direct({"path"}, {}, direct), IsEmpty());
}

TEST(PackageNameFromSpecifierTest, Examples) {
  const NameSet names = {"lodash", "@scope/pkg"};
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"lodash", "lodash"},       {"lodash/fp", "lodash"},         {"./lodash", std::nullopt},
      {"/lodash", std::nullopt},  {"@scope/pkg", "@scope/pkg"},    {"@scope/pkg/sub/path", "@scope/pkg"},
      {"@scope", std::nullopt},   {"lodash-es", std::nullopt},     {"@scope/other", std::nullopt},
  };
  for (const auto& [specifier, name] : cases) EXPECT_EQ(package_name_from_specifier(specifier, names), name) << specifier;
  EXPECT_EQ(package_name_from_specifier("lodash", {}), std::nullopt);
}

const std::string kBaseLock = testing::small_pnpm_lockfile(".");

TEST(AnalyzeLockfileTest, ComparesTheWorkingTreeWithTheBaseOfAWorkspaceInASubdirectory) {
  testing::TempRepo repo;
  repo.write({{"ws/pnpm-lock.yaml", kBaseLock}, {"ws/package.json", "{}"}});
  repo.commit({"ws"});
  const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
  const std::string root = repo.path("ws");
  log::CapturingSink sink;

  const Result<NameSet> unchanged = analyze_lockfile(root, base, LockfileKind::Pnpm);
  ASSERT_TRUE(unchanged.has_value()) << unchanged.error().display();
  EXPECT_THAT(*unchanged, IsEmpty());

  repo.write({{"ws/pnpm-lock.yaml", testing::replace_all(kBaseLock, "2.1.2", "2.1.3")}});
  const Result<NameSet> affected = analyze_lockfile(root, base, LockfileKind::Pnpm);
  ASSERT_TRUE(affected.has_value()) << affected.error().display();
  EXPECT_THAT(*affected, UnorderedElementsAre("debug"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kLockfileLogTarget),
              ::testing::Contains(R"(Changed packages in lockfile: {"ms"})"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kLockfileLogTarget),
              ::testing::Contains(R"(Affected direct dependencies: {"debug"})"));
}

TEST(AnalyzeLockfileTest, MissingBaseLockfileAndBadText) {
  testing::TempRepo repo;
  repo.write({{"package.json", "{}"}});
  repo.commit({"package.json"});
  const std::string base = repo.git({"rev-parse", "HEAD"}).out.substr(0, 40);
  repo.write({{"pnpm-lock.yaml", kBaseLock}});
  log::CapturingSink sink;
  const Result<NameSet> all_new = analyze_lockfile(repo.root(), base, LockfileKind::Pnpm);
  ASSERT_TRUE(all_new.has_value()) << all_new.error().display();
  EXPECT_THAT(*all_new, UnorderedElementsAre("debug"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kLockfileLogTarget),
              ::testing::Contains("Base lockfile does not exist at merge-base, treating all packages as new"));

  repo.write({{"pnpm-lock.yaml", "importers: [\n"}});
  const Result<NameSet> bad = analyze_lockfile(repo.root(), base, LockfileKind::Pnpm);
  ASSERT_FALSE(bad.has_value());
  EXPECT_THAT(bad.error().display(), ::testing::StartsWith("Parse error: pnpm lockfile: "));
}

}  // namespace
}  // namespace talvek::lockfile

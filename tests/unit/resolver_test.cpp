/*
 * Checks how a Resolver turns an import specifier into a file, against real directory trees
 * written for the test. The tests share one path: write the tree into a TempDir, build settings
 * whose paths point into it, construct the Resolver, resolve, and let describe() shorten the
 * answer to a workspace-relative string or a marked error. Tables hold most cases, either many
 * rows over one shared tree or one small tree per row. The tree comes first and the Resolver after
 * it; a test that adds files later builds a second Resolver, so an earlier lookup cannot affect
 * the answer.
 */
#include "semantic/resolver.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "semantic/index.hpp"
#include "unit/temp_dir.hpp"

namespace talvek::semantic {
namespace {

using talvek::testing::TempDir;

// The paths in these settings are absolute and lie in dir, so the result fits just the TempDir it
// was made from. source_settings() starts from it and replaces the tsconfig and alias parts.
ResolverSettings workspace_settings(const TempDir& dir) {
  ResolverSettings s;
  // Order decides when several files fit. For "./util" both util.ts and util.js exist and the
  // table expects util.ts; "./types" has only types.d.ts and is found through a later entry.
  // Moving .js to the front would change the first answer.
  s.extensions = {".ts", ".tsx", ".mts", ".cts", ".js", ".jsx", ".mjs", ".cjs", ".d.ts", ".d.mts", ".d.cts"};
  // Maps an extension as written to the ones to try. "./util.js" gives util.ts although util.js is
  // there too, while "./only.js" has no TypeScript twin and is still found because .js closes its
  // own list.
  s.extension_aliases = {{".js", {".ts", ".tsx", ".js"}},
                         {".jsx", {".tsx", ".jsx"}},
                         {".mjs", {".mts", ".mjs"}},
                         {".cjs", {".cts", ".cjs"}}};
  // These names say which conditions apply, not which comes first. The conds package writes
  // require before import, and the table expects r.js although import leads this list. Neither
  // node nor browser is here, so #cond passes over its node target and takes the one for import,
  // src/comp.tsx.
  s.condition_names = {"import", "require", "types", "default"};
  // A field whose file is absent gives way to the next. In mainmissing, main names gone.js, which
  // does not exist, so module is used: "./esm" is a directory and ends at esm/index.js.
  s.main_fields = {"main", "module", "types"};
  s.main_files = {"index"};
  s.tsconfig = dir.path("tsconfig.base.json");
  // The alias tsalias leads to libs/ui, which holds no strings file, while the tsconfig path of
  // that name leads to libs/util/src. So the row for tsalias/strings can tell which of the two was
  // asked first. A key must match a whole segment: uix is not taken for ui.
  s.aliases = {{"org-ui", dir.path("libs/ui/src")}, {"ui", dir.path("libs/ui/src")}, {"tsalias", dir.path("libs/ui")}};
  return s;
}

// One workspace that every case of the table resolves in.
void write_workspace(const TempDir& dir) {
  // The source files are empty because resolution depends on which names exist. Several entries
  // are traps. The baseUrl "ignored" must lose to the "." of the extending file, or the targets
  // would fall under ignored/libs. The directory libs/missing is absent, so @org/util/strings has
  // to go on to its second target. And #escape climbs from apps/web through src/../../../etc to an
  // etc beside apps, outside its package.
  dir.write({
      {"tsconfig.base.json", R"({ // comments are allowed
         "extends": "./tsconfig.paths.json",
         "compilerOptions": { "baseUrl": "." } })"},
      {"tsconfig.paths.json", R"({ "compilerOptions": { "baseUrl": "ignored",
         "paths": { "@org/util": ["libs/util/src/index.ts"], "@org/util/*": ["libs/missing/*", "libs/util/src/*"],
                    "tsalias/*": ["libs/util/src/*"] } } })"},
      {"apps/web/src/main.ts", ""},
      {"apps/web/src/util.ts", ""},
      {"apps/web/src/util.js", ""},
      {"apps/web/src/only.js", ""},
      {"apps/web/src/comp.tsx", ""},
      {"apps/web/src/types.d.ts", ""},
      {"apps/web/src/dir/index.tsx", ""},
      {"apps/web/src/withpkg/package.json", R"({"main": "./lib/entry.js", "types": "nope.d.ts"})"},
      {"apps/web/src/withpkg/lib/entry.ts", ""},
      {"apps/web/src/withpkg/index.ts", ""},
      {"apps/web/src/mainmissing/package.json", R"({"main": "./gone.js", "module": "./esm"})"},
      {"apps/web/src/mainmissing/esm/index.js", ""},
      {"apps/web/package.json", R"({"name": "web", "imports": {
         "#internal": "./src/util.ts", "#lib/*": "./src/dir/*.tsx", "#dep": "plain",
         "#cond": {"node": "./src/nope.ts", "import": "./src/comp.tsx", "default": "./src/util.ts"},
         "#escape": "./src/../../../etc"}})"},
      {"libs/ui/src/index.ts", ""},
      {"libs/ui/src/button.tsx", ""},
      {"libs/ui/src/forms/index.ts", ""},
      {"libs/util/src/index.ts", ""},
      {"libs/util/src/strings.ts", ""},
      {"libs/util/src/baseurl.ts", ""},
      {"node_modules/plain/package.json", R"({"main": "lib/main"})"},
      {"node_modules/plain/lib/main.js", ""},
      {"node_modules/plain/extra/file.js", ""},
      {"node_modules/noentry/index.js", ""},
      {"node_modules/@scope/pkg/package.json", R"({"exports": {
         ".": {"types": "./types/index.d.ts", "import": "./esm/index.mjs", "default": "./cjs/index.cjs"},
         "./feature/*": ["./missing/*.js", "./features/*.js"],
         "./feature/special": "./special.js",
         "./internal/*": null,
         "./deep/*/leaf": {"browser": "./nope.js", "require": "./deep/*/leaf.cjs"},
         "./outside": "../escape.js",
         "./bad-shape": 42 }})"},
      {"node_modules/@scope/pkg/types/index.d.ts", ""},
      {"node_modules/@scope/pkg/esm/index.mjs", ""},
      {"node_modules/@scope/pkg/features/a.js", ""},
      {"node_modules/@scope/pkg/special.js", ""},
      {"node_modules/@scope/pkg/deep/x/y/leaf.cjs", ""},
      {"node_modules/@scope/pkg/hidden.js", ""},
      {"node_modules/sugar/package.json", R"({"exports": "./main.js", "main": "./other.js"})"},
      {"node_modules/sugar/main.js", ""},
      {"node_modules/sugar/other.js", ""},
      {"node_modules/conds/package.json", R"({"exports": {"require": "./r.js", "import": "./i.js"}})"},
      {"node_modules/conds/r.js", ""},
      {"node_modules/conds/i.js", ""},
      {"apps/web/node_modules/plain/package.json", R"({"main": "near.js"})"},
      {"apps/web/node_modules/plain/near.js", ""},
      {"node_modules/broken/package.json", "{ not json"},
      {"node_modules/broken/index.js", ""},
      {"node_modules/mixed/package.json", R"({"exports": {".": "./a.js", "import": "./b.js"}})"},
      {"node_modules/mixed/a.js", ""},
  });
}

// One row of the shared-tree table. It holds pointers to string literals, so the threads of the
// concurrent test can read the constant table at once without a lock.
struct Case {
  const char* from;       // directory of the importing file, relative to the workspace
  // May be empty; that row expects the not-found error and not the importing directory's own
  // index.
  const char* specifier;
  const char* expected;   // workspace-relative result, or "!" + error text
};

// The rows share one tree, so a file added for a new row can change the answer of an old one: an
// apps/web/src/only.ts would take "./only.js" away from only.js. The same specifier may appear
// with different directories, as plain does, to show that the answer depends on the importer.
const Case kCases[] = {
    // relative and absolute paths
    {"apps/web/src", "./util", "apps/web/src/util.ts"},
    {"apps/web/src", "./util.js", "apps/web/src/util.ts"},  // aliased extension before the file as written
    {"apps/web/src", "./only.js", "apps/web/src/only.js"},
    {"apps/web/src", "./comp.jsx", "apps/web/src/comp.tsx"},
    {"apps/web/src", "./comp", "apps/web/src/comp.tsx"},
    {"apps/web/src", "./types", "apps/web/src/types.d.ts"},
    {"apps/web/src", "./dir", "apps/web/src/dir/index.tsx"},
    {"apps/web/src/dir", "../util", "apps/web/src/util.ts"},
    {"apps/web/src", "./withpkg", "apps/web/src/withpkg/lib/entry.ts"},
    {"apps/web/src", "./mainmissing", "apps/web/src/mainmissing/esm/index.js"},
    {"apps/web/src", "../../../libs/ui/src/button", "libs/ui/src/button.tsx"},
    {"apps/web/src", "./missing", "!not found"},
    {"apps/web/src", "", "!not found"},
    // tsconfig paths (first, then aliases, then baseUrl)
    {"apps/web/src", "@org/util", "libs/util/src/index.ts"},
    {"apps/web/src", "@org/util/strings", "libs/util/src/strings.ts"},  // second target
    {"apps/web/src", "tsalias/strings", "libs/util/src/strings.ts"},  // paths before the alias
    {"apps/web/src", "libs/util/src/baseurl", "libs/util/src/baseurl.ts"},  // nearest baseUrl wins
    // workspace aliases
    {"apps/web/src", "org-ui", "libs/ui/src/index.ts"},
    {"apps/web/src", "ui/button", "libs/ui/src/button.tsx"},
    {"apps/web/src", "ui/forms", "libs/ui/src/forms/index.ts"},
    {"apps/web/src", "uix", "!not found"},
    // node_modules without exports
    {"libs/ui/src", "plain", "node_modules/plain/lib/main.js"},
    {"apps/web/src", "plain", "apps/web/node_modules/plain/near.js"},  // nearest node_modules
    {"libs/ui/src", "plain/extra/file", "node_modules/plain/extra/file.js"},
    {"libs/ui/src", "noentry", "node_modules/noentry/index.js"},
    {"libs/ui/src", "absent-pkg", "!not found"},
    // exports
    {"libs/ui/src", "@scope/pkg", "node_modules/@scope/pkg/types/index.d.ts"},  // the object's key order
    {"libs/ui/src", "@scope/pkg/feature/a", "node_modules/@scope/pkg/features/a.js"},  // array fallback
    {"libs/ui/src", "@scope/pkg/feature/special", "node_modules/@scope/pkg/special.js"},  // exact key first
    {"libs/ui/src", "@scope/pkg/deep/x/y/leaf", "node_modules/@scope/pkg/deep/x/y/leaf.cjs"},
    {"libs/ui/src", "@scope/pkg/internal/x", "!package path not exported"},
    {"libs/ui/src", "@scope/pkg/hidden.js", "!package path not exported"},
    {"libs/ui/src", "@scope/pkg/outside", "!invalid exports target"},
    {"libs/ui/src", "@scope/pkg/bad-shape", "!invalid exports target"},
    {"libs/ui/src", "sugar", "node_modules/sugar/main.js"},
    {"libs/ui/src", "sugar/other.js", "!package path not exported"},
    {"libs/ui/src", "conds", "node_modules/conds/r.js"},
    // imports
    {"apps/web/src/dir", "#internal", "apps/web/src/util.ts"},
    {"apps/web/src", "#lib/index", "apps/web/src/dir/index.tsx"},
    {"apps/web/src", "#dep", "apps/web/node_modules/plain/near.js"},
    {"apps/web/src", "#cond", "apps/web/src/comp.tsx"},
    {"apps/web/src", "#escape", "!invalid exports target"},
    {"apps/web/src", "#nothing", "!package path not exported"},
    // broken packages
    {"libs/ui/src", "broken", "!invalid package.json"},
    {"libs/ui/src", "mixed", "!invalid package.json"},
};

// Puts a result in the form the tables use: with dir at /tmp/t, the path /tmp/t/libs/x.ts becomes
// libs/x.ts. Results are expected to be canonical, so dir.path() has to be canonical too, or the
// prefix would not match.
std::string describe(const TempDir& dir, const std::expected<std::string, ResolveError>& result) {
  if (!result) return fmt::format("!{}", resolve_error_text(result.error()));
  // The slash keeps a sibling such as /tmp/t2/a.ts from matching /tmp/t, and drops the separator
  // from the shortened path. A result outside dir stays absolute and so cannot equal a relative
  // expectation.
  const std::string prefix = dir.path() + "/";
  return result->starts_with(prefix) ? result->substr(prefix.size()) : *result;
}

// Gives one string per row, in row order, so index i belongs to kCases[i]. The importer is passed
// as a directory here; the tests that depend on the importing file itself use resolve_from_file()
// instead.
std::vector<std::string> resolve_table(const TempDir& dir, const Resolver& resolver) {
  std::vector<std::string> out;
  for (const Case& c : kCases) out.push_back(describe(dir, resolver.resolve(dir.path(c.from), c.specifier)));
  return out;
}

TEST(ResolverTest, ResolvesTheTable) {
  TempDir dir;
  write_workspace(dir);
  const Resolver resolver(workspace_settings(dir));
  const std::vector<std::string> got = resolve_table(dir, resolver);
  // EXPECT_EQ does not stop the loop, so one run reports all the rows that fail, and the message
  // names the row by its specifier and directory.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    EXPECT_EQ(got[i], kCases[i].expected) << kCases[i].specifier << " from " << kCases[i].from;
  }
}

// Several threads ask one Resolver for the whole table, and their answers must equal those of a
// second Resolver used by a single thread.
TEST(ResolverTest, ConcurrentResolutionGivesTheSameAnswers) {
  TempDir dir;
  write_workspace(dir);
  const Resolver fresh(workspace_settings(dir));
  const std::vector<std::string> serial = resolve_table(dir, fresh);
  // Has resolved nothing when the threads start, so they meet in its first lookups. Reusing the
  // resolver of the serial pass would leave that stage untested.
  const Resolver shared(workspace_settings(dir));
  // Sized before the threads start and not resized afterwards. Each thread writes to its own
  // element, so the references stay valid and no lock is needed.
  std::vector<std::vector<std::string>> results(8);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    // Capturing by reference is sound although the loop variable ends with its iteration: result
    // is itself a reference, and the lambda binds to the vector element behind it.
    threads.emplace_back([&] {
      // Every round overwrites the one before, so the comparison sees the last of the 20. The
      // earlier rounds are there to keep the 8 threads overlapping, 160 passes over the table in
      // total.
      for (int round = 0; round < 20; ++round) result = resolve_table(dir, shared);
    });
  }
  // Joining makes the threads' writes visible before the results are read. A std::thread destroyed
  // while still joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, serial);
}

// Directories that the source walk read answer in place of the file system, with its answers:
// the table, and links (which the listings leave to the file system) to a file and to nothing.
TEST(ResolverTest, ListedDirectoriesGiveTheFileSystemsAnswers) {
  // Builds two resolvers over one tree, one with listings from the source walk and one without,
  // and requires equal answers from both.
  TempDir dir;
  write_workspace(dir);
  std::filesystem::create_directories(dir.path("links"));
  // A link may be made before its target exists. The target is written below, while missing.ts is
  // left out, so alias.ts ends at a file and dangling.ts at nothing.
  std::filesystem::create_symlink(dir.path("links/target.ts"), dir.path("links/alias.ts"));
  std::filesystem::create_symlink(dir.path("links/missing.ts"), dir.path("links/dangling.ts"));
  dir.write("links/target.ts", "");
  // One project rooted at the workspace makes the walk start at the top, so it also reaches the
  // links directory.
  Project everything;
  everything.name = "everything";
  everything.root = ".";
  everything.source_root = ".";
  // The walk fills the map through the raw pointer, and the settings then share ownership of it.
  // The list of source files that the walk returns is not needed, hence the cast to void.
  const auto listings = std::make_shared<DirectoryListings>();
  (void)collect_source_files({everything}, dir.path(), listings.get());
  // Guards the comparison: if the walk had not recorded this directory, both resolvers could ask
  // the file system about it and agree without having tested the listings.
  ASSERT_TRUE(listings->contains(dir.path("links")));
  ResolverSettings settings = workspace_settings(dir);
  settings.listings = listings;
  const Resolver listed(std::move(settings));
  const Resolver unlisted(workspace_settings(dir));
  // Compares the resolvers with each other and not with kCases, so a wrong row fails in
  // ResolvesTheTable and a difference between listings and file system fails here.
  EXPECT_EQ(resolve_table(dir, listed), resolve_table(dir, unlisted));
  // Covers a link with and without its extension, a link to nothing, a plain file and a name that
  // does not exist.
  for (const char* specifier : {"./alias", "./alias.ts", "./dangling", "./target", "./nothing"}) {
    EXPECT_EQ(describe(dir, listed.resolve(dir.path("links"), specifier)),
              describe(dir, unlisted.resolve(dir.path("links"), specifier)))
        << specifier;
  }
}

// A file reached through links has to come back under its real path, or one file would appear
// under several names, depending on who imports it.
TEST(ResolverTest, ResultsAreCanonicalThroughSymbolicLinks) {
  TempDir dir({{"real/pkg/package.json", R"({"main": "main.js"})"}, {"real/pkg/main.js", ""}, {"app/a.ts", ""}});
  std::filesystem::create_directories(dir.path("app/node_modules"));
  // The package is linked into node_modules, as package managers do for workspace packages.
  // Resolving pkg from app finds app/node_modules/pkg, reads main there, and must answer
  // real/pkg/main.js.
  std::filesystem::create_directory_symlink(dir.path("real/pkg"), dir.path("app/node_modules/pkg"));
  std::filesystem::create_directory_symlink(dir.path("app"), dir.path("linked"));
  const Resolver resolver(workspace_settings(dir));
  EXPECT_EQ(describe(dir, resolver.resolve(dir.path("app"), "pkg")), "real/pkg/main.js");
  EXPECT_EQ(describe(dir, resolver.resolve(dir.path("linked"), "./a")), "app/a.ts");
  // A link to a file, a link to that link, and a link to nothing.
  std::filesystem::create_symlink(dir.path("real/pkg/main.js"), dir.path("app/alias.js"));
  // Since linked is app itself, this creates app/second.js. The chain is second.js to alias.js to
  // real/pkg/main.js, two steps to follow within one lookup.
  std::filesystem::create_symlink(dir.path("app/alias.js"), dir.path("linked/second.js"));
  std::filesystem::create_symlink(dir.path("app/missing.js"), dir.path("app/dangling.js"));
  // The first resolver has already looked into app, before these links were made. A new one starts
  // without knowledge of the directory's earlier state.
  const Resolver fresh(workspace_settings(dir));
  EXPECT_EQ(describe(dir, fresh.resolve(dir.path("app"), "./alias.js")), "real/pkg/main.js");
  EXPECT_EQ(describe(dir, fresh.resolve(dir.path("linked"), "./second.js")), "real/pkg/main.js");
  // The name exists in the directory but leads nowhere, so finding the entry alone must not count
  // as finding a file.
  EXPECT_EQ(fresh.resolve(dir.path("app"), "./dangling.js"), std::unexpected(ResolveError::NotFound));
}

// The two links point at each other, so following them has no end. The resolver must come back
// with the ordinary not-found error, both when it adds .ts itself and when the extension is
// written out.
TEST(ResolverTest, SymbolicLinkLoopIsNotFound) {
  TempDir dir({{"app/x.ts", ""}});
  std::filesystem::create_symlink(dir.path("app/loop2.ts"), dir.path("app/loop1.ts"));
  std::filesystem::create_symlink(dir.path("app/loop1.ts"), dir.path("app/loop2.ts"));
  const Resolver resolver(workspace_settings(dir));
  EXPECT_EQ(resolver.resolve(dir.path("app"), "./loop1"), std::unexpected(ResolveError::NotFound));
  EXPECT_EQ(resolver.resolve(dir.path("app"), "./loop1.ts"), std::unexpected(ResolveError::NotFound));
}

TEST(ResolverTest, UnreadableDirectoryIsNotFound) {
  // The permission bits do not hold root back, so the file would be found and the expectation
  // below would fail for a reason unrelated to the resolver.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  TempDir dir({{"app/locked/inner.ts", ""}});
  // Mode 0 takes away search permission as well as read, so even a lookup of inner.ts by its full
  // name fails. The mode is set back at the end because a non-root user could not empty the
  // directory otherwise.
  ASSERT_EQ(::chmod(dir.path("app/locked").c_str(), 0), 0);
  const Resolver resolver(workspace_settings(dir));
  // EXPECT and not ASSERT: a failed ASSERT would return at once and skip the chmod that makes the
  // directory accessible again.
  EXPECT_EQ(resolver.resolve(dir.path("app"), "./locked/inner"), std::unexpected(ResolveError::NotFound));
  ::chmod(dir.path("app/locked").c_str(), 0755);
}

// The tsconfig text is cut off before its closing brace and also names itself in extends. Relative
// imports must go on working, while @org/util, which needs paths, is simply not found.
TEST(ResolverTest, MissingOrBrokenTsconfigOnlyDisablesPaths) {
  TempDir dir({{"tsconfig.base.json", "{ \"extends\": \"./tsconfig.base.json\", "}, {"app/a.ts", ""}});
  const Resolver resolver(workspace_settings(dir));
  EXPECT_EQ(describe(dir, resolver.resolve(dir.path("app"), "./a")), "app/a.ts");
  EXPECT_EQ(resolver.resolve(dir.path("app"), "@org/util"), std::unexpected(ResolveError::NotFound));
}


// --- workspace packages: entries that point at build output reach the sources -----------------

ResolverSettings source_settings(const TempDir& dir) {
  ResolverSettings s = workspace_settings(dir);
  // The single fixed tsconfig gives way to a search below, so a row can bring its own
  // tsconfig.json and have it apply to the importing file.
  s.tsconfig.reset();
  // Without aliases, a row's answer can come just from the workspace packages or the tsconfig that
  // the row itself writes.
  s.aliases.clear();
  s.tsconfig_search_root = dir.path();
  // Maps the package name to its directory. The rows create no node_modules, so this entry is what
  // leads @w/pkg to pkg.
  s.workspace_packages = {{"@w/pkg", dir.path("pkg")}};
  // The name production is missing on purpose: given {"production": "./dist/prod.js",
  // "development": "./src/dev.ts"}, the first key is passed over and src/dev.ts is the answer,
  // although src/prod.ts exists too.
  s.source_condition_names = {"source", "types", "typings", "development", "import", "module", "require", "node"};
  // With source and main ahead of types, a package that names several entries is entered through
  // its code before its declarations.
  s.source_main_fields = {"source", "main", "module", "types", "typings"};
  return s;
}

// Unlike a Case, a row brings its own tree, so rows cannot disturb each other.
struct PackageCase {
  const char* why;
  // An initializer_list does not own its elements. They live as long as the static table that is
  // initialized with them; a row built in a function and returned would be left pointing at a dead
  // array.
  std::initializer_list<std::pair<std::string, std::string>> files;  // beside an empty app/main.ts
  // A file and not a directory, because the tsconfig that applies is chosen for the importing
  // file.
  const char* from;       // importing file
  const char* specifier;
  const char* expected;   // workspace-relative result, or "!" + error text
};

const PackageCase kPackageCases[] = {
    {"exports into dist/, sources in src/node with no src/index",
     {{"pkg/package.json", R"({"name": "@w/pkg", "exports": {".": "./dist/node/index.js", "./client": {"types": "./dist/client.d.ts", "default": "./dist/client.mjs"}}})"},
      {"pkg/src/node/index.ts", ""}, {"pkg/src/client.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/node/index.ts"},
    {"a subpath export through its types condition",
     {{"pkg/package.json", R"({"exports": {".": "./dist/node/index.js", "./client": {"types": "./dist/client.d.ts", "default": "./dist/client.mjs"}}})"},
      {"pkg/src/client.ts", ""}},
     "app/main.ts", "@w/pkg/client", "pkg/src/client.ts"},
    {"the source condition names the file itself",
     {{"pkg/package.json", R"({"exports": {"source": "./src/main.ts", "default": "./dist/index.js"}})"},
      {"pkg/src/main.ts", ""}, {"pkg/src/index.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/main.ts"},
    {"production is passed over for development",
     {{"pkg/package.json", R"({"exports": {".": {"production": "./dist/prod.js", "development": "./src/dev.ts"}}})"},
      {"pkg/src/dev.ts", ""}, {"pkg/src/prod.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/dev.ts"},
    {"a built dist/ is passed over for the source it came from",
     {{"pkg/package.json", R"({"exports": {"import": "./dist/index.mjs", "require": "./dist/index.cjs"}})"},
      {"pkg/dist/index.mjs", ""}, {"pkg/src/index.mts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/index.mts"},
    {"tsconfig outDir → rootDir, with directory names no layout knows",
     {{"pkg/package.json", R"({"main": "./emitted/a/b.js"})"},
      {"pkg/tsconfig.json", R"({"compilerOptions": {"outDir": "./emitted", "rootDir": "./code"}})"}, {"pkg/code/a/b.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/code/a/b.ts"},
    {"declarationDir from an extended tsconfig, in a tsconfig.build.json",
     {{"pkg/package.json", R"({"types": "decl/index.d.ts"})"},
      {"pkg/tsconfig.build.json", R"({"extends": "./base.json"})"},
      {"pkg/base.json", R"({"compilerOptions": {"declarationDir": "./decl", "rootDir": "./code"}})"}, {"pkg/code/index.tsx", ""}},
     "app/main.ts", "@w/pkg", "pkg/code/index.tsx"},
    {"dist/esm/x.js drops two components",
     {{"pkg/package.json", R"({"main": "./dist/esm/index.js"})"}, {"pkg/src/index.tsx", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/index.tsx"},
    {"lib/ that exists is build output when src/ has the source",
     {{"pkg/package.json", R"({"main": "lib/index.js"})"}, {"pkg/lib/index.js", ""}, {"pkg/src/index.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/index.ts"},
    {"build/x.jsx → src/x.tsx",
     {{"pkg/package.json", R"({"module": "./build/app.jsx"})"}, {"pkg/src/app.tsx", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/app.tsx"},
    {"a pattern export into dist/",
     {{"pkg/package.json", R"({"exports": {".": "./dist/index.js", "./*": "./dist/*.js"}})"}, {"pkg/src/utils/strings.ts", ""}},
     "app/main.ts", "@w/pkg/utils/strings", "pkg/src/utils/strings.ts"},
    {"a bundled dist/x.js from src/x/index.ts",
     {{"pkg/package.json", R"({"exports": {"./feature": "./dist/feature.js"}})"}, {"pkg/src/feature/index.ts", ""}},
     "app/main.ts", "@w/pkg/feature", "pkg/src/feature/index.ts"},
    {"the package root mirrored: dist/src/x.js → src/x.ts",
     {{"pkg/package.json", R"({"main": "./dist/src/x.js"})"}, {"pkg/src/x.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/x.ts"},
    {"no entry at all: src/index",
     {{"pkg/package.json", R"({"name": "@w/pkg"})"}, {"pkg/src/index.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/index.ts"},
    {"an entry that maps to nothing: src/index",
     {{"pkg/package.json", R"({"main": "./dist/bundle.js"})"}, {"pkg/src/index.ts", ""}, {"pkg/src/other.ts", ""}},
     "app/main.ts", "@w/pkg", "pkg/src/index.ts"},
    {"an entry that maps to nothing and no src/index",
     {{"pkg/package.json", R"({"main": "./dist/bundle.js"})"}, {"pkg/src/other.ts", ""}},
     "app/main.ts", "@w/pkg", "!not found"},
    {"built output without sources is taken as it is",
     {{"pkg/package.json", R"({"main": "./dist/index.js"})"}, {"pkg/dist/index.js", ""}},
     "app/main.ts", "@w/pkg", "pkg/dist/index.js"},
    {"a plain JavaScript package",
     {{"pkg/package.json", R"({"main": "./index.js"})"}, {"pkg/index.js", ""}},
     "app/main.ts", "@w/pkg", "pkg/index.js"},
    {"a subpath that exports leave out is looked up in the package",
     {{"pkg/package.json", R"({"exports": {".": "./dist/index.js"}})"}, {"pkg/src/deep.ts", ""}},
     "app/main.ts", "@w/pkg/src/deep", "pkg/src/deep.ts"},
    {"a tsconfig paths target in the package's dist/, not built",
     {{"tsconfig.json", R"({"compilerOptions": {"paths": {"alias/*": ["./pkg/dist/*"]}}})"}, {"pkg/package.json", "{}"},
      {"pkg/src/a/b.ts", ""}},
     "app/main.ts", "alias/a/b.js", "pkg/src/a/b.ts"},
    {"a tsconfig paths target in the package's dist/, built",
     {{"tsconfig.json", R"({"compilerOptions": {"paths": {"alias": ["./pkg/dist/index.d.ts"]}}})"}, {"pkg/package.json", "{}"},
      {"pkg/dist/index.d.ts", ""}, {"pkg/src/index.ts", ""}},
     "app/main.ts", "alias", "pkg/src/index.ts"},
    {"'#' imports of the package map back too",
     {{"pkg/package.json", R"({"imports": {"#internal/*": {"types": "./dist/internal/*.d.ts", "default": "./dist/internal/*.js"}}})"},
      {"pkg/src/a.ts", ""}, {"pkg/src/internal/x.ts", ""}},
     "pkg/src/a.ts", "#internal/x", "pkg/src/internal/x.ts"},
};

// Files deleted since a base revision, assumed to be there again: where a specifier pointed then.
TEST(ResolverTest, AssumedFilesStandWhereTheDeletedFilesWere) {
  struct AssumedCase {
    const char* why;
    // Paths relative to the workspace that are not on disk in this test; the resolver has to treat
    // them as present.
    std::vector<std::string> assumed;
    const char* specifier;  // from app/main.ts
    const char* expected;
  };
  // Assumed files take their normal place in the search order and are not put in front. With
  // app/dir.ts assumed, "./dir" finds that file before the directory's index. With app/real.tsx
  // assumed, "./real" still gives real.ts, because .ts is tried before .tsx.
  const AssumedCase cases[] = {
      {"a relative specifier", {"app/util.ts"}, "./util", "app/util.ts"},
      {"ahead of a directory's index file that is really there", {"app/dir.ts"}, "./dir", "app/dir.ts"},
      {"nothing assumed: the index file", {}, "./dir", "app/dir/index.ts"},
      {"a file that is really there and comes first still wins", {"app/real.tsx"}, "./real", "app/real.ts"},
      {"inside a deleted directory, by its index file", {"gone/lib/index.ts"}, "../gone/lib", "gone/lib/index.ts"},
      {"through a tsconfig path", {"libs/x.ts"}, "@lib/x", "libs/x.ts"},
      {"a path that was not deleted stays unresolved", {"libs/x.ts"}, "@lib/y", "!not found"},
  };
  for (const AssumedCase& c : cases) {
    // The file libs/keep.ts makes libs a real directory that merely lacks x.ts, while gone does
    // not exist at all, so both kinds of deletion are covered.
    TempDir dir({{"tsconfig.base.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"@lib/*": ["libs/*"]}}})"},
                 {"app/main.ts", ""}, {"app/dir/index.ts", ""}, {"app/real.ts", ""}, {"libs/keep.ts", ""}});
    ResolverSettings settings = workspace_settings(dir);
    // The setting takes absolute paths, and they must be in place before the settings are moved
    // into the Resolver.
    for (const std::string& path : c.assumed) settings.assumed_files.push_back(dir.path(path));
    const Resolver resolver(std::move(settings));
    EXPECT_EQ(describe(dir, resolver.resolve_from_file(dir.path("app/main.ts"), c.specifier)), c.expected) << c.why;
  }
}

TEST(ResolverTest, WorkspacePackagesReachTheSourcesTheirEntriesStandFor) {
  for (const PackageCase& c : kPackageCases) {
    TempDir dir(c.files);
    // Most rows import from this file. It is written after the row's own files so that the rows
    // need not repeat it.
    dir.write("app/main.ts", "");
    const Resolver resolver(source_settings(dir));
    EXPECT_EQ(describe(dir, resolver.resolve_from_file(dir.path(c.from), c.specifier)), c.expected) << c.why;
  }
}

// Calls the mapping directly, without a specifier or package entry. The targets do not exist on
// disk, so the answer follows from the path alone: dist/types/a.d.ts loses two directories and its
// declaration suffix and ends at src/a.ts.
TEST(ResolverTest, MapOutputToSource) {
  // The tsconfig sets outDir without rootDir, so out/a.js has to find src/a.ts without being told
  // the source directory.
  TempDir dir({{"pkg/package.json", "{}"},
               {"pkg/tsconfig.json", R"({"compilerOptions": {"outDir": "out"}})"},
               {"pkg/src/a.ts", ""},
               {"pkg/src/b.tsx", ""},
               {"pkg/src/c.cts", ""},
               {"pkg/src/d/index.ts", ""},
               {"pkg/e.ts", ""}});
  const Resolver resolver(source_settings(dir));
  const struct {
    const char* target;  // relative to the package
    // A "-" stands for no result. It is expected where no source fits and where the target leaves
    // the package, as ../outside/a.js does although src/a.ts exists.
    const char* expected;
  } cases[] = {
      {"dist/a.js", "pkg/src/a.ts"},       {"dist/a.d.ts", "pkg/src/a.ts"},  {"lib/b.js", "pkg/src/b.tsx"},
      {"dist/b.d.ts", "pkg/src/b.tsx"},    {"build/c.cjs", "pkg/src/c.cts"}, {"out/a.js", "pkg/src/a.ts"},
      {"dist/types/a.d.ts", "pkg/src/a.ts"}, {"dist/d.js", "pkg/src/d/index.ts"}, {"dist/d", "pkg/src/d/index.ts"},
      {"dist/e.js", "pkg/e.ts"},          {"src/a.d.ts", "pkg/src/a.ts"},   {"dist/missing.js", "-"},
      {"../outside/a.js", "-"},
  };
  for (const auto& c : cases) {
    // The target is joined as plain text, so "../outside/a.js" reaches the function as
    // pkg/../outside/a.js with the dots still in it.
    const std::optional<std::string> found = resolver.map_output_to_source(dir.path("pkg"), dir.path("pkg/") + c.target);
    EXPECT_EQ(found ? describe(dir, *found) : "-", c.expected) << c.target;
  }
}

// --- each file's own tsconfig -------------------------------------------------------------------

TEST(ResolverTest, EachFileTakesPathsAndBaseUrlFromTheTsconfigsAboveIt) {
  // The importing file decides which paths apply. For "shared", src/main.ts joins baseUrl
  // packages/app/src with ./shared-app.ts. The test file is covered by tsconfig.spec.json, whose
  // ../test/shared-test.ts starts from the inherited baseUrl and gives
  // packages/app/test/shared-test.ts. The nested config has no baseUrl, so its target counts from
  // node_modules/@cfg/ts, three levels up to the root and down to libs/user.ts.
  TempDir dir({
      {"tsconfig.json", R"({"compilerOptions": {"paths": {"pkg/private/*": ["./packages/pkg/types/*"]}}})"},
      {"tsconfig.base.json", R"({"compilerOptions": {"paths": {"@base/*": ["libs/base/*"], "shared": ["libs/shared.ts"]}}})"},
      {"packages/pkg/types/thing.ts", ""},
      {"libs/base/b.ts", ""},
      {"libs/shared.ts", ""},
      {"libs/user.ts", ""},
      // The project's tsconfig does not extend the root one; its tsconfig.spec.json covers test/. Paths
      // are relative to the inherited baseUrl.
      {"packages/app/tsconfig.json", R"({"include": ["src"], "compilerOptions": {"baseUrl": "./src",
         "paths": {"@app/*": ["./app/*"], "shared": ["./shared-app.ts"]}}})"},
      {"packages/app/tsconfig.spec.json", R"({"extends": "./tsconfig.json", "include": ["test/**/*.ts"],
         "compilerOptions": {"paths": {"shared": ["../test/shared-test.ts"]}}})"},
      {"packages/app/src/main.ts", ""},
      {"packages/app/src/shared-app.ts", ""},
      {"packages/app/src/app/x.ts", ""},
      {"packages/app/src/components/button.tsx", ""},
      {"packages/app/test/main.test.ts", ""},
      {"packages/app/test/shared-test.ts", ""},
      // A nested tsconfig with a bare `extends` found in node_modules.
      {"packages/app/src/nested/tsconfig.json", R"({"extends": "@cfg/ts/nested"})"},
      {"packages/app/src/nested/n.ts", ""},
      {"node_modules/@cfg/ts/nested.json", R"({"compilerOptions": {"paths": {"from-package": ["../../../libs/user.ts"]}}})"},
  });
  ResolverSettings settings = workspace_settings(dir);
  // The aliases of the shared settings would be a second source of names; without them a match
  // must come from a tsconfig.
  settings.aliases.clear();
  settings.tsconfig_search_root = dir.path();
  const Resolver resolver(settings);
  const struct {
    const char* file;
    const char* specifier;
    const char* expected;
  } cases[] = {
      {"packages/app/src/main.ts", "shared", "packages/app/src/shared-app.ts"},  // the project's, over the root's
      {"packages/app/test/main.test.ts", "shared", "packages/app/test/shared-test.ts"},  // the covering one
      {"packages/app/src/main.ts", "@app/x", "packages/app/src/app/x.ts"},
      {"packages/app/test/main.test.ts", "@app/x", "packages/app/src/app/x.ts"},  // inherited
      {"packages/app/src/main.ts", "components/button", "packages/app/src/components/button.tsx"},  // baseUrl
      {"packages/app/src/main.ts", "pkg/private/thing", "packages/pkg/types/thing.ts"},  // root tsconfig.json
      {"packages/app/src/main.ts", "@base/b", "libs/base/b.ts"},  // root tsconfig.base.json
      {"libs/user.ts", "pkg/private/thing", "packages/pkg/types/thing.ts"},
      {"libs/user.ts", "shared", "libs/shared.ts"},
      {"libs/user.ts", "@app/x", "!not found"},  // another project's paths do not apply
      {"libs/user.ts", "components/button", "!not found"},
      {"packages/app/src/nested/n.ts", "from-package", "libs/user.ts"},
      {"packages/app/src/nested/n.ts", "@app/x", "packages/app/src/app/x.ts"},  // the tsconfigs above, after it
  };
  // One Resolver serves all the files, so an answer kept for one importer must not leak to
  // another: "shared" has three different results in this loop.
  for (const auto& c : cases) {
    EXPECT_EQ(describe(dir, resolver.resolve_from_file(dir.path(c.file), c.specifier)), c.expected)
        << c.specifier << " from " << c.file;
  }
}

}  // namespace
}  // namespace talvek::semantic

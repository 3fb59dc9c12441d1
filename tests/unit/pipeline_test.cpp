#include "core/pipeline.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/named_inputs.hpp"
#include "lockfile_records.hpp"
#include "support/cancel.hpp"
#include "support/log.hpp"
#include "temp_repo.hpp"

namespace talvek {
namespace {

// The names of an answer, for the tests that look only at them.
Result<std::vector<std::string>> affected_names(AnalysisOptions options, std::shared_ptr<Profiler> profiler) {
  Result<AffectedProjects> answer = find_affected(std::move(options), std::move(profiler));
  if (!answer) return std::unexpected(std::move(answer).error());
  return std::move(answer->projects);
}

TEST(Pipeline, SourceFilesAreKnownByTheirLastExtension) {
  for (const char* path : {"a.ts", "src/a.tsx", "a.d.ts", "x/y.mts", "y.cts", "z.js", "z.jsx", "z.mjs", "z.cjs",
                           "dir.ts/.x.ts", "a..ts"}) {
    EXPECT_TRUE(is_source_path(path)) << path;
  }
  for (const char* path : {"README", ".eslintrc", "src/.ts", "a.TS", "logo.svg", "a.ts.map", "a.json", "dir.ts/file",
                           "a.", ""}) {
    EXPECT_FALSE(is_source_path(path)) << path;
  }
}

Project project(std::string name, std::string root) {
  Project p;
  p.name = std::move(name);
  p.source_root = root + "/src";
  p.root = std::move(root);
  return p;
}

// The records of the global inputs phase, from a real repository: the trigger, the circular
// reference and the missing named input.
TEST(Pipeline, GlobalInputsEndTheAnalysisWithEveryProject) {
  testing::TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  repo.write({
      {"nx.json", R"({"namedInputs": {
        "default": ["{projectRoot}/**/*", "sharedGlobals", "production"],
        "sharedGlobals": ["{workspaceRoot}/babel.config.json"],
        "production": ["default", "!{projectRoot}/**/*.spec.ts", "missing"]}})"},
      {"babel.config.json", "{}\n"},
      {"apps/web/src/a.spec.ts", "export {};\n"},
      {"apps/web/src/a.ts", "export {};\n"},
  });
  repo.commit({"."});
  const std::vector<Project> projects = {project("web", "apps/web"), project("api", "apps/api"),
                                         project("web", "apps/web2")};
  const auto run = [&] {
    return affected_names({.cwd = repo.root(), .base = "main", .projects = projects},
                         std::make_shared<Profiler>(false));
  };

  repo.write({{"babel.config.json", "{\"presets\": []}\n"}, {"apps/web/src/a.ts", "export const a = 1;\n"}});
  {
    log::CapturingSink sink;
    EXPECT_EQ(run(), (std::vector<std::string>{"api", "web", "web"}));
    const std::vector<std::string> records = sink.texts(log::Level::Debug, kNamedInputsLogTarget);
    for (const char* expected : {"Circular reference detected in namedInputs: default",
                                 "Named input 'missing' not found in nx.json",
                                 "Global invalidation triggered by babel.config.json (namedInput: sharedGlobals)"}) {
      EXPECT_THAT(records, ::testing::Contains(expected));
    }
    // Nothing was attributed or parsed.
    EXPECT_THAT(sink.texts(log::Level::Debug, kCoreLogTarget), ::testing::Not(::testing::Contains(::testing::StartsWith("Partitioned files"))));
  }

  // A .spec.ts file is removed before attribution; the other file still counts.
  repo.git({"checkout", "--", "."});
  repo.write({{"apps/web/src/a.spec.ts", "export const t = 1;\n"}, {"apps/web/src/a.ts", "export const a = 2;\n"}});
  log::CapturingSink sink;
  EXPECT_EQ(run(), (std::vector<std::string>{"web"}));
  EXPECT_THAT(sink.texts(log::Level::Debug, kNamedInputsLogTarget),
              ::testing::Contains("Filtered 1 files by namedInputs negation patterns (2 → 1)"));
}

// The records of the lockfile phase, with a pnpm lockfile in a real repository.
TEST(Pipeline, LockfilePhaseRecords) {
  testing::TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  const std::string lockfile = testing::small_pnpm_lockfile("packages/a");
  repo.write({{"pnpm-lock.yaml", lockfile},
              {"packages/a/src/index.ts", "import debug from 'debug';\nexport const log = debug('a');\n"},
              {"packages/b/src/index.ts", "export const b = 1;\n"}});
  repo.commit({"."});
  const std::vector<Project> projects = {project("a", "packages/a"), project("b", "packages/b")};
  const auto run = [&](LockfileStrategy strategy) {
    return affected_names({.cwd = repo.root(), .base = "main", .projects = projects, .lockfile_strategy = strategy},
                         std::make_shared<Profiler>(false));
  };
  const auto core_records = [](const log::CapturingSink& sink) { return sink.texts(log::Level::Debug, kCoreLogTarget); };

  repo.write({{"pnpm-lock.yaml", "# formatting only\n" + lockfile}});
  {
    log::CapturingSink sink;
    EXPECT_EQ(run(LockfileStrategy::Direct), std::vector<std::string>{});
    EXPECT_THAT(core_records(sink), ::testing::IsSupersetOf({"Lockfile changed, strategy: Direct",
                                                             "Lockfile changed but no dependency versions differ",
                                                             "Partitioned files: 0 source, 0 assets"}));
  }
  repo.write({{"pnpm-lock.yaml", testing::replace_all(lockfile, "2.1.2", "2.1.3")}});
  {
    log::CapturingSink sink;
    EXPECT_EQ(run(LockfileStrategy::Full), std::vector<std::string>{"a"});
    EXPECT_THAT(core_records(sink), ::testing::IsSupersetOf({"Lockfile changed, strategy: Full",
                                                             "Found 1 affected direct dependencies"}));
  }
  {
    log::CapturingSink sink;
    EXPECT_EQ(run(LockfileStrategy::None), std::vector<std::string>{});
    EXPECT_THAT(core_records(sink), ::testing::Not(::testing::Contains(::testing::StartsWith("Lockfile"))));
  }
  // A lockfile that cannot be compared could have changed anything: every project, with a warning.
  repo.write({{"pnpm-lock.yaml", "importers: [\n"}});
  for (const LockfileStrategy strategy : {LockfileStrategy::Direct, LockfileStrategy::Full}) {
    log::CapturingSink sink;
    const Result<AffectedProjects> answer =
        find_affected({.cwd = repo.root(), .base = "main", .projects = projects, .lockfile_strategy = strategy},
                      std::make_shared<Profiler>(false));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->projects, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(answer->warnings.size(), 1u);
    EXPECT_THAT(answer->warnings[0],
                ::testing::MatchesRegex("Could not compare pnpm-lock.yaml with the base revision \\(Parse error: "
                                        "pnpm lockfile: .*\\): every project counts as affected"));
    EXPECT_EQ(sink.texts(log::Level::Warn, kCoreLogTarget), answer->warnings);
  }
  EXPECT_EQ(run(LockfileStrategy::None), std::vector<std::string>{});
}

// The records of the asset phase: an import traced through the exports that use it, and a
// reference that no import matches.
TEST(Pipeline, AssetPhaseRecords) {
  testing::TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  repo.write({{"packages/ui/src/logo.svg", "<svg/>\n"},
              {"packages/ui/src/Logo.tsx", "import logo from './logo.svg';\nexport function Logo() {\n  return logo;\n}\n"},
              {"packages/web/src/config.ts", "export const path = '../../ui/src/logo.svg';\n"}});
  repo.commit({"."});
  repo.write({{"packages/ui/src/logo.svg", "<svg></svg>\n"}});
  const std::vector<Project> projects = {project("ui", "packages/ui"), project("web", "packages/web")};
  log::CapturingSink sink;
  EXPECT_EQ(affected_names({.cwd = repo.root(), .base = "main", .projects = projects}, std::make_shared<Profiler>(false)),
            (std::vector<std::string>{"ui", "web"}));
  EXPECT_THAT(sink.texts(log::Level::Debug, kCoreLogTarget),
              ::testing::IsSupersetOf({
                  "Processing 1 asset files",
                  "Asset \"packages/ui/src/logo.svg\" belongs to package 'ui'",
                  "Found 2 references to asset \"packages/ui/src/logo.svg\"",
                  "Found import './logo.svg' (local: 'logo') matching asset 'logo.svg'",
                  "Asset import local name: 'logo' in \"packages/ui/src/Logo.tsx\"",
                  "Found 1 exported symbols using 'logo': [\"Logo\"]",
                  "Tracing exported symbol 'Logo' from asset reference",
                  "No import found for asset 'logo.svg' in \"packages/web/src/config.ts\"",
              }));
}

// The root tsconfig decision: a paths-only change is narrowed to its aliases.
TEST(Pipeline, RootTsconfigNarrowedToItsAliases) {
  testing::TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  const auto root_tsconfig = [](const std::string& target) {
    return R"({"compilerOptions": {"paths": {"@w/utils": [")" + target + R"("]}}})";
  };
  repo.write({{"tsconfig.base.json", root_tsconfig("packages/utils/src/index.ts")},
              {"packages/utils/src/index.ts", "export const u = 1;\n"},
              {"packages/web/src/index.ts", "import { u } from '@w/utils';\nexport const w = u;\n"},
              {"packages/api/src/index.ts", "export const a = 1;\n"}});
  repo.commit({"."});
  repo.write({{"tsconfig.base.json", root_tsconfig("packages/utils/src/main.ts")}});
  const std::vector<Project> projects = {project("utils", "packages/utils"), project("web", "packages/web"),
                                         project("api", "packages/api")};
  log::CapturingSink sink;
  EXPECT_EQ(affected_names({.cwd = repo.root(), .base = "main", .projects = projects}, std::make_shared<Profiler>(false)),
            std::vector<std::string>{"web"});
  EXPECT_THAT(sink.texts(log::Level::Debug, kCoreLogTarget),
              ::testing::Contains("Root tsconfig changed only path aliases: [\"@w/utils\"]"));
  EXPECT_EQ(affected_names({.cwd = repo.root(), .base = "main", .projects = projects,
                           .root_tsconfig_strategy = RootTsconfigStrategy::All},
                          std::make_shared<Profiler>(false)),
            (std::vector<std::string>{"api", "utils", "web"}));
}

// A module that no project owns is indexed: a change to one of its top-level statements, which
// holds no symbol, reaches every file that imports or re-exports it, through other ownerless
// modules too, and a project's file outside its source root counts for that project.
TEST(Pipeline, OwnerlessModuleReachesItsImporters) {
  testing::TempRepo repo;
  const auto user_dirs = repo.use_user_dirs();
  repo.write({{"tools/setup.ts", "export const config: Record<string, boolean> = {};\nsetup(config);\n"},
              {"tools/barrel.ts", "export * from './setup';\n"},
              {"packages/web/src/index.ts",
               "import { config } from '../../../tools/barrel';\nexport const w = () => config;\n"},
              {"packages/api/jest.config.ts",
               "import { config } from '../../tools/setup';\nexport default { config };\n"},
              {"packages/lone/src/index.ts", "export const l = 1;\n"}});
  repo.commit({"."});
  repo.write({{"tools/setup.ts", "export const config: Record<string, boolean> = {};\nsetup(config, true);\n"}});
  const std::vector<Project> projects = {project("web", "packages/web"), project("api", "packages/api"),
                                         project("lone", "packages/lone")};
  log::CapturingSink sink;
  EXPECT_EQ(
      affected_names({.cwd = repo.root(), .base = "main", .projects = projects}, std::make_shared<Profiler>(false)),
      (std::vector<std::string>{"api", "web"}));
  EXPECT_THAT(sink.texts(log::Level::Debug, kCoreLogTarget),
              ::testing::Contains("Code outside every symbol changed in \"tools/setup.ts\", which no project owns: "
                                  "following its importers"));
}

}  // namespace
}  // namespace talvek

namespace talvek {
namespace {

// A stop cuts git short; whatever the analysis makes of that, the call ends cancelled.
TEST(Pipeline, ACallWhoseStopIsAskedEndsCancelledNotWithAnAnswer) {
  testing::TempRepo repo;
  repo.write({{"packages/a/src/index.ts", "export const a = 1;\n"}});
  repo.commit({"."}, "base");
  CancelFlag flag{1};
  const CancelScope scope(&flag);
  const Result<AffectedProjects> answer =
      find_affected({.cwd = repo.root(), .base = "HEAD", .projects = {project("a", "packages/a")}},
                    std::make_shared<Profiler>(false));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace talvek

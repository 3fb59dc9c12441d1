#include "semantic/assets.hpp"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "support/text.hpp"
#include "temp_dir.hpp"
#include "temp_repo.hpp"

namespace talvek::semantic {

void PrintTo(const AssetReference& r, std::ostream* os) {
  *os << "{" << r.file << ", " << r.matched << ", line " << r.line << ", offset " << r.offset << "}";
}

namespace {

using testing::TempDir;
using testing::TempRepo;
using References = std::map<std::string, std::vector<AssetReference>>;
using namespace std::string_literals;

// "@ROOT@" in a file's text stands for the workspace root (for absolute and climbing paths).
struct SearchCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> assets;
  References expected;
};

std::string with_root(std::string text, const std::string& root) {
  for (std::size_t at; (at = text.find("@ROOT@")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

std::string climb(int levels) {
  std::string up;
  for (int i = 0; i < levels; ++i) up += "../";
  return up;
}

// Files come in the file system's order; lines within a file must stay as found.
References by_file(References references) {
  for (auto& [asset, list] : references) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
  }
  return references;
}

TEST(AssetReferencesTest, FindsPathsThatNormalizeToTheAsset) {
  const std::vector<SearchCase> cases = {
      {"import of ./logo.svg beside it; the same import elsewhere means another file",
       {{"src/app.tsx", "import React from 'react';\nimport logo from \"./logo.svg\";\n"},
        {"libs/other/x.ts", "import logo from './logo.svg';\n"}},
       {"src/logo.svg"},
       {{"src/logo.svg", {{"src/app.tsx", "./logo.svg", 2, 18}}}}},
      {"climbing out of the referencing file's directory",
       {{"src/components/Button.tsx", "import icon from '../assets/icon.png';\n"}},
       {"src/assets/icon.png"},
       {{"src/assets/icon.png", {{"src/components/Button.tsx", "../assets/icon.png", 1, 18}}}}},
      {"backtick before and apostrophe after; any string literal counts",
       {{"src/a.js", "const u = load(`./img/a.png');\nconst t = { src: `./img/a.png` };\n"}},
       {"src/img/a.png"},
       {{"src/img/a.png", {{"src/a.js", "./img/a.png", 1, 16}, {"src/a.js", "./img/a.png", 2, 18}}}}},
      {"two assets with one file name each get their own occurrences",
       {{"src/a/x.ts", "import a from './logo.svg';\nimport b from '../b/logo.svg';\n"},
        {"src/b/y.ts", "import b from './logo.svg';\n"}},
       {"src/a/logo.svg", "src/b/logo.svg"},
       {{"src/a/logo.svg", {{"src/a/x.ts", "./logo.svg", 1, 15}}},
        {"src/b/logo.svg", {{"src/a/x.ts", "../b/logo.svg", 2, 15}, {"src/b/y.ts", "./logo.svg", 1, 15}}}}},
      {"regular-expression characters in the file name are literal",
       {{"src/r.ts", "a('./aab-1-png');\nb('./a+b.(1).png');\n"}},
       {"src/a+b.(1).png"},
       {{"src/a+b.(1).png", {{"src/r.ts", "./a+b.(1).png", 2, 3}}}}},
      {"CRLF lines, several non-overlapping matches on one line",
       {{"src/c.ts", "// top\r\nimport x from './logo.svg';\r\nuse(['./logo.svg',\"./logo.svg\"]);\r\n"}},
       {"src/logo.svg"},
       {{"src/logo.svg",
         {{"src/c.ts", "./logo.svg", 2, 15}, {"src/c.ts", "./logo.svg", 3, 6}, {"src/c.ts", "./logo.svg", 3, 19}}}}},
      {"a longer name ending in the file name, a deeper path, a bare name beside the asset",
       {{"src/d.ts", "a('./my-logo.svg');\nb('./icons/logo.svg');\nc('logo.svg');\nd('./logo.svg/x');\n"}},
       {"src/logo.svg"},
       {{"src/logo.svg", {{"src/d.ts", "logo.svg", 3, 3}}}}},
      {"an absolute path replaces the base; '..' above the top is dropped",
       {{"src/e.ts", "a('@ROOT@/src/logo.svg');\nb('" + climb(40) + "@ROOT@/src/logo.svg');\n"}},
       {"src/logo.svg"},
       {{"src/logo.svg", {{"src/e.ts", "@ROOT@/src/logo.svg", 1, 3},
                          {"src/e.ts", climb(40) + "@ROOT@/src/logo.svg", 2, 3}}}}},
      {"names of several lengths, a quote inside a name, a NUL byte earlier in the text",
       {{"src/n.ts", "x\0y('./a.png');\nimport l from './logo.svg';\nz(\"./it's.png\", '../src/a.png');\n"s}},
       {"src/a.png", "src/logo.svg", "src/it's.png"},
       {{"src/a.png", {{"src/n.ts", "./a.png", 1, 5}, {"src/n.ts", "../src/a.png", 3, 17}}},
        {"src/logo.svg", {{"src/n.ts", "./logo.svg", 2, 15}}},
        {"src/it's.png", {{"src/n.ts", "./it's.png", 3, 3}}}}},
      {"only source extensions are searched; an asset nobody names has an empty entry",
       {{"src/style.css", "a { background: url('./logo.svg'); }\n"},
        {"src/README.md", "see './logo.svg'\n"},
        {"src/ok.mjs", "export default './logo.svg';\n"},
        {"src/.ts", "x('./logo.svg');\n"}},
       {"src/logo.svg", "src/unused.png"},
       {{"src/logo.svg", {{"src/ok.mjs", "./logo.svg", 1, 16}}}, {"src/unused.png", {}}}},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [path, text] : c.files) dir.write(path, with_root(text, dir.path()));
    References expected;
    for (const auto& [asset, references] : c.expected) {
      for (AssetReference r : references) {
        r.matched = with_root(r.matched, dir.path());
        expected[asset].push_back(r);
      }
      expected[asset];
    }
    AssetReferenceFinder finder = create_asset_reference_finder(dir.path());
    EXPECT_EQ(by_file(finder.find_asset_references(c.assets)), by_file(expected));
  }
}

TEST(AssetReferencesTest, AssetWithoutFileNameIsPassedOverWithItsRecord) {
  TempDir dir({{"src/a.ts", "import x from '../src/..';\n"}});
  log::CapturingSink sink;
  AssetReferenceFinder finder = create_asset_reference_finder(dir.path());
  EXPECT_EQ(finder.find_asset_references({"src/.."}), (References{{"src/..", {}}}));
  // Nothing to search for: no walk, no closing counts.
  EXPECT_THAT(sink.texts(log::Level::Debug, kAssetsLogTarget),
              ::testing::ElementsAre("Asset path has no filename: \"src/..\""));
}

TEST(AssetReferencesTest, WritesItsRecordsInWalkAndLineOrder) {
  TempDir dir({{"src/app.ts", "import a from './logo.svg';\n\nconst b = './logo.svg';\n"},
               {"src/other.ts", "import c from './x/logo.svg';\n"}});
  log::CapturingSink sink;
  AssetReferenceFinder finder = create_asset_reference_finder(dir.path());
  const References found = finder.find_asset_references({"src/logo.svg", "", "src/none.css"});
  ASSERT_EQ(found.at("src/logo.svg").size(), 2u);
  const std::string app = debug_path(dir.path("src/app.ts"));
  EXPECT_THAT(sink.texts(log::Level::Debug, kAssetsLogTarget),
              ::testing::ElementsAre("Asset path has no filename: \"\"",
                                     "Searching workspace once for references to 2 asset(s)",
                                     "Found reference to './logo.svg' in " + app + " at line 1",
                                     "Found reference to './logo.svg' in " + app + " at line 3",
                                     "Found 0 references to asset \"\"",
                                     "Found 2 references to asset \"src/logo.svg\"",
                                     "Found 0 references to asset \"src/none.css\""));
  for (const log::CapturedRecord& record : sink.records()) EXPECT_EQ(record.level, log::Level::Debug);
}

TEST(AssetReferencesTest, HonoursGitIgnoreButSearchesHiddenDirectories) {
  TempRepo repo;
  repo.write({{".gitignore", "ignored/\n"},
              {"ignored/a.ts", "import x from '../logo.svg';\n"},
              {".hidden/b.ts", "import x from '../logo.svg';\n"},
              {"c.ts", "import x from './logo.svg';\n"}});
  const auto user_dirs = repo.use_user_dirs();
  AssetReferenceFinder finder = create_asset_reference_finder(repo.root());
  AssetSearchStats stats;
  References found = finder.find_asset_references({"logo.svg"}, {}, &stats);
  std::vector<std::string> files;
  for (const AssetReference& r : found.at("logo.svg")) files.push_back(r.file);
  EXPECT_THAT(files, ::testing::UnorderedElementsAre(".hidden/b.ts", "c.ts"));
  EXPECT_EQ(stats.source_files, 2u);
}

TEST(AssetReferencesTest, UsesTextsInMemoryInsteadOfReading) {
  TempDir dir({{"src/memory.ts", "// on disk: no reference\n"},
               {"src/disk.ts", "import a from './logo.svg';\n"},
               {"src/latin1.ts", "// \xe9\nimport a from './logo.svg';\n"}});
  const std::string in_memory = "x;\nimport a from \"./logo.svg\";\n";
  const SourceTextLookup texts = [&](std::string_view relative) -> const std::string* {
    return relative == "src/memory.ts" ? &in_memory : nullptr;
  };
  AssetReferenceFinder finder = create_asset_reference_finder(dir.path());
  AssetSearchStats stats;
  References found = finder.find_asset_references({"src/logo.svg"}, texts, &stats);
  std::vector<AssetReference> references = found.at("src/logo.svg");
  // A text that is not UTF-8 is searched with U+FFFD for the bytes that are not.
  EXPECT_THAT(references, ::testing::UnorderedElementsAre(AssetReference{"src/memory.ts", "./logo.svg", 2, 15},
                                                          AssetReference{"src/disk.ts", "./logo.svg", 1, 15},
                                                          AssetReference{"src/latin1.ts", "./logo.svg", 2, 15}));
  EXPECT_EQ(stats.source_files, 3u);
  EXPECT_EQ(stats.texts_reused, 1u);
  EXPECT_EQ(stats.files_read, 2u);
  EXPECT_EQ(stats.bytes_searched, in_memory.size() + std::string("import a from './logo.svg';\n").size() +
                                      std::string("// \uFFFD\nimport a from './logo.svg';\n").size());
}

// Many files and a few hundred names (the filter's full width): one worker and every worker give
// the same answer and the same records, and a second call on the same finder (cached patterns)
// gives it again.
TEST(AssetReferencesTest, OneWorkerAndAllWorkersAgree) {
  TempDir dir;
  std::vector<std::string> assets;
  for (int a = 0; a < 300; ++a) assets.push_back(fmt::format("pkg{}/icons/icon-{}.svg", a % 7, a));
  assets.push_back("pkg0/icons/shared.png");
  assets.push_back("pkg1/icons/shared.png");
  for (int f = 0; f < 240; ++f) {
    std::string text = fmt::format("// file {}\nimport {{ x }} from './x';\n", f);
    for (int k = 0; k < 5; ++k) {
      const int a = (f * 13 + k * 29) % 300;
      const bool here = a % 7 == f % 7;
      text += fmt::format("import i{} from '{}icons/icon-{}.svg';\r\n", k, here ? "./" : "../pkg3/", a);
    }
    text += fmt::format("const s = [`./icons/shared.png`, '../pkg1/icons/shared.png'];\n");
    dir.write(fmt::format("pkg{}/f{}.ts", f % 7, f), text);
  }
  const auto run = [&](AssetReferenceFinder& finder, std::size_t threads) {
    log::CapturingSink sink;
    AssetSearchStats stats;
    References found = finder.find_asset_references(assets, {}, &stats, threads);
    EXPECT_EQ(stats.files_read, 240u);
    return std::pair(std::move(found), sink.records());
  };
  AssetReferenceFinder finder = create_asset_reference_finder(dir.path());
  const auto single = run(finder, 1);
  const auto parallel = run(finder, 0);
  const auto eight = run(finder, 8);
  EXPECT_EQ(single.first, parallel.first);
  EXPECT_EQ(single.second, parallel.second);
  EXPECT_EQ(single.first, eight.first);
  EXPECT_EQ(single.second, eight.second);
  std::size_t total = 0;
  for (const auto& [asset, references] : single.first) total += references.size();
  // Every file: its icons in its own package (about one in seven), icons of pkg3 from pkg-less
  // paths, and shared.png twice (own package, then pkg1).
  EXPECT_GT(total, 240u * 2);
  std::size_t in_pkg1 = 0;
  for (int f = 0; f < 240; ++f) in_pkg1 += f % 7 == 1 ? 1 : 0;
  EXPECT_EQ(single.first.at("pkg1/icons/shared.png").size(), 240u + in_pkg1);
  EXPECT_EQ(single.first.at("pkg0/icons/shared.png").size(), (240u + 6) / 7);
}

}  // namespace
}  // namespace talvek::semantic

// The pack of module surfaces: what is saved is found again whole, and a pack of another version,
// a damaged pack or a damaged entry is never taken for a surface.
#include "semantic/surface_cache.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log.hpp"
#include "temp_dir.hpp"

namespace talvek::semantic {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

// The version goes both into the name of the pack, here `surfaces-test-version-1.bin`, and into
// its contents; a test below makes the two disagree.
constexpr std::string_view kVersion = "test-version-1";

// Every field of the surface, one line each, for comparisons with a readable difference.
std::string dump(const ModuleSurface& s) {
  // The tests compare surfaces through this text, so a field left out here could be lost in a
  // round trip without a failure.
  std::string out;
  for (const ImportRecord& r : s.imports) {
    out += "import " + r.imported + " as " + r.local + " from " + r.source + (r.is_dynamic ? " dynamic" : "") + "\n";
  }
  for (const ExportRecord& r : s.exports) {
    out += "export " + r.exported + " local=" + r.local.value_or("<none>") + " source=" + r.source.value_or("<none>") +
           "\n";
  }
  for (const std::string& source : s.side_effect_sources) out += "side effect " + source + "\n";
  out += "identifiers";
  for (std::uint64_t h : s.identifiers.hashes()) out += " " + std::to_string(h);
  out += "\nunsure=" + std::to_string(s.unsure) + " reason=" + std::string(s.unsure_reason) +
         " offset=" + std::to_string(s.unsure_offset) + "\n";
  return out;
}

// Surfaces of every shape the index stores: a scanned module, a component's program (with the
// default export that the component is), an unsure scan, the tree's records for a file the scan
// was unsure of, and nothing at all.
std::vector<std::pair<std::string, ModuleSurface>> sample_surfaces() {
  // Built anew on each call, so one caller may move the surfaces out of its result, as
  // save_samples does, while the others still get them whole.
  std::vector<std::pair<std::string, ModuleSurface>> out;
  out.emplace_back("1111111111111111111111111111111111111111",
                   scan_module_surface("import a, { b as c } from './m';\n"
                                       "import * as ns from 'pkg';\n"
                                       "import './polyfill';\n"
                                       "export { c as d } from './n';\n"
                                       "export * from './all';\n"
                                       "export const x = () => import('./lazy');\n"
                                       "const r = require('cjs'); export default r;\n",
                                       syntax::Language::TypeScript));
  out.emplace_back("2222222222222222222222222222222222222222",
                   scan_file_surface("Button.vue", "<script setup lang=\"ts\">\nimport { ref } from 'vue';\n"
                                                   "const n = ref(0);\n</script>\n<template>{{ n }}</template>\n"));
  ModuleSurface unsure = scan_module_surface("import { a } from './a'; const s = 'text';", syntax::Language::TypeScript);
  unsure.unsure = true;
  unsure.unsure_reason = "a form the scan cannot read";
  unsure.unsure_offset = 17;
  out.emplace_back("3333333333333333333333333333333333333333", std::move(unsure));
  ModuleSurface parsed;
  parsed.imports = {{.imported = "*", .local = "__dynamic_import_0", .source = "./x", .is_dynamic = true}};
  parsed.exports = {{.exported = "default"}, {.exported = "y", .local = "z"}, {.exported = "*", .source = "./w"}};
  parsed.side_effect_sources = {"./a", ""};
  // The hashes are given in ascending order, as from_sorted_hashes takes them, and the largest has
  // all 64 bits set, so an encoding that drops high bits would show.
  parsed.identifiers = IdentifierSet::from_sorted_hashes({1, 2, 0xffffffffffffffffULL});
  out.emplace_back("4444444444444444444444444444444444444444444444444444444444444444", std::move(parsed));
  out.emplace_back("5555555555555555555555555555555555555555", ModuleSurface{});
  return out;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void write_bytes(const std::string& path, const std::string& bytes) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are written
  // out before a cache opens the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
std::vector<std::string> directory_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A pack of the sample surfaces in `dir`; returns its path.
std::string save_samples(const std::string& dir) {
  SurfaceCache cache = SurfaceCache::open(dir, kVersion);
  // The surfaces can be moved out because the temporary vector is not const and lives until the
  // loop ends.
  for (auto& [id, surface] : sample_surfaces()) cache.add(id, std::move(surface));
  // ASSERT_TRUE returns void and would not compile in a function that returns a string, so a
  // failed save is reported here and the path is still returned.
  EXPECT_TRUE(cache.save().has_value());
  return cache.pack_path();
}

TEST(SurfaceCache, GivesBackEverySavedFieldAndKeepsOnlyWhatARunUsed) {
  TempDir dir;
  const std::string cache_dir = dir.path("node_modules/.cache/talvek");  // created by save
  const std::string pack = save_samples(cache_dir);

  SurfaceCache cache = SurfaceCache::open(cache_dir, kVersion);
  EXPECT_EQ(cache.loaded_entries(), 5u);
  for (const auto& [id, surface] : sample_surfaces()) {
    const std::optional<ModuleSurface> found = cache.find(id);
    ASSERT_TRUE(found.has_value()) << id;
    EXPECT_EQ(dump(*found), dump(surface)) << id;
  }
  const std::optional<ModuleSurface> scanned = cache.find("1111111111111111111111111111111111111111");
  EXPECT_TRUE(scanned->identifiers.contains("ns"));
  EXPECT_FALSE(scanned->identifiers.contains("absent_name"));
  EXPECT_FALSE(cache.find("9999999999999999999999999999999999999999").has_value());
  EXPECT_TRUE(cache.save().has_value());  // nothing added: nothing written

  // A run that finds two entries, adds two and forgets one of each keeps the other two.
  SurfaceCache second = SurfaceCache::open(cache_dir, kVersion);
  // A look-up marks a loaded entry as used, and this run's save keeps only loaded entries that
  // were used. The entries starting with 1111, 3333 and 5555 are not asked for here, so they drop
  // out.
  ASSERT_TRUE(second.find("2222222222222222222222222222222222222222").has_value());
  ASSERT_TRUE(second.find("4444444444444444444444444444444444444444444444444444444444444444").has_value());
  second.add("6666666666666666666666666666666666666666", sample_surfaces()[0].second);
  ASSERT_TRUE(second.find("6666666666666666666666666666666666666666").has_value());
  second.add("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ModuleSurface{});
  // forget acts on what save writes, not on look-ups. It is tried on an entry just added and on
  // one that was loaded and found.
  second.forget("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  second.forget("2222222222222222222222222222222222222222");
  EXPECT_TRUE(second.find("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa").has_value());  // still there for this run
  ASSERT_TRUE(second.save().has_value());

  SurfaceCache third = SurfaceCache::open(cache_dir, kVersion);
  // The two are the entries starting with 4444 and 6666: one loaded and found, one added, neither
  // forgotten.
  EXPECT_EQ(third.loaded_entries(), 2u);
  EXPECT_FALSE(third.find("1111111111111111111111111111111111111111").has_value());
  EXPECT_FALSE(third.find("2222222222222222222222222222222222222222").has_value());
  EXPECT_FALSE(third.find("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa").has_value());
  ASSERT_TRUE(third.find("4444444444444444444444444444444444444444444444444444444444444444").has_value());
  EXPECT_EQ(dump(*third.find("6666666666666666666666666666666666666666")), dump(sample_surfaces()[0].second));
  EXPECT_THAT(directory_names(cache_dir), ElementsAre(std::filesystem::path(pack).filename().string()));
}

TEST(SurfaceCache, APackOfAnotherVersionIsEmptyAndIsRemovedByTheNextSave) {
  TempDir dir;
  const std::string old_pack = save_samples(dir.path());
  // The same bytes under this version's name: the version inside the pack decides.
  SurfaceCache probe = SurfaceCache::open(dir.path(), "test-version-2");
  // The probe only tells where the new version's pack belongs. Without the copy there would be no
  // file at that path, and the version written inside a pack would not be put to the test.
  std::filesystem::copy_file(old_pack, probe.pack_path());

  log::CapturingSink sink;
  SurfaceCache cache = SurfaceCache::open(dir.path(), "test-version-2");
  EXPECT_EQ(cache.loaded_entries(), 0u);
  EXPECT_FALSE(cache.find("1111111111111111111111111111111111111111").has_value());
  // A pack of another version is logged at Debug, whereas a damaged one is logged at Warn, as the
  // next test shows.
  EXPECT_THAT(sink.texts(log::Level::Debug, kSurfaceCacheLogTarget),
              ElementsAre(HasSubstr("is of version \"test-version-1\"; starting empty")));

  cache.add("7777777777777777777777777777777777777777", ModuleSurface{});
  ASSERT_TRUE(cache.save().has_value());
  EXPECT_THAT(directory_names(dir.path()), ElementsAre("surfaces-test-version-2.bin"));
}

// Every truncation and every single flipped byte: the pack is then refused, or the entry that
// the byte belongs to is, and no look-up ever gives a surface other than the one saved.
TEST(SurfaceCache, ADamagedPackNeverGivesAWrongSurface) {
  TempDir dir;
  const std::string pack = save_samples(dir.path());
  const std::string good = read_bytes(pack);
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& [id, surface] : sample_surfaces()) saved.emplace_back(id, dump(surface));

  const auto check = [&](const std::string& bytes, const std::string& what) {
    write_bytes(pack, bytes);
    SurfaceCache cache = SurfaceCache::open(dir.path(), kVersion);
    std::size_t found = 0;
    for (const auto& [id, text] : saved) {
      if (const std::optional<ModuleSurface> s = cache.find(id)) {
        ++found;
        EXPECT_EQ(dump(*s), text) << what << ", entry " << id;
      }
    }
    // At least one of the five entries must be missing. Without this check, a pack whose damage
    // was overlooked while every entry still matched would pass.
    EXPECT_LT(found, saved.size()) << what << " went unnoticed";
  };
  // Size 0 is an empty file and the last case lacks a single byte; the full size is left out, as
  // that is the good pack.
  for (std::size_t size = 0; size < good.size(); ++size) check(good.substr(0, size), "truncated to " + std::to_string(size));
  check(good + "x", "one byte appended");
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string bytes = good;
    // XOR with 0x10 inverts one bit, so the byte is sure to change: 0x31 becomes 0x21. The
    // operation is done in int, hence the cast back.
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    check(bytes, "byte " + std::to_string(at) + " flipped");
  }

  log::CapturingSink sink;
  write_bytes(pack, good.substr(0, good.size() - 1));
  EXPECT_EQ(SurfaceCache::open(dir.path(), kVersion).loaded_entries(), 0u);
  EXPECT_THAT(sink.texts(log::Level::Warn, kSurfaceCacheLogTarget), ElementsAre(HasSubstr("is damaged")));
}

TEST(SurfaceCache, ThreadsFindAndAddAtOnce) {
  TempDir dir;
  const std::vector<std::pair<std::string, ModuleSurface>> samples = sample_surfaces();
  {
    SurfaceCache cache = SurfaceCache::open(dir.path(), kVersion);
    // Entry n holds sample n % 5, so `loaded-7` holds sample 2, and a thread can work out from the
    // number alone what a look-up must give.
    for (int n = 0; n < 200; ++n) cache.add("loaded-" + std::to_string(n), samples[n % samples.size()].second);
    ASSERT_TRUE(cache.save().has_value());
  }
  SurfaceCache cache = SurfaceCache::open(dir.path(), kVersion);
  constexpr int kThreads = 8;
  // One string per thread: each writes only to its own element, so no lock is needed.
  std::vector<std::string> failures(kThreads);
  {
    // A jthread joins when it is destroyed, so the end of this block waits for all threads, and
    // only then are the failures and counts read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop changes it while threads run; what is captured
      // by reference outlives the threads.
      threads.emplace_back([&, t] {
        for (int n = 0; n < 200; ++n) {
          // Every thread decodes the same loaded entries, adds its own and one that all add.
          const int k = (n + t * 25) % 200;
          // Thread t starts 25 entries after thread t - 1: thread 3 begins at 75 and wraps from
          // 199 to 0. Each thread still visits all 200.
          const std::optional<ModuleSurface> loaded = cache.find("loaded-" + std::to_string(k));
          if (!loaded || dump(*loaded) != dump(samples[k % samples.size()].second)) failures[t] += "loaded ";
          cache.add("added-" + std::to_string(t) + "-" + std::to_string(n), samples[n % samples.size()].second);
          cache.add("shared-" + std::to_string(n), samples[n % samples.size()].second);
          const std::optional<ModuleSurface> own = cache.find("added-" + std::to_string(t) + "-" + std::to_string(n));
          if (!own || dump(*own) != dump(samples[n % samples.size()].second)) failures[t] += "added ";
        }
      });
    }
  }
  EXPECT_THAT(failures, ::testing::Each(""));
  // 8 * 200 keys of the threads' own and 200 shared ones make 1800: a key that eight threads add
  // counts once.
  EXPECT_EQ(cache.added_entries(), kThreads * 200u + 200u);
  ASSERT_TRUE(cache.save().has_value());
  // The 200 loaded entries are kept because the threads looked up each of them, which gives 2000
  // in all.
  EXPECT_EQ(SurfaceCache::open(dir.path(), kVersion).loaded_entries(), 200u + kThreads * 200u + 200u);
}

TEST(SurfaceCache, SavingNeverWritesThroughALinkNorLeavesATempFile) {
  TempDir dir;
  dir.write("elsewhere/target", "keep");
  // Opened before the directory exists, since only the path of the pack is wanted, to put the link
  // in its place.
  SurfaceCache probe = SurfaceCache::open(dir.path("cache"), kVersion);
  std::filesystem::create_directories(dir.path("cache"));
  std::filesystem::create_symlink(dir.path("elsewhere/target"), probe.pack_path());

  SurfaceCache cache = SurfaceCache::open(dir.path("cache"), kVersion);  // the link is not followed
  EXPECT_EQ(cache.loaded_entries(), 0u);
  cache.add("8888888888888888888888888888888888888888", sample_surfaces()[0].second);
  ASSERT_TRUE(cache.save().has_value());
  // Writing through the link would have replaced this text; the pack has to take the place of the
  // link itself.
  EXPECT_EQ(read_bytes(dir.path("elsewhere/target")), "keep");
  EXPECT_FALSE(std::filesystem::is_symlink(cache.pack_path()));
  EXPECT_THAT(directory_names(dir.path("cache")), ElementsAre("surfaces-test-version-1.bin"));
  EXPECT_TRUE(SurfaceCache::open(dir.path("cache"), kVersion).find("8888888888888888888888888888888888888888").has_value());

  // A directory that cannot be made is an error value, and the cache stays usable.
  dir.write("file", "");
  // `file` is a regular file, so no directory can be made beneath it. Opening still gives a cache,
  // and the error comes from save.
  SurfaceCache blocked = SurfaceCache::open(dir.path("file/cache"), kVersion);
  blocked.add("8888888888888888888888888888888888888888", ModuleSurface{});
  const Result<void> saved = blocked.save();
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(blocked.find("8888888888888888888888888888888888888888").has_value());
}

TEST(SurfaceCache, KeyVersionAndDirectory) {
  const std::string version = surface_cache_version();
  // A three-part version number, 16 hex digits and a number after `f`, with the whole string
  // matched: `1.2.3-0123456789abcdef-f1` would do.
  EXPECT_THAT(version, ::testing::MatchesRegex("[0-9]+\\.[0-9]+\\.[0-9]+.*-[0-9a-f]{16}-f[0-9]+"));
  // The same bytes read two ways have two keys; a component's name without a stem is TypeScript.
  const std::string_view id = "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391";
  std::vector<std::string> keys;
  for (std::string_view path : {"a/b.ts", "a/b.mts", "b.tsx", "b.jsx", "b.cjs", "b.vue", "b.svelte", "b.astro", "b.mdx",
                                "a/.vue", "README"}) {
    keys.push_back(surface_cache_key(id, path));
  }
  // The suffix tells how the bytes are read, not the extension: `.mts` shares `ts` with `.ts`, and
  // `.jsx` and `.cjs` share `js`. `README`, which has no extension, falls back to `ts`.
  EXPECT_THAT(keys, ElementsAre(std::string(id) + ":ts", std::string(id) + ":ts", std::string(id) + ":tsx",
                                std::string(id) + ":js", std::string(id) + ":js", std::string(id) + ":vue",
                                std::string(id) + ":svelte", std::string(id) + ":astro", std::string(id) + ":mdx",
                                std::string(id) + ":ts", std::string(id) + ":ts"));
  // An unset and an empty setting both mean the default place under the root, and a trailing slash
  // on the root is not doubled.
  EXPECT_EQ(surface_cache_directory(std::nullopt, "/w/repo/"), "/w/repo/node_modules/.cache/talvek");
  EXPECT_EQ(surface_cache_directory("", "/w/repo"), "/w/repo/node_modules/.cache/talvek");
  // A relative setting is taken from the root, an absolute one as it stands.
  EXPECT_EQ(surface_cache_directory(".cache/t", "/w/repo"), "/w/repo/.cache/t");
  EXPECT_EQ(surface_cache_directory("/ci/cache", "/w/repo"), "/ci/cache");
}

}  // namespace
}  // namespace talvek::semantic

// talvek-surface_cache DIR [--rounds N] [--threads T]
//
// The cost of the surface cache on the work tree DIR (a git repository): the blob ids that git
// gives, the scan of every source file (node_modules, dist, build and dot-entries pruned) that
// fills a pack, writing that pack (cold), then in each of N rounds (default 5; medians printed)
// opening it, looking every file up (each look-up checks and decodes its entry, and the copy is
// dropped) on one thread and on T threads (default 2), and saving it again after one file changed
// (warm). The pack is written in a temporary directory.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "git/blob_ids.hpp"
#include "semantic/index.hpp"
#include "semantic/surface.hpp"
#include "semantic/surface_cache.hpp"
#include "support/fs.hpp"
#include "support/parallel.hpp"

namespace {

namespace fs = std::filesystem;
using talvek::semantic::ModuleSurface;
using talvek::semantic::SurfaceCache;

struct Source {
  std::string relative;
  std::string blob_id;  // the cache key
  ModuleSurface surface;
};

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

// The source files below `root` that have a blob id, scanned.
std::vector<Source> collect(const fs::path& root, const talvek::TextKeyedMap<std::string>& ids, std::size_t& bytes) {
  std::vector<Source> files;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code e;
    if (entry.is_symlink(e)) continue;
    if (entry.is_directory(e)) {
      if (name.starts_with(".") || name == "node_modules" || name == "dist" || name == "build") {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!entry.is_regular_file(e) || !talvek::semantic::has_source_extension(name)) continue;
    const std::string relative = fs::relative(entry.path(), root, e).generic_string();
    const auto id = ids.find(relative);
    if (id == ids.end()) continue;
    talvek::Result<std::string> text = talvek::read_file(entry.path().string());
    if (!text) continue;
    bytes += text->size();
    files.push_back({relative, talvek::semantic::surface_cache_key(id->second, relative),
                     talvek::semantic::scan_file_surface(relative, *text)});
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int rounds = 5;
  std::size_t threads = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--threads" && i + 1 < argc) {
      threads = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
    } else if (dir.empty() && !arg.starts_with("--")) {
      dir = std::string(arg);
    } else {
      std::fprintf(stderr, "usage: talvek-surface_cache DIR [--rounds N] [--threads T]\n");
      return 2;
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: talvek-surface_cache DIR [--rounds N] [--threads T]\n");
    return 2;
  }

  auto start = std::chrono::steady_clock::now();
  talvek::Result<talvek::TextKeyedMap<std::string>> ids = talvek::worktree_blob_ids(dir);
  const double ids_ms = millis_since(start);
  if (!ids) {
    std::fprintf(stderr, "talvek-surface_cache: %s\n", ids.error().display().c_str());
    return 1;
  }
  std::size_t bytes = 0;
  start = std::chrono::steady_clock::now();
  const std::vector<Source> files = collect(dir, *ids, bytes);
  const double scan_ms = millis_since(start);
  fmt::print("{} index entries with a blob id ({:.1f} ms); {} source files, {:.1f} MB, read and scanned on one core "
             "in {:.0f} ms\n",
             ids->size(), ids_ms, files.size(), bytes / 1e6, scan_ms);

  char pattern[] = "/tmp/talvek-surface-cache-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string cache_dir = pattern;
  const std::string version = talvek::semantic::surface_cache_version();
  {
    SurfaceCache cold = SurfaceCache::open(cache_dir, version);
    for (const Source& file : files) cold.add(file.blob_id, file.surface);
    start = std::chrono::steady_clock::now();
    if (!cold.save()) return 1;
    const double save_ms = millis_since(start);
    std::error_code e;
    fmt::print("cold save of {} entries: {:.1f} ms, pack {:.1f} MB\n", files.size(), save_ms,
               static_cast<double>(fs::file_size(cold.pack_path(), e)) / 1e6);
  }

  std::vector<double> open_ms, find_ms, parallel_ms, save_ms;
  for (int round = 0; round < rounds; ++round) {
    start = std::chrono::steady_clock::now();
    SurfaceCache warm = SurfaceCache::open(cache_dir, version);
    open_ms.push_back(millis_since(start));
    start = std::chrono::steady_clock::now();
    std::size_t found = 0;
    for (const Source& file : files) found += warm.find(file.blob_id).has_value() ? 1 : 0;
    find_ms.push_back(millis_since(start));
    if (found != files.size()) {
      std::fprintf(stderr, "talvek-surface_cache: found %zu of %zu\n", found, files.size());
      return 1;
    }
    // The same on a fresh cache, whose entries are decoded by T threads.
    SurfaceCache shared = SurfaceCache::open(cache_dir, version);
    start = std::chrono::steady_clock::now();
    talvek::parallel_for(files.size(), [&](std::size_t i) { (void)shared.find(files[i].blob_id); }, threads);
    parallel_ms.push_back(millis_since(start));
    // One file changed since: its new surface is added and the pack written again.
    warm.add(fmt::format("{:040x}", round + 1), files.front().surface);
    start = std::chrono::steady_clock::now();
    if (!warm.save()) return 1;
    save_ms.push_back(millis_since(start));
  }
  fmt::print("warm, medians of {} rounds: open {:.1f} ms, find all on one thread {:.1f} ms, on {} threads {:.1f} ms, "
             "save after one change {:.1f} ms\n",
             rounds, median(open_ms), median(find_ms), threads, median(parallel_ms), median(save_ms));
  fmt::print("looking every file up on one thread takes {:.3f} of reading and scanning them on one core\n",
             median(find_ms) / scan_ms);
  std::error_code e;
  fs::remove_all(cache_dir, e);
  return 0;
}

// talvek-assets ROOT ASSET... [--json]
// talvek-assets --read-only ROOT [--json]
//
// Runs one asset reference search over the workspace at ROOT for the given asset paths (relative
// to ROOT), every source file read from disk, and prints the time of the walk and search, the
// search's counts (source files, files read, texts reused, bytes searched), the number of
// workers, the peak resident set size (KiB) and the number of references per asset. With
// --read-only it only walks the same source files and reads each once on the same work pool (the
// baseline the search is measured against), and prints the time, files and bytes. With --json
// the same fields as one JSON object (snake_case keys: ms, source_files, files_read,
// texts_reused, bytes_searched, workers, max_rss_kib, references {asset: count}), as
// bench/assets.js reads it. Exit status 1 when the root cannot be read, 2 on a usage error.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "semantic/assets.hpp"
#include "semantic/index.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/parallel.hpp"
#include "support/walker.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: talvek-assets ROOT ASSET... [--json]\n"
    "       talvek-assets --read-only ROOT [--json]\n";

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ReadCounts {
  std::size_t files = 0;
  std::size_t unreadable = 0;
  std::size_t bytes = 0;
};

// The search's own walk and reads without the search: the same walk options and source test.
ReadCounts read_sources(const std::string& root) {
  std::vector<std::string> files;
  const talvek::Walker walker(talvek::WalkOptions{.root = root});
  walker.walk(
      [&](const talvek::WalkEntry& entry) {
        if (entry.kind == talvek::EntryKind::File && talvek::semantic::has_source_extension(entry.relative)) {
          files.emplace_back(entry.path);
        }
      },
      [](std::string_view) {});
  const std::vector<std::size_t> sizes = talvek::parallel_map<std::size_t>(files.size(), [&](std::size_t i) {
    talvek::Result<std::string> text = talvek::read_file(files[i]);
    return text ? text->size() : SIZE_MAX;
  });
  ReadCounts counts;
  counts.files = files.size();
  for (std::size_t size : sizes) {
    if (size == SIZE_MAX) {
      ++counts.unreadable;
    } else {
      counts.bytes += size;
    }
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> positional;
  bool json = false;
  bool read_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--read-only") {
      read_only = true;
    } else if (arg.starts_with("--")) {
      std::fputs(kUsage.data(), stderr);
      return 2;
    } else {
      positional.emplace_back(arg);
    }
  }
  if (positional.empty() || (read_only ? positional.size() != 1 : positional.size() < 2)) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  talvek::Result<std::string> root = talvek::canonicalize(positional[0]);
  if (!root) {
    fmt::print(stderr, "talvek-assets: {}: {}\n", positional[0], root.error().display());
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  const auto elapsed_ms = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  };

  if (read_only) {
    const ReadCounts counts = read_sources(*root);
    const double ms = elapsed_ms();
    if (json) {
      std::string out = "{\"root\":";
      talvek::append_json_string(out, *root);
      out += fmt::format(",\"ms\":{:.3f},\"source_files\":{},\"unreadable\":{},\"bytes\":{},\"workers\":{},"
                         "\"max_rss_kib\":{}}}\n",
                         ms, counts.files, counts.unreadable, counts.bytes, talvek::worker_count(), peak_rss_kib());
      std::fputs(out.c_str(), stdout);
      return 0;
    }
    fmt::print("root          {}\n", *root);
    fmt::print("walk + read   {:.1f} ms\n", ms);
    fmt::print("source files  {} ({} unreadable)\n", counts.files, counts.unreadable);
    fmt::print("bytes         {}\n", counts.bytes);
    fmt::print("workers       {}\n", talvek::worker_count());
    fmt::print("peak RSS      {} KiB\n", peak_rss_kib());
    return 0;
  }

  const std::vector<std::string> assets(positional.begin() + 1, positional.end());
  talvek::semantic::AssetReferenceFinder finder = talvek::semantic::create_asset_reference_finder(*root);
  talvek::semantic::AssetSearchStats stats;
  const std::map<std::string, std::vector<talvek::semantic::AssetReference>> found =
      finder.find_asset_references(assets, {}, &stats);
  const double ms = elapsed_ms();
  std::size_t total = 0;
  std::size_t assets_found = 0;
  for (const auto& [asset, references] : found) {
    total += references.size();
    assets_found += references.empty() ? 0 : 1;
  }

  if (json) {
    std::string out = "{\"root\":";
    talvek::append_json_string(out, *root);
    out += fmt::format(
        ",\"ms\":{:.3f},\"assets\":{},\"assets_referenced\":{},\"references_total\":{},\"source_files\":{},"
        "\"files_read\":{},\"texts_reused\":{},\"bytes_searched\":{},\"workers\":{},\"max_rss_kib\":{},"
        "\"references\":{{",
        ms, found.size(), assets_found, total, stats.source_files, stats.files_read, stats.texts_reused,
        stats.bytes_searched, talvek::worker_count(), peak_rss_kib());
    bool first = true;
    for (const auto& [asset, references] : found) {
      if (!first) out += ',';
      first = false;
      talvek::append_json_string(out, asset);
      out += fmt::format(":{}", references.size());
    }
    out += "}}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  fmt::print("root              {}\n", *root);
  fmt::print("walk + search     {:.1f} ms\n", ms);
  fmt::print("source files      {}\n", stats.source_files);
  fmt::print("files read        {}\n", stats.files_read);
  fmt::print("texts reused      {}\n", stats.texts_reused);
  fmt::print("bytes searched    {}\n", stats.bytes_searched);
  fmt::print("workers           {}\n", talvek::worker_count());
  fmt::print("peak RSS          {} KiB\n", peak_rss_kib());
  fmt::print("references        {} to {} of {} assets\n", total, assets_found, found.size());
  for (const auto& [asset, references] : found) fmt::print("  {:6}  {}\n", references.size(), asset);
  return 0;
}

// talvek-surface DIR [--rounds N] [--quiet] [--scan-only]
//
// Scans every source file under DIR (node_modules, dist, build and dot-entries pruned) for its
// module surface, compares the records with the tree-based extraction of the same file, prints
// each mismatch, and then the speed of one core: the scan's MB/s beside the parse and binding that
// the index does (FileAnalysis::create), measured in the same run (the scan's median of N rounds,
// default 5; one round of the parse), in the thread's CPU time. The scan's speed is also given for
// the component files (whose scripts are parsed to build their program) and for the rest apart.
// Counts the files the scan was unsure of, by reason, and the files whose tree has parse errors
// (their mismatches are counted apart). Exit status 1 when some file without parse errors
// mismatches, 2 on a usage error. With --scan-only, only the scan's rounds run (for a profiler).
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "semantic/index.hpp"
#include "semantic/script_blocks.hpp"
#include "semantic/surface.hpp"
#include "semantic/surface_check.hpp"
#include "support/fs.hpp"

namespace {

namespace fs = std::filesystem;
using talvek::semantic::FileAnalysis;
using talvek::semantic::ModuleSurface;

struct Source {
  std::string relative;
  std::string text;
};

std::vector<Source> collect(const fs::path& root) {
  std::vector<Source> files;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const fs::directory_entry& entry = *it;
    const std::string name = entry.path().filename().string();
    std::error_code e;
    if (entry.is_symlink(e)) {
      if (entry.is_directory(e)) it.disable_recursion_pending();
      continue;
    }
    if (entry.is_directory(e)) {
      if (name.starts_with(".") || name == "node_modules" || name == "dist" || name == "build") {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!entry.is_regular_file(e) || !talvek::semantic::has_source_extension(name)) continue;
    talvek::Result<std::string> text = talvek::read_file(entry.path().string());
    if (!text) continue;
    files.push_back({fs::relative(entry.path(), root, e).generic_string(), std::move(*text)});
  }
  std::ranges::sort(files, {}, &Source::relative);
  return files;
}

// The CPU time of this thread: on a shared machine the wall clock also counts the time that other
// processes hold the core.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

volatile std::size_t g_sink = 0;

}  // namespace

int main(int argc, char** argv) {
  std::string root;
  int rounds = 5;
  bool quiet = false;
  bool scan_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--scan-only") {
      scan_only = true;
    } else if (root.empty() && !arg.starts_with("--")) {
      root = arg;
    } else {
      std::fputs("usage: talvek-surface DIR [--rounds N] [--quiet] [--scan-only]\n", stderr);
      return 2;
    }
  }
  if (root.empty()) {
    std::fputs("usage: talvek-surface DIR [--rounds N] [--quiet] [--scan-only]\n", stderr);
    return 2;
  }
  if (std::error_code e; fs::is_regular_file(root, e)) {
    // One file: both sides' records.
    talvek::Result<std::string> text = talvek::read_file(root);
    if (!text) return 1;
    const ModuleSurface scan = talvek::semantic::scan_file_surface(root, *text);
    const auto analysis = FileAnalysis::create(root, *text);
    const talvek::semantic::TreeSurface tree = talvek::semantic::tree_surface(*analysis, root);
    if (scan.unsure) fmt::print("scan unsure at byte {}: {}\n", scan.unsure_offset, scan.unsure_reason);
    for (const auto& r : scan.imports) fmt::print("scan {}\n", talvek::semantic::describe(r));
    for (const auto& r : scan.exports) fmt::print("scan {}\n", talvek::semantic::describe(r));
    for (const auto& r : tree.imports) fmt::print("tree {}\n", talvek::semantic::describe(r));
    for (const auto& r : tree.exports) fmt::print("tree {}\n", talvek::semantic::describe(r));
    fmt::print("parse errors {}\n", tree.parse_errors);
    return 0;
  }
  const std::vector<Source> files = collect(root);
  std::size_t bytes = 0;
  for (const Source& f : files) bytes += f.text.size();

  // The scan, single-threaded: the component files (which parse their scripts) apart from the rest.
  std::vector<std::size_t> order;
  std::size_t component_files = 0, component_bytes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (talvek::semantic::component_format(files[i].relative)) {
      ++component_files;
      component_bytes += files[i].text.size();
    } else {
      order.push_back(i);
    }
  }
  const std::size_t first_component = order.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (talvek::semantic::component_format(files[i].relative)) order.push_back(i);
  }
  std::vector<double> scan_times, other_times, component_times;
  std::vector<ModuleSurface> surfaces(files.size());
  for (int round = 0; round < rounds; ++round) {
    const double start = thread_seconds();
    double middle = start;
    for (std::size_t k = 0; k < order.size(); ++k) {
      if (k == first_component) middle = thread_seconds();
      const std::size_t i = order[k];
      surfaces[i] = talvek::semantic::scan_file_surface(files[i].relative, files[i].text);
    }
    const double end = thread_seconds();
    if (first_component == order.size()) middle = end;
    scan_times.push_back(end - start);
    other_times.push_back(middle - start);
    component_times.push_back(end - middle);
    g_sink = g_sink + surfaces.size();
  }
  const auto median = [](std::vector<double>& times) {
    std::ranges::sort(times);
    return times[times.size() / 2];
  };
  const double scan_seconds = median(scan_times);
  const double mb = static_cast<double>(bytes) / 1e6;
  const double component_mb = static_cast<double>(component_bytes) / 1e6;
  const std::string split =
      component_files == 0
          ? std::string()
          : fmt::format("  (component files: {} files, {:.2f} MB, {:.1f} MB/s; the rest {:.1f} MB/s)", component_files,
                        component_mb, component_mb / median(component_times), (mb - component_mb) / median(other_times));
  if (scan_only) {
    fmt::print("files {}  source {:.1f} MB\none core: scan {:.1f} MB/s (median of {}){}\n", files.size(), mb,
               mb / scan_seconds, rounds, split);
    return 0;
  }

  // The parse and binding, single-threaded, and the comparison.
  double parse_seconds = 0;
  std::size_t unsure = 0, parse_error_files = 0, mismatches = 0, error_mismatches = 0, unsure_with_errors = 0;
  std::map<std::string_view, std::size_t> reasons;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const double start = thread_seconds();
    const std::unique_ptr<FileAnalysis> analysis = FileAnalysis::create(files[i].relative, files[i].text);
    parse_seconds += thread_seconds() - start;
    const talvek::semantic::TreeSurface tree = talvek::semantic::tree_surface(*analysis, files[i].relative);
    const ModuleSurface& scan = surfaces[i];
    if (tree.parse_errors > 0) ++parse_error_files;
    if (scan.unsure) {
      ++unsure;
      ++reasons[scan.unsure_reason];
      if (tree.parse_errors > 0) ++unsure_with_errors;
      if (!quiet) fmt::print("unsure {} at byte {}: {}\n", files[i].relative, scan.unsure_offset, scan.unsure_reason);
      continue;
    }
    const std::string difference = talvek::semantic::surface_difference(scan, tree);
    if (difference.empty()) continue;
    if (tree.parse_errors > 0) {
      ++error_mismatches;
      if (!quiet) fmt::print("mismatch (tree has {} parse errors) {}\n{}", tree.parse_errors, files[i].relative, difference);
    } else {
      ++mismatches;
      fmt::print("mismatch {}\n{}", files[i].relative, difference);
    }
  }

  fmt::print("files {}  source {:.1f} MB  tree parse errors in {} files\n", files.size(), mb, parse_error_files);
  fmt::print("mismatches {} (and {} in files with parse errors)  unsure {} ({:.2f}%, {} of them with parse errors)\n",
             mismatches, error_mismatches, unsure, files.empty() ? 0.0 : 100.0 * unsure / files.size(),
             unsure_with_errors);
  for (const auto& [reason, count] : reasons) fmt::print("  unsure {:6}  {}\n", count, reason);
  fmt::print("one core: scan {:.1f} MB/s (median of {}), parse + bind {:.1f} MB/s, ratio {:.1f}x{}\n",
             mb / scan_seconds, rounds, mb / parse_seconds, parse_seconds / scan_seconds, split);
  return mismatches > 0 ? 1 : 0;
}

// talvek-index ROOT [--json] [--full]
//
// Discovers the workspace's projects, builds the semantic index of their source files (with
// --full, every file parsed up front, as the analysis's reference mode does) and prints
// its size and the time of each stage: files, source bytes, imports, import-index keys,
// re-export keys, walk / analyze / resolve / re-export times in ms, the number of workers, and
// the peak resident set size (KiB) with its ratio to the source bytes, the bytes the index keeps
// per part (texts, trees, models, line starts), and how many files it parsed. With --json the
// same fields as one JSON object (snake_case keys: files, source_bytes, walk_ms, ..., workers,
// max_rss_kib, parsed), as bench/semantic.js reads it. Exit status 1 when the root or its projects cannot be read, 2 on a
// usage error.
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/profiler.hpp"
#include "semantic/index.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/parallel.hpp"
#include "workspace/discovery.hpp"

namespace {

constexpr std::string_view kUsage = "usage: talvek-index ROOT [--json] [--full]\n";

double millis(std::uint64_t nanos) { return static_cast<double>(nanos) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  std::string root_argument;
  bool json = false;
  bool full = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--full") {
      full = true;
    } else if (root_argument.empty() && !arg.starts_with("--")) {
      root_argument = arg;
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (root_argument.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  talvek::Result<std::string> root = talvek::canonicalize(root_argument);
  if (!root) {
    fmt::print(stderr, "talvek-index: {}: {}\n", root_argument, root.error().display());
    return 1;
  }
  talvek::Result<std::vector<talvek::Project>> projects = talvek::discover_workspace_projects(*root);
  if (!projects) {
    fmt::print(stderr, "talvek-index: {}\n", projects.error().display());
    return 1;
  }

  talvek::semantic::IndexBuildTimings timings;
  const talvek::semantic::SemanticIndex index = talvek::semantic::build_semantic_index(
      *projects, *root, std::make_shared<talvek::Profiler>(false), &timings, 0,
      full ? talvek::semantic::IndexMode::Full : talvek::semantic::IndexMode::Lazy);

  // What the index keeps, by part (capacities, not counting the allocator's own overhead).
  std::size_t text_bytes = 0;
  std::size_t tree_bytes = 0;
  std::size_t model_bytes = 0;
  std::size_t line_bytes = 0;
  for (const auto& [path, file] : index.files) {
    const talvek::semantic::FileAnalysis* analysis = file->parsed();
    if (analysis == nullptr) continue;
    text_bytes += analysis->text.capacity();
    tree_bytes += analysis->tree.retained_bytes();
    model_bytes += analysis->model.retained_bytes();
    line_bytes += (analysis->lines.line_count() + analysis->top_level.capacity()) * sizeof(std::uint32_t);
  }

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const long peak_rss_kib = usage.ru_maxrss;
  const double rss_ratio =
      timings.source_bytes == 0 ? 0.0 : static_cast<double>(peak_rss_kib) * 1024.0 / static_cast<double>(timings.source_bytes);

  if (json) {
    std::string out = "{\"root\":";
    talvek::append_json_string(out, *root);
    out += fmt::format(
        ",\"projects\":{},\"files\":{},\"source_bytes\":{},\"imports\":{},\"import_index_keys\":{},"
        "\"reexport_keys\":{},\"walk_ms\":{:.3f},\"analyze_ms\":{:.3f},\"resolve_ms\":{:.3f},"
        "\"reexport_ms\":{:.3f},\"workers\":{},\"max_rss_kib\":{},\"rss_per_source_byte\":{:.3f},"
        "\"text_bytes\":{},\"tree_bytes\":{},\"model_bytes\":{},\"line_bytes\":{},\"parsed\":{}}}\n",
        projects->size(), timings.files, timings.source_bytes, timings.imports, index.import_index.size(),
        index.reexport_index.size(), millis(timings.walk_nanos), millis(timings.analyze_nanos),
        millis(timings.resolve_nanos), millis(timings.reexport_nanos), talvek::worker_count(), peak_rss_kib,
        rss_ratio, text_bytes, tree_bytes, model_bytes, line_bytes, timings.parsed);
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  fmt::print("root               {}\n", *root);
  fmt::print("projects           {}\n", projects->size());
  fmt::print("files              {}\n", timings.files);
  fmt::print("source bytes       {}\n", timings.source_bytes);
  fmt::print("imports            {}\n", timings.imports);
  fmt::print("parsed             {}\n", timings.parsed);
  fmt::print("import index keys  {}\n", index.import_index.size());
  fmt::print("re-export keys     {}\n", index.reexport_index.size());
  fmt::print("walk               {:.1f} ms\n", millis(timings.walk_nanos));
  fmt::print("analyze            {:.1f} ms\n", millis(timings.analyze_nanos));
  fmt::print("resolve            {:.1f} ms\n", millis(timings.resolve_nanos));
  fmt::print("re-export          {:.1f} ms\n", millis(timings.reexport_nanos));
  fmt::print("workers            {}\n", talvek::worker_count());
  fmt::print("peak RSS           {} KiB ({:.2f}x source bytes)\n", peak_rss_kib, rss_ratio);
  fmt::print("kept: text {}, trees {}, models {}, line starts {} bytes\n", text_bytes, tree_bytes, model_bytes,
             line_bytes);
  return 0;
}

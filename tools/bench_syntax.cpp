// talvek-bench_syntax [--rounds N] --group NAME FILE... [--group NAME FILE...]...
//
// Single-threaded speed of the parser's bare parse (syntax::parse_only), of our parse (parse and
// conversion into our tree) and of parse + SemanticModel::build, over the files of each group,
// measured in the same run: every round runs the three once each, in a rotating order, and the
// median round counts. Prints MB/s of each, their ratio to the bare parse, and the bytes the tree
// and model retain per source byte (over the group, and the largest of one file).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/model.hpp"
#include "semantic/syntax/tree.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace {

using talvek::semantic::SemanticModel;
using talvek::syntax::Language;

struct Source {
  std::string path;
  std::string text;
  Language language;
};

struct Group {
  std::string name;
  std::vector<Source> files;
  std::size_t bytes = 0;
};

volatile std::size_t g_sink = 0;  // keeps the measured work from being optimised away

double seconds_of(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void bare(const Group& group) {
  std::size_t nodes = 0;
  for (const auto& f : group.files) nodes += talvek::syntax::parse_only(f.text, f.language);
  g_sink = g_sink + nodes;
}

void ours(const Group& group) {
  std::size_t nodes = 0;
  for (const auto& f : group.files) nodes += talvek::syntax::parse(f.text, f.language).size();
  g_sink = g_sink + nodes;
}

void bound(const Group& group) {
  std::size_t symbols = 0;
  for (const auto& f : group.files) {
    const auto tree = talvek::syntax::parse(f.text, f.language);
    symbols += SemanticModel::build(tree).symbols().size();
  }
  g_sink = g_sink + symbols;
}

void measure(const Group& group, int rounds) {
  using Work = void (*)(const Group&);
  constexpr Work kWork[] = {bare, ours, bound};
  constexpr const char* kNames[] = {"bare parse", "parse + conversion", "parse + conversion + binding"};
  std::vector<double> times[3];
  for (int w = 0; w < 3; ++w) kWork[w](group);  // warm-up: page in the code and the allocator
  for (int round = 0; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      const int w = (round + k) % 3;
      times[w].push_back(seconds_of([&] { kWork[w](group); }));
    }
  }
  std::size_t retained = 0;
  double worst = 0;
  std::string worst_file;
  for (const auto& f : group.files) {
    const auto tree = talvek::syntax::parse(f.text, f.language);
    const auto model = SemanticModel::build(tree);
    const std::size_t bytes = tree.retained_bytes() + model.retained_bytes();
    retained += bytes;
    const double per_byte = f.text.empty() ? 0 : static_cast<double>(bytes) / static_cast<double>(f.text.size());
    if (per_byte > worst) {
      worst = per_byte;
      worst_file = f.path;
    }
  }
  const double megabytes = static_cast<double>(group.bytes) / 1e6;
  const double base = median(times[0]);
  std::printf("%s: %zu files, %.2f MB, %d rounds (median)\n", group.name.c_str(), group.files.size(), megabytes, rounds);
  for (int w = 0; w < 3; ++w) {
    const double t = median(times[w]);
    std::printf("  %-30s %8.1f ms  %7.2f MB/s  %5.2fx bare\n", kNames[w], t * 1e3, megabytes / t, base / t);
  }
  std::printf("  retained by tree + model: %.2f bytes per source byte (largest: %.2f, %s)\n",
              group.bytes ? static_cast<double>(retained) / static_cast<double>(group.bytes) : 0.0, worst,
              talvek::debug_path(worst_file).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  std::vector<Group> groups;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--group" && i + 1 < argc) {
      groups.push_back(Group{argv[++i], {}, 0});
    } else if (arg.starts_with("--") || groups.empty()) {
      std::fputs("usage: talvek-bench_syntax [--rounds N] --group NAME FILE... [--group NAME FILE...]...\n", stderr);
      return 2;
    } else {
      auto text = talvek::read_file(std::string(arg));
      if (!text) {
        std::fprintf(stderr, "talvek-bench_syntax: cannot read %s: %s\n", argv[i], text.error().display().c_str());
        return 1;
      }
      auto& group = groups.back();
      group.bytes += text->size();
      group.files.push_back(Source{std::string(arg), std::move(*text), talvek::syntax::language_for_path(arg)});
    }
  }
  if (groups.empty()) {
    std::fputs("usage: talvek-bench_syntax [--rounds N] --group NAME FILE... [--group NAME FILE...]...\n", stderr);
    return 2;
  }
  for (const auto& group : groups) measure(group, rounds);
  return 0;
}

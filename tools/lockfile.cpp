// talvek-lockfile FILE [--kind npm|yarn|pnpm|bun] [--json]
//
// Parses one lockfile and prints what it cost and what it holds: the file's bytes, the time to
// read it and the time to parse it (ms, measured separately), the number of package entries, of
// direct dependencies and of requested ranges (over every entry), the bytes the record's arena
// holds, and the peak resident set size (KiB) with its ratio to the file's bytes. The kind comes
// from the file name's suffix (package-lock.json, yarn.lock, pnpm-lock.yaml, bun.lock) unless
// --kind names it. With --json the same fields as one JSON object (snake_case keys: bytes,
// read_ms, parse_ms, packages, direct_dependencies, ranges, arena_bytes, max_rss_kib), as
// bench/lockfile.js reads it. Exit status 1 when the file cannot be read or parsed (the error's
// display text on stderr), 2 on a usage error.
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "lockfile/lockfile.hpp"
#include "lockfile/parsed.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"

namespace {

using talvek::lockfile::LockfileKind;

constexpr std::string_view kUsage = "usage: talvek-lockfile FILE [--kind npm|yarn|pnpm|bun] [--json]\n";

std::optional<LockfileKind> kind_from_name(std::string_view name) {
  if (name == "npm") return LockfileKind::Npm;
  if (name == "yarn") return LockfileKind::Yarn;
  if (name == "pnpm") return LockfileKind::Pnpm;
  if (name == "bun") return LockfileKind::Bun;
  return std::nullopt;
}

// The kind whose file name `path` ends with, so that "old.package-lock.json" counts too.
std::optional<LockfileKind> kind_from_path(std::string_view path) {
  for (const LockfileKind kind : {LockfileKind::Npm, LockfileKind::Yarn, LockfileKind::Pnpm, LockfileKind::Bun}) {
    if (path.ends_with(talvek::lockfile::lockfile_file_name(kind))) return kind;
  }
  return std::nullopt;
}

std::string_view kind_label(LockfileKind kind) {
  switch (kind) {
    case LockfileKind::Npm: return "npm";
    case LockfileKind::Yarn: return "yarn";
    case LockfileKind::Pnpm: return "pnpm";
    case LockfileKind::Bun: return "bun";
  }
  return {};
}

double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  std::optional<LockfileKind> kind;
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      json = true;
    } else if (arg == "--kind" && i + 1 < argc && !kind) {
      kind = kind_from_name(argv[++i]);
      if (!kind) {
        fmt::print(stderr, "talvek-lockfile: unknown kind '{}'\n{}", argv[i], kUsage);
        return 2;
      }
    } else if (file.empty() && !arg.starts_with("--")) {
      file = arg;
    } else {
      std::fputs(kUsage.data(), stderr);
      return 2;
    }
  }
  if (file.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  if (!kind) kind = kind_from_path(file);
  if (!kind) {
    fmt::print(stderr, "talvek-lockfile: cannot tell the kind of {} from its name; give --kind\n", file);
    return 2;
  }

  const auto read_start = std::chrono::steady_clock::now();
  talvek::Result<std::string> text = talvek::read_file(file);
  const double read_ms = millis_since(read_start);
  if (!text) {
    fmt::print(stderr, "talvek-lockfile: {}: {}\n", file, text.error().display());
    return 1;
  }

  const std::vector<std::string> manifests;
  const auto parse_start = std::chrono::steady_clock::now();
  talvek::Result<talvek::lockfile::ParsedLockfile> parsed = talvek::lockfile::parse_lockfile(*text, *kind, manifests);
  const double parse_ms = millis_since(parse_start);
  if (!parsed) {
    fmt::print(stderr, "talvek-lockfile: {}: {}\n", file, parsed.error().display());
    return 1;
  }

  std::size_t ranges = 0;
  for (const auto& [key, package] : parsed->packages) ranges += package.dependency_ranges.size();

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const long peak_rss_kib = usage.ru_maxrss;
  const std::size_t bytes = text->size();
  const double rss_ratio = bytes == 0 ? 0.0 : static_cast<double>(peak_rss_kib) * 1024.0 / static_cast<double>(bytes);
  const std::string_view kind_name = kind_label(*kind);

  if (json) {
    std::string out = "{\"file\":";
    talvek::append_json_string(out, file);
    out += ",\"kind\":";
    talvek::append_json_string(out, kind_name);
    out += fmt::format(
        ",\"bytes\":{},\"read_ms\":{:.3f},\"parse_ms\":{:.3f},\"packages\":{},\"direct_dependencies\":{},"
        "\"ranges\":{},\"arena_bytes\":{},\"max_rss_kib\":{},\"rss_per_byte\":{:.3f}}}\n",
        bytes, read_ms, parse_ms, parsed->packages.size(), parsed->direct_dependencies.size(), ranges,
        parsed->arena.allocated(), peak_rss_kib, rss_ratio);
    std::fputs(out.c_str(), stdout);
    return 0;
  }
  fmt::print("file                 {}\n", file);
  fmt::print("kind                 {}\n", kind_name);
  fmt::print("bytes                {}\n", bytes);
  fmt::print("read                 {:.1f} ms\n", read_ms);
  fmt::print("parse                {:.1f} ms\n", parse_ms);
  fmt::print("packages             {}\n", parsed->packages.size());
  fmt::print("direct dependencies  {}\n", parsed->direct_dependencies.size());
  fmt::print("ranges               {}\n", ranges);
  fmt::print("arena                {} bytes\n", parsed->arena.allocated());
  fmt::print("peak RSS             {} KiB ({:.2f}x file bytes)\n", peak_rss_kib, rss_ratio);
  return 0;
}

#include "core/profiler.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

namespace talvek {

namespace {

constexpr std::uint64_t kNanosPerMilli = 1'000'000;

// The box is 61 columns wide: a bar, 59 columns inside, a bar.
constexpr std::string_view kTopBorder = "╔═══════════════════════════════════════════════════════════╗\n";
constexpr std::string_view kSeparator = "╠═══════════════════════════════════════════════════════════╣\n";
constexpr std::string_view kBottomBorder = "╚═══════════════════════════════════════════════════════════╝\n";
constexpr std::string_view kBreakdownTop = "═══════════════════ TIME BREAKDOWN ═══════════════════\n";
constexpr std::string_view kBreakdownBottom = "═══════════════════════════════════════════════════════\n";
constexpr std::string_view kWarning = "   ⚠️  ";

// Whole microseconds per call from truncated milliseconds; 0 without calls.
std::uint64_t average_micros(std::uint64_t millis, std::uint64_t calls) {
  return calls == 0 ? 0 : millis * 1000 / calls;
}

double percent(std::uint64_t part, std::uint64_t whole) {
  return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole) * 100.0;
}

// A value row of the box: the label, the grouped value in 10 columns, then `tail`. The label
// carries the left bar; every tail ends with the blanks that bring the row to 61 columns.
void value_row(std::string& out, std::string_view label, std::uint64_t value, std::string_view tail) {
  fmt::format_to(std::back_inserter(out), "║   {:<20}{:>10}{}║\n", label, group_thousands(value), tail);
}

constexpr std::string_view kCountTail = "                          ";  // 26 blanks
constexpr std::string_view kMillisTail = " ms                       ";  // " ms", 23 blanks
constexpr std::string_view kMicrosTail = " μs                       ";  // " μs", 23 blanks

}  // namespace

CounterValues ProfilingCounters::snapshot() const {
  CounterValues values{};
  for (std::size_t i = 0; i < kCounterCount; ++i) values[i] = counters_[i].load(std::memory_order_relaxed);
  return values;
}

std::uint64_t steady_clock_nanos() {
  const auto since_epoch = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void Profiler::add_stage(Stage stage, std::uint64_t start, std::uint64_t count) {
  if (!enabled_) return;
  const std::uint64_t end = clock_();
  const auto i = static_cast<std::size_t>(stage);
  stage_nanos_[i].fetch_add(end - start, std::memory_order_relaxed);
  stage_counts_[i].fetch_add(count, std::memory_order_relaxed);
}

StageValues Profiler::stages() const {
  StageValues values{};
  for (std::size_t i = 0; i < kStageCount; ++i) {
    values[i] = {.nanos = stage_nanos_[i].load(std::memory_order_relaxed),
                 .count = stage_counts_[i].load(std::memory_order_relaxed)};
  }
  return values;
}

void Profiler::print_report() const {
  if (!enabled_) return;
  const std::string report = format_report(snapshot()) + format_stages(stages());
  // stderr is unbuffered: fwrite retries partial writes itself and reports a failure by a short
  // count, which is ignored on purpose.
  const std::size_t written = std::fwrite(report.data(), 1, report.size(), stderr);
  (void)written;
  std::fflush(stderr);
}

std::string group_thousands(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string format_report(const CounterValues& values) {
  const auto at = [&values](Counter counter) { return values[static_cast<std::size_t>(counter)]; };
  const std::uint64_t calls = at(Counter::ResolutionCalls);
  const std::uint64_t hits = at(Counter::ResolutionCacheHits);
  const std::uint64_t local_calls = at(Counter::LocalRefCalls);
  const std::uint64_t checks = at(Counter::ReexportChecks);
  const std::uint64_t extractions = at(Counter::SymbolExtractions);
  const std::uint64_t r = at(Counter::ResolutionNanos) / kNanosPerMilli;
  const std::uint64_t l = at(Counter::LocalRefNanos) / kNanosPerMilli;
  const std::uint64_t x = at(Counter::ReexportNanos) / kNanosPerMilli;
  const std::uint64_t s = at(Counter::SymbolExtractionNanos) / kNanosPerMilli;
  const double hit_rate = percent(hits, calls);

  std::string out;
  out.reserve(4096);
  out += '\n';
  out += kTopBorder;
  out += "║           PERFORMANCE PROFILING REPORT                    ║\n";
  out += kSeparator;

  out += "║ Module Resolution:                                        ║\n";
  value_row(out, "Total calls:", calls, kCountTail);
  value_row(out, "Cache hits:", hits, fmt::format(" ({:5.1f}%)                 ", hit_rate));
  value_row(out, "Time spent:", r, kMillisTail);
  value_row(out, "Avg per call:", average_micros(r, calls), kMicrosTail);
  out += kSeparator;

  out += "║ Reference Finding:                                        ║\n";
  value_row(out, "Symbol lookups:", at(Counter::SymbolLookups), kCountTail);
  value_row(out, "Local ref calls:", local_calls, kCountTail);
  value_row(out, "Time spent:", l, kMillisTail);
  value_row(out, "Avg per call:", average_micros(l, local_calls), kMicrosTail);
  out += kSeparator;

  out += "║ Re-export Checking:                                       ║\n";
  value_row(out, "Total checks:", checks, kCountTail);
  value_row(out, "Time spent:", x, kMillisTail);
  value_row(out, "Avg per check:", average_micros(x, checks), kMicrosTail);
  out += kSeparator;

  out += "║ Symbol Extraction:                                        ║\n";
  value_row(out, "Total extractions:", extractions, kCountTail);
  value_row(out, "Time spent:", s, kMillisTail);
  value_row(out, "Avg per extract:", average_micros(s, extractions), kMicrosTail);
  out += kBottomBorder;

  const std::uint64_t total = r + l + x + s;
  if (total > 0) {
    out += '\n';
    out += kBreakdownTop;
    const auto breakdown_row = [&](std::string_view label, std::uint64_t millis) {
      fmt::format_to(std::back_inserter(out), "{}{:>6} ms ({:5.1f}%)\n", label, millis, percent(millis, total));
    };
    breakdown_row("Resolution:     ", r);
    breakdown_row("Local refs:     ", l);
    breakdown_row("Re-exports:     ", x);
    breakdown_row("Symbol extract: ", s);
    out += kBreakdownBottom;
    out += '\n';
  }

  out += "💡 INSIGHTS:\n";
  if (calls > 100 && hit_rate < 50.0) {
    fmt::format_to(std::back_inserter(out), "{}Low cache hit rate ({:.1f}%) - consider pre-resolving imports\n",
                   kWarning, hit_rate);
  }
  if (hit_rate > 90.0) fmt::format_to(std::back_inserter(out), "   ✅ Excellent cache hit rate ({:.1f}%)\n", hit_rate);
  if (l < r) {
    out += kWarning;
    out += "Resolution is the bottleneck - optimize import resolution\n";
  } else if (r < l) {
    out += kWarning;
    out += "Local reference finding is the bottleneck\n";
  }
  out += '\n';
  return out;
}

std::string format_stages(const StageValues& values) {
  struct Line {
    std::string_view name;
    std::string_view items;
  };
  static constexpr std::array<Line, kStageCount> kLines{{
      {"git", "changed files"},
      {"inputs", "projects"},
      {"walk", "files"},
      {"scan", "files"},
      {"parse and bind", "files"},
      {"resolve", "specifiers"},
      {"trace", "changed files"},
      {"tear-down", "files"},
  }};
  std::string out;
  for (std::size_t i = 0; i < kStageCount; ++i) {
    const double millis = static_cast<double>(values[i].nanos) / static_cast<double>(kNanosPerMilli);
    fmt::format_to(std::back_inserter(out), "Stage {:<16}{:>10.1f} ms {:>10} {}\n", fmt::format("{}:", kLines[i].name),
                   millis, group_thousands(values[i].count), kLines[i].items);
  }
  return out;
}

}  // namespace talvek

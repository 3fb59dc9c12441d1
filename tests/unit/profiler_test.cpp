/*
 * Checks the profiler from two sides: the text built from counter and stage values, and the
 * measuring that fills them. The report tests make a CounterValues by hand and compare the
 * formatted text exactly or by its decisive part, which pins down spacing, truncation and
 * thresholds. Several measuring tests hand Profiler a fake clock, so elapsed times are exact and
 * the number of clock reads can be checked. That clock's count is global, so each test that uses
 * it sets it to zero before measuring.
 */
#include "core/profiler.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace talvek {
namespace {

// Starts from all zeros, so a test names just the counters it cares about. A counter listed twice
// keeps its last value, because entries are assigned and not added.
CounterValues counters(std::initializer_list<std::pair<Counter, std::uint64_t>> set) {
  CounterValues values{};
  for (const auto& [counter, value] : set) values[static_cast<std::size_t>(counter)] = value;
  return values;
}

// Display width of UTF-8 text whose characters are all single-width: its code points.
std::size_t columns(std::string_view text) {
  std::size_t n = 0;
  // In UTF-8 each byte of a character after its first has the form 10xxxxxx, so counting the other
  // bytes counts characters: "║" takes three bytes and adds 1.
  for (const unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// getline drops the newline, and text that ends with one yields no extra empty line at the end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The report from its insights heading to the end.
std::string insights_of(const std::string& report) {
  const std::size_t at = report.find("💡 INSIGHTS:\n");
  // substr would throw for npos. The stand-alone message instead makes the comparison fail with a
  // readable cause.
  return at == std::string::npos ? "(no insights heading)" : report.substr(at);
}

// Runs `body` with file descriptor 2 redirected to a temporary file; returns what was written.
std::string capture_stderr(const std::function<void()>& body) {
  // Text still buffered from before must reach the real stderr, or it would land in the captured
  // file.
  std::fflush(stderr);
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return "(no temporary file)";
  // A second descriptor for the original stderr, needed to put it back once dup2 has replaced
  // number 2.
  const int saved = ::dup(2);
  ::dup2(::fileno(file), 2);
  body();
  // Must come before descriptor 2 is restored, since text still in the buffer would otherwise go
  // to the real stderr and be lost to the caller.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string text;
  // The redirected descriptor shares its file offset with this stream, so after the writes the
  // position is at the end of the text and reading has to start over.
  std::rewind(file);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  return text;
}

// A fake monotonic clock: every read advances it by 1,000 ns and is counted.
std::atomic<std::uint64_t> g_clock_reads{0};
// The count goes up before the multiplication, so the first read after a reset to 0 returns 1,000
// and the second 2,000. It is atomic because a test also reads the clock from a second thread.
std::uint64_t fake_clock() { return ++g_clock_reads * 1000; }

TEST(ProfilerReportTest, GroupThousands) {
  // Covers both sides of the first comma, 999 and 1,000, leading groups of one, two and three
  // digits, and the largest 64-bit value.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {999999, "999,999"},
      {1234567, "1,234,567"},
      {UINT64_MAX, "18,446,744,073,709,551,615"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(group_thousands(value), text) << value;
}

// Nothing measured, as after a global trigger: every average is 0, no breakdown, no hint.
TEST(ProfilerReportTest, AllCountersZero) {
  // With no calls the hit rate and the averages have no divisor, and the report must show 0.0% and
  // 0 μs. The blank line after the insights heading is there even when no hint follows.
  EXPECT_EQ(format_report(CounterValues{}), R"txt(
╔═══════════════════════════════════════════════════════════╗
║           PERFORMANCE PROFILING REPORT                    ║
╠═══════════════════════════════════════════════════════════╣
║ Module Resolution:                                        ║
║   Total calls:                 0                          ║
║   Cache hits:                  0 (  0.0%)                 ║
║   Time spent:                  0 ms                       ║
║   Avg per call:                0 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Reference Finding:                                        ║
║   Symbol lookups:              0                          ║
║   Local ref calls:             0                          ║
║   Time spent:                  0 ms                       ║
║   Avg per call:                0 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Re-export Checking:                                       ║
║   Total checks:                0                          ║
║   Time spent:                  0 ms                       ║
║   Avg per check:               0 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Symbol Extraction:                                        ║
║   Total extractions:           0                          ║
║   Time spent:                  0 ms                       ║
║   Avg per extract:             0 μs                       ║
╚═══════════════════════════════════════════════════════════╝
💡 INSIGHTS:

)txt");
}

// Every section measured; a low hit rate over more than 100 calls; resolution dominates.
TEST(ProfilerReportTest, EverySectionMeasured) {
  // Nanoseconds are cut to whole milliseconds before averaging: 1,234,567,890 ns becomes 1,234 ms,
  // and 1,234,000 μs over 150 calls gives 8,226 μs. Likewise 12,500,000 ns becomes 12 ms, so 12
  // extractions average 1,000 μs and not 1,041. The average for reference finding divides by the
  // 42 local ref calls, not by the symbol lookups.
  const CounterValues values = counters({
      {Counter::ResolutionCalls, 150},
      {Counter::ResolutionCacheHits, 60},
      {Counter::ResolutionNanos, 1'234'567'890},
      {Counter::SymbolLookups, 1'234'567},
      {Counter::LocalRefCalls, 42},
      {Counter::LocalRefNanos, 250'999'999},
      {Counter::ReexportChecks, 9},
      {Counter::ReexportNanos, 3'000'000},
      {Counter::SymbolExtractions, 12},
      {Counter::SymbolExtractionNanos, 12'500'000},
  });
  // The breakdown's shares are taken of the summed whole milliseconds, 1,234 + 250 + 3 + 12 =
  // 1,499, so resolution gets 82.3%. Its times are printed without thousands separators, unlike
  // those in the box.
  EXPECT_EQ(format_report(values), R"txt(
╔═══════════════════════════════════════════════════════════╗
║           PERFORMANCE PROFILING REPORT                    ║
╠═══════════════════════════════════════════════════════════╣
║ Module Resolution:                                        ║
║   Total calls:               150                          ║
║   Cache hits:                 60 ( 40.0%)                 ║
║   Time spent:              1,234 ms                       ║
║   Avg per call:            8,226 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Reference Finding:                                        ║
║   Symbol lookups:      1,234,567                          ║
║   Local ref calls:            42                          ║
║   Time spent:                250 ms                       ║
║   Avg per call:            5,952 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Re-export Checking:                                       ║
║   Total checks:                9                          ║
║   Time spent:                  3 ms                       ║
║   Avg per check:             333 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Symbol Extraction:                                        ║
║   Total extractions:          12                          ║
║   Time spent:                 12 ms                       ║
║   Avg per extract:         1,000 μs                       ║
╚═══════════════════════════════════════════════════════════╝

═══════════════════ TIME BREAKDOWN ═══════════════════
Resolution:       1234 ms ( 82.3%)
Local refs:        250 ms ( 16.7%)
Re-exports:          3 ms (  0.2%)
Symbol extract:     12 ms (  0.8%)
═══════════════════════════════════════════════════════

💡 INSIGHTS:
   ⚠️  Low cache hit rate (40.0%) - consider pre-resolving imports
   ⚠️  Resolution is the bottleneck - optimize import resolution

)txt");
}

// Averages come from the truncated milliseconds (1,234 ms / 7 calls = 176,285 μs); an excellent
// hit rate; local reference finding dominates.
TEST(ProfilerReportTest, ExcellentRateAndLocalBottleneck) {
  // Seven calls are enough for the excellent-rate hint; the minimum of more than 100 calls applies
  // to the low-rate hint alone.
  const CounterValues values = counters({
      {Counter::ResolutionCalls, 7},
      {Counter::ResolutionCacheHits, 7},
      {Counter::ResolutionNanos, 1'234'000'000},
      {Counter::SymbolLookups, 5},
      {Counter::LocalRefCalls, 3},
      {Counter::LocalRefNanos, 2'000'000'000},
  });
  // The shares are 1,234 and 2,000 out of 3,234 ms, or 38.2% and 61.8%. The sections without calls
  // still appear in the box and in the breakdown, with zeros.
  EXPECT_EQ(format_report(values), R"txt(
╔═══════════════════════════════════════════════════════════╗
║           PERFORMANCE PROFILING REPORT                    ║
╠═══════════════════════════════════════════════════════════╣
║ Module Resolution:                                        ║
║   Total calls:                 7                          ║
║   Cache hits:                  7 (100.0%)                 ║
║   Time spent:              1,234 ms                       ║
║   Avg per call:          176,285 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Reference Finding:                                        ║
║   Symbol lookups:              5                          ║
║   Local ref calls:             3                          ║
║   Time spent:              2,000 ms                       ║
║   Avg per call:          666,666 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Re-export Checking:                                       ║
║   Total checks:                0                          ║
║   Time spent:                  0 ms                       ║
║   Avg per check:               0 μs                       ║
╠═══════════════════════════════════════════════════════════╣
║ Symbol Extraction:                                        ║
║   Total extractions:           0                          ║
║   Time spent:                  0 ms                       ║
║   Avg per extract:             0 μs                       ║
╚═══════════════════════════════════════════════════════════╝

═══════════════════ TIME BREAKDOWN ═══════════════════
Resolution:       1234 ms ( 38.2%)
Local refs:       2000 ms ( 61.8%)
Re-exports:          0 ms (  0.0%)
Symbol extract:      0 ms (  0.0%)
═══════════════════════════════════════════════════════

💡 INSIGHTS:
   ✅ Excellent cache hit rate (100.0%)
   ⚠️  Local reference finding is the bottleneck

)txt");
}

// Values up to ten columns wide ("99,999,999") keep the closing bars in line.
TEST(ProfilerReportTest, EveryBoxLineIs61Columns) {
  // The sets vary the width of the hit rate, from 0.0 through 40.0 to 100.0, as well as the
  // numbers. In the last one 99,999,999,000,000 ns becomes 99,999,999 ms, which fills ten columns
  // once the commas are in.
  const CounterValues sets[] = {
      CounterValues{},
      counters({{Counter::ResolutionCalls, 150}, {Counter::ResolutionCacheHits, 60}}),
      counters({{Counter::ResolutionCalls, 1'000'000}, {Counter::ResolutionCacheHits, 1'000'000},
                {Counter::ResolutionNanos, 99'999'999'000'000}, {Counter::SymbolLookups, 99'999'999},
                {Counter::LocalRefCalls, 1}, {Counter::LocalRefNanos, 5'000'000'000},
                {Counter::ReexportChecks, 1}, {Counter::ReexportNanos, 7'000'000},
                {Counter::SymbolExtractions, 3}, {Counter::SymbolExtractionNanos, 10'000'000'000}}),
  };
  for (const CounterValues& values : sets) {
    std::size_t box_lines = 0;
    for (const std::string& line : lines_of(format_report(values))) {
      // Breakdown rules begin with "═", which is not among these four characters, so they are left
      // out of the width check.
      const bool in_box = line.starts_with("║") || line.starts_with("╔") || line.starts_with("╠") ||
                          line.starts_with("╚");
      if (!in_box) continue;
      ++box_lines;
      EXPECT_EQ(columns(line), 61u) << line;
    }
    // Keeps the test from passing when no line is recognized as part of the box. The frame top,
    // title and first rule make 3, the sections 5 + 5 + 4 + 4 = 18, the rules between them 3, and
    // the bottom 1.
    EXPECT_EQ(box_lines, 25u);
  }
}

// What follows the insights heading, for hit rates around both thresholds and for the
// comparison of resolution and local-reference time, which is made in whole milliseconds.
TEST(ProfilerReportTest, Insights) {
  const std::string_view low = "   ⚠️  Low cache hit rate (";
  const std::string_view excellent = "   ✅ Excellent cache hit rate (";
  // A bottleneck hint needs a strict lead in whole milliseconds. 2,000,000 against 1,999,999 ns is
  // 2 ms against 1, so one nanosecond decides it, while 5,999,999 against 5,000,000 ns is 5 ms
  // each and gives no hint.
  const std::string resolution = "   ⚠️  Resolution is the bottleneck - optimize import resolution\n";
  const std::string local = "   ⚠️  Local reference finding is the bottleneck\n";
  struct Case {
    const char* name;
    CounterValues values;
    std::string expected;
  };
  // The low-rate hint needs more than 100 calls and a rate below 50%: 50 of 101 is 49.5% and gets
  // it, 500 of 1,000 does not, and neither does 0 of 100. The excellent-rate hint needs more than
  // 90%, so 9 of 10 gets nothing and 901 of 1,000 does.
  const Case cases[] = {
      {"150 calls, 40% hits", counters({{Counter::ResolutionCalls, 150}, {Counter::ResolutionCacheHits, 60}}),
       std::string(low) + "40.0%) - consider pre-resolving imports\n"},
      {"exactly 100 calls without a hit", counters({{Counter::ResolutionCalls, 100}}), ""},
      {"101 calls, just under half", counters({{Counter::ResolutionCalls, 101}, {Counter::ResolutionCacheHits, 50}}),
       std::string(low) + "49.5%) - consider pre-resolving imports\n"},
      {"1,000 calls, exactly half", counters({{Counter::ResolutionCalls, 1000}, {Counter::ResolutionCacheHits, 500}}),
       ""},
      {"exactly 90%", counters({{Counter::ResolutionCalls, 10}, {Counter::ResolutionCacheHits, 9}}), ""},
      {"just over 90%", counters({{Counter::ResolutionCalls, 1000}, {Counter::ResolutionCacheHits, 901}}),
       std::string(excellent) + "90.1%)\n"},
      {"resolution slower", counters({{Counter::ResolutionNanos, 2'000'000}, {Counter::LocalRefNanos, 1'999'999}}),
       resolution},
      {"local references slower", counters({{Counter::ResolutionNanos, 999'999}, {Counter::LocalRefNanos, 1'000'000}}),
       local},
      {"equal whole milliseconds",
       counters({{Counter::ResolutionNanos, 5'999'999}, {Counter::LocalRefNanos, 5'000'000}}), ""},
      {"excellent rate and a bottleneck",
       counters({{Counter::ResolutionCalls, 20},
                 {Counter::ResolutionCacheHits, 19},
                 {Counter::LocalRefNanos, 1'000'000}}),
       std::string(excellent) + "95.0%)\n" + local},
  };
  for (const Case& c : cases) {
    // The expected field holds only the hint lines. The heading and the closing blank line are
    // added here, so an empty field means that no hint may appear.
    EXPECT_EQ(insights_of(format_report(c.values)), "💡 INSIGHTS:\n" + c.expected + "\n") << c.name;
  }
}

// The breakdown appears when the whole milliseconds add up to more than 0, whichever part it is.
TEST(ProfilerReportTest, BreakdownNeedsWholeMilliseconds) {
  // The leading newline ties the match to the start of a line.
  const std::string_view heading = "\n═══════════════════ TIME BREAKDOWN ═══════════════════\n";
  const auto has_breakdown = [&](const CounterValues& values) {
    return format_report(values).find(heading) != std::string::npos;
  };
  // Each part is one nanosecond short of a millisecond. Added up as nanoseconds they would exceed
  // 3 ms, but each is cut to 0 first, so the sum is 0 and the breakdown stays away.
  EXPECT_FALSE(has_breakdown(counters({{Counter::ResolutionNanos, 999'999}, {Counter::LocalRefNanos, 999'999},
                                       {Counter::ReexportNanos, 999'999}, {Counter::SymbolExtractionNanos, 999'999}})));
  // Time in the last part alone is enough, and as 1 ms out of 1 ms it gets 100.0% while the others
  // stay listed with zeros.
  const std::string report = format_report(counters({{Counter::SymbolExtractionNanos, 1'000'000}}));
  EXPECT_NE(report.find(std::string(heading) +
                        "Resolution:          0 ms (  0.0%)\n"
                        "Local refs:          0 ms (  0.0%)\n"
                        "Re-exports:          0 ms (  0.0%)\n"
                        "Symbol extract:      1 ms (100.0%)\n"
                        "═══════════════════════════════════════════════════════\n\n💡 INSIGHTS:\n\n"),
            std::string::npos)
      << report;
}

// One line per stage in stage order, zeros for a stage that did not run; times to a tenth of
// a millisecond, counts grouped.
TEST(ProfilerReportTest, StageLines) {
  StageValues values{};
  // 12,345,678 ns prints as 12.3 ms. The 40,000 ns of the last stage print as 0.0 ms, yet its
  // count of 1 still shows. Times get no thousands separator, as 9876.5 shows.
  values[static_cast<std::size_t>(Stage::Git)] = {.nanos = 12'345'678, .count = 3};
  values[static_cast<std::size_t>(Stage::ParseBind)] = {.nanos = 9'876'543'210, .count = 52'203};
  values[static_cast<std::size_t>(Stage::Teardown)] = {.nanos = 40'000, .count = 1};
  EXPECT_EQ(format_stages(values),
            "Stage git:                  12.3 ms          3 changed files\n"
            "Stage inputs:                0.0 ms          0 projects\n"
            "Stage walk:                  0.0 ms          0 files\n"
            "Stage scan:                  0.0 ms          0 files\n"
            "Stage parse and bind:     9876.5 ms     52,203 files\n"
            "Stage resolve:               0.0 ms          0 specifiers\n"
            "Stage trace:                 0.0 ms          0 changed files\n"
            "Stage tear-down:             0.0 ms          1 files\n");
}

// A stage's parts add up, from any thread; a disabled profiler reads no clock for them.
TEST(ProfilerTest, StagePartsAddUp) {
  Profiler profiler(true, &fake_clock);
  g_clock_reads = 0;
  const std::uint64_t start = profiler.now();  // 1,000
  profiler.add_stage(Stage::Resolve, start, 10);  // ends at 2,000
  // now() is evaluated before add_stage runs, so it takes the third read, 3,000, and add_stage
  // ends the part at 4,000. That adds another 1,000 ns and brings the count to 15.
  std::thread other([&] { profiler.add_stage(Stage::Resolve, profiler.now(), 5); });
  // Joining before stages() is read makes sure the other thread's part is included.
  other.join();
  EXPECT_EQ(profiler.stages()[static_cast<std::size_t>(Stage::Resolve)], (StageValue{.nanos = 2'000, .count = 15}));

  Profiler disabled(false, &fake_clock);
  g_clock_reads = 0;
  // now() must skip the clock as well, because callers take the start time before add_stage can
  // tell that nothing is to be recorded.
  disabled.add_stage(Stage::Git, disabled.now(), 1);
  EXPECT_EQ(g_clock_reads, 0u);
  EXPECT_EQ(disabled.stages(), StageValues{});
}

TEST(ProfilerTest, DisabledMeasuresAndPrintsNothing) {
  auto profiler = std::make_shared<Profiler>(false, &fake_clock);
  g_clock_reads = 0;
  profiler->add(Counter::SymbolLookups, 5);
  {
    // A timer can end through finish() or through its destructor, as in the block below. Both ways
    // are tried, and neither may read the clock or count a call.
    Profiler::Timer timer = profiler->time(Counter::ResolutionCalls, Counter::ResolutionNanos);
    timer.finish();
  }
  { auto timer = profiler->time(Counter::LocalRefCalls, Counter::LocalRefNanos); }
  EXPECT_FALSE(profiler->enabled());
  EXPECT_EQ(g_clock_reads, 0u);
  EXPECT_EQ(profiler->snapshot(), CounterValues{});
  // The output must be entirely empty, without even a report full of zeros.
  EXPECT_EQ(capture_stderr([&] { profiler->print_report(); }), "");
}

TEST(ProfilerTest, TimerAddsOneCallAndItsElapsedTimeOnce) {
  Profiler profiler(true, &fake_clock);
  g_clock_reads = 0;
  {
    Profiler::Timer timer = profiler.time(Counter::ReexportChecks, Counter::ReexportNanos);
    // The timer started at read 1, so its end is read 6, at 6,000 ns.
    g_clock_reads += 4;  // five reads' worth of time passes: 5,000 ns
    timer.finish();
    timer.finish();
  }  // the destructor of a finished timer adds nothing
  {
    Profiler::Timer first = profiler.time(Counter::ReexportChecks, Counter::ReexportNanos);
    // moved is destroyed before first, in reverse order of declaration, and records the call. The
    // destructor of first then runs on a timer that was moved from and must add nothing.
    Profiler::Timer moved = std::move(first);
  }  // only the moved-to timer counts
  EXPECT_EQ(profiler.value(Counter::ReexportChecks), 2u);
  EXPECT_EQ(profiler.value(Counter::ReexportNanos), 5'000u + 1'000u);
  // The first timer accounts for its start, the four skipped reads and its end; the second for one
  // start and one end. A repeated finish() or a moved-from timer that still read the clock would
  // push the count past 8.
  EXPECT_EQ(g_clock_reads, 8u);
  profiler.add(Counter::SymbolExtractions, 3);
  EXPECT_EQ(profiler.snapshot(), counters({{Counter::ReexportChecks, 2}, {Counter::ReexportNanos, 6'000},
                                           {Counter::SymbolExtractions, 3}}));
}

TEST(ProfilerTest, RealClockTimesAreMeasured) {
  // Without a clock argument the profiler uses its default one, which has to advance with real
  // time for this test to pass.
  Profiler profiler(true);
  {
    auto timer = profiler.time(Counter::SymbolExtractions, Counter::SymbolExtractionNanos);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(profiler.value(Counter::SymbolExtractions), 1u);
  // sleep_for waits at least the time asked for, so only a lower bound is checked; a busy machine
  // may take much longer.
  EXPECT_GE(profiler.value(Counter::SymbolExtractionNanos), 2'000'000u);
}

TEST(ProfilerTest, PrintReportWritesTheReportToStandardError) {
  Profiler profiler(true);
  profiler.add(Counter::ResolutionCalls, 150);
  profiler.add(Counter::ResolutionCacheHits, 60);
  profiler.add(Counter::ResolutionNanos, 3'000'000);
  // The elapsed time comes from the real clock and differs from run to run, so the expected text
  // below is formatted from the profiler's own values.
  profiler.add_stage(Stage::Git, profiler.now(), 2);
  const std::string written = capture_stderr([&] { profiler.print_report(); });
  EXPECT_EQ(written, format_report(profiler.snapshot()) + format_stages(profiler.stages()));
  // The report ends with a blank line, and the stage lines follow straight after it.
  EXPECT_NE(written.find("\n\nStage git: "), std::string::npos) << written;
  // A fixed line, 60 hits of 150 calls being 40.0%, ties the output to the values added above. The
  // comparison with the formatters alone would also hold if the counters had been recorded
  // wrongly.
  EXPECT_NE(written.find("║   Cache hits:                 60 ( 40.0%)                 ║\n"), std::string::npos)
      << written;
}

TEST(ProfilerTest, ConcurrentAddsSum) {
  Profiler profiler(true);
  constexpr int kThreads = 8;
  constexpr int kRounds = 20'000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&profiler, t] {
      for (int i = 0; i < kRounds; ++i) {
        profiler.add(Counter::ResolutionCalls, 1);
        // Each thread adds a different amount, 1 to 8, so the total depends on every thread's
        // share: 20,000 rounds times 36 is 720,000.
        profiler.add(Counter::ResolutionNanos, static_cast<std::uint64_t>(t) + 1);
        // Ends with the loop body, so each round counts one call. The time it adds comes from the
        // real clock and is not checked.
        auto timer = profiler.time(Counter::LocalRefCalls, Counter::LocalRefNanos);
      }
    });
  }
  // The totals are read only after all threads have ended; a lost update would leave one below its
  // expected value, such as 160,000 calls.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(profiler.value(Counter::ResolutionCalls), std::uint64_t{kThreads} * kRounds);
  EXPECT_EQ(profiler.value(Counter::ResolutionNanos), std::uint64_t{kRounds} * (kThreads * (kThreads + 1) / 2));
  EXPECT_EQ(profiler.value(Counter::LocalRefCalls), std::uint64_t{kThreads} * kRounds);
}

}  // namespace
}  // namespace talvek

// Profiling of one analysis call: ten atomic counters for the four expensive activities of the
// semantic analysis (module resolution, local references, re-export checks, symbol extraction),
// the wall time and item count of each stage of the call, and the report printed on standard
// error at the end of the call: the boxed counters, then one line per stage.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace talvek {

// The counters, by position in the report's data. Names ending in "Nanos" hold nanoseconds.
enum class Counter : std::size_t {
  ResolutionCalls,
  ResolutionCacheHits,
  ResolutionNanos,
  SymbolLookups,
  LocalRefCalls,
  LocalRefNanos,
  ReexportChecks,
  ReexportNanos,
  SymbolExtractions,
  SymbolExtractionNanos,
};
inline constexpr std::size_t kCounterCount = 10;

using CounterValues = std::array<std::uint64_t, kCounterCount>;

// The stages of one call, in the order they run: the git queries, the discovery of its inputs
// (global inputs, attribution, resolution settings), the walk over the source files, the surface
// scan, the parse and binding of files, the resolution of their imports, the trace from the
// changed files, and the tear-down of what the call built.
enum class Stage : std::size_t { Git, Inputs, Walk, Scan, ParseBind, Resolve, Trace, Teardown };
inline constexpr std::size_t kStageCount = 8;

// A stage's wall time (summed over its parts) and the items it handled.
struct StageValue {
  std::uint64_t nanos = 0;
  std::uint64_t count = 0;
  bool operator==(const StageValue&) const = default;
};
using StageValues = std::array<StageValue, kStageCount>;

// Ten unsigned counters, zero at creation, only ever increased; every operation is one relaxed
// atomic access and may be made from any thread.
class ProfilingCounters {
 public:
  void add(Counter counter, std::uint64_t amount) {
    counters_[index(counter)].fetch_add(amount, std::memory_order_relaxed);
  }
  std::uint64_t value(Counter counter) const { return counters_[index(counter)].load(std::memory_order_relaxed); }
  CounterValues snapshot() const;

 private:
  static constexpr std::size_t index(Counter counter) { return static_cast<std::size_t>(counter); }
  std::array<std::atomic<std::uint64_t>, kCounterCount> counters_{};
};

// Reads a monotonic clock in nanoseconds. The profiler reads it only when enabled.
using MonotonicClock = std::uint64_t (*)();
std::uint64_t steady_clock_nanos();

// One per analysis call, shared (std::shared_ptr) by the pipeline, the semantic index and the
// reference finder. When disabled nothing is measured: no clock is read and no counter changes.
class Profiler {
 public:
  explicit Profiler(bool enabled, MonotonicClock clock = &steady_clock_nanos) : enabled_(enabled), clock_(clock) {}
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  bool enabled() const { return enabled_; }

  // Adds `amount` to `counter`; does nothing when disabled.
  void add(Counter counter, std::uint64_t amount) {
    if (enabled_) counters_.add(counter, amount);
  }
  std::uint64_t value(Counter counter) const { return counters_.value(counter); }
  CounterValues snapshot() const { return counters_.snapshot(); }

  // The clock when enabled, else 0: the start of a stage part for add_stage.
  std::uint64_t now() const { return enabled_ ? clock_() : 0; }
  // Adds the time since `start` (from now()) and `count` items to the stage; nothing when disabled.
  void add_stage(Stage stage, std::uint64_t start, std::uint64_t count);
  StageValues stages() const;

  // Measures one timed activity. Started by Profiler::time; on finish() (or destruction, whichever
  // comes first) adds 1 to its count counter and the elapsed nanoseconds to its time counter.
  // A timer of a disabled profiler reads no clock and adds nothing.
  class Timer {
   public:
    Timer(Timer&& other) noexcept
        : profiler_(other.profiler_), count_(other.count_), nanos_(other.nanos_), start_(other.start_) {
      other.profiler_ = nullptr;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    Timer& operator=(Timer&&) = delete;
    ~Timer() { finish(); }

    void finish();

   private:
    friend class Profiler;
    Timer(Profiler* profiler, Counter count, Counter nanos);

    Profiler* profiler_;  // null when disabled or already finished
    Counter count_;
    Counter nanos_;
    std::uint64_t start_ = 0;
  };

  [[nodiscard]] Timer time(Counter count, Counter nanos) { return Timer(enabled_ ? this : nullptr, count, nanos); }

  // Writes format_report(snapshot()) followed by format_stages(stages()) to standard error when
  // enabled, nothing otherwise. The report is diagnostic output: a failed write is ignored.
  void print_report() const;

 private:
  bool enabled_;
  MonotonicClock clock_;
  ProfilingCounters counters_;
  std::array<std::atomic<std::uint64_t>, kStageCount> stage_nanos_{};
  std::array<std::atomic<std::uint64_t>, kStageCount> stage_counts_{};
};

// A timer of `profiler`, or none when there is no profiler at all (a disabled profiler's timer
// reads no clock).
inline std::optional<Profiler::Timer> start_timer(const std::shared_ptr<Profiler>& profiler, Counter count,
                                                  Counter nanos) {
  std::optional<Profiler::Timer> timer;
  if (profiler) timer.emplace(profiler->time(count, nanos));
  return timer;
}

inline Profiler::Timer::Timer(Profiler* profiler, Counter count, Counter nanos)
    : profiler_(profiler), count_(count), nanos_(nanos) {
  if (profiler_ != nullptr) start_ = profiler_->clock_();
}

inline void Profiler::Timer::finish() {
  if (profiler_ == nullptr) return;
  const std::uint64_t end = profiler_->clock_();
  profiler_->counters_.add(count_, 1);
  profiler_->counters_.add(nanos_, end - start_);
  profiler_ = nullptr;
}

// The decimal digits of `value` with "," between groups of three counted from the right.
std::string group_thousands(std::uint64_t value);

// The whole report text for a set of counter values, from its leading empty line to its final one.
std::string format_report(const CounterValues& values);

// The lines that follow the report: one per stage, in stage order, with its wall time in
// milliseconds (one decimal) and its count; a stage that did not run shows zeros.
std::string format_stages(const StageValues& values);

}  // namespace talvek

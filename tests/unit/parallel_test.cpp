#include "support/parallel.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace talvek {
namespace {

TEST(ParallelTest, WorkerCountIsAtLeastOne) { EXPECT_GE(worker_count(), 1u); }

// Many more items than threads, with the default pool and with explicit sizes (more threads
// than this machine has CPUs included, so that the loop is really shared even on one CPU).
TEST(ParallelTest, ForVisitsEveryIndexExactlyOnce) {
  for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{16}}) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{20'000}}) {
      std::vector<std::atomic<int>> visits(count);
      parallel_for(count, [&](std::size_t i) { visits[i].fetch_add(1, std::memory_order_relaxed); }, threads);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(visits[i].load(), 1) << "index " << i << " of " << count << " on " << threads << " threads";
      }
    }
  }
}

TEST(ParallelTest, ForSharesTheWorkBetweenThreads) {
  std::mutex mutex;
  std::set<std::thread::id> seen;
  parallel_for(
      200,
      [&](std::size_t) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        const std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      },
      4);
  EXPECT_GT(seen.size(), 1u);
  EXPECT_LE(seen.size(), 4u);
}

// An exception thrown on a worker thread (memory that ran out) would end the process there; it
// reaches the caller instead, whichever thread threw it, and the loop stops handing out work.
TEST(ParallelTest, AnExceptionOfAnyThreadReachesTheCaller) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{16}}) {
    for (const std::size_t thrower : {std::size_t{0}, std::size_t{137}, std::size_t{999}}) {
      std::atomic<std::size_t> calls{0};
      EXPECT_THROW(parallel_for(
                       1000,
                       [&](std::size_t i) {
                         calls.fetch_add(1, std::memory_order_relaxed);
                         if (i == thrower) throw std::bad_alloc();
                       },
                       threads),
                   std::bad_alloc)
          << thrower << " on " << threads << " threads";
      EXPECT_LE(calls.load(), 1000u);
    }
  }
  EXPECT_THROW(parallel_map<int>(50, [](std::size_t i) -> int { if (i == 7) throw std::length_error("x"); return 1; }, 4),
               std::length_error);
}

TEST(ParallelTest, MapKeepsIndexOrder) {
  for (const std::size_t threads : {std::size_t{0}, std::size_t{1}, std::size_t{8}}) {
    // Early items take longest, so that later ones finish first.
    const std::vector<std::size_t> squares = parallel_map<std::size_t>(
        500,
        [](std::size_t i) {
          if (i < 8) std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return i * i;
        },
        threads);
    ASSERT_EQ(squares.size(), 500u);
    for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i) << "on " << threads << " threads";
  }
  EXPECT_TRUE(parallel_map<int>(0, [](std::size_t) { return 1; }).empty());
  EXPECT_EQ(parallel_map<int>(1, [](std::size_t i) { return static_cast<int>(i) + 7; }), std::vector<int>{7});
}

TEST(ParallelTest, MapTakesMoveOnlyResults) {
  const std::vector<std::optional<std::unique_ptr<int>>> results = parallel_map<std::optional<std::unique_ptr<int>>>(
      100,
      [](std::size_t i) -> std::optional<std::unique_ptr<int>> {
        if (i % 3 == 0) return std::nullopt;
        return std::make_unique<int>(static_cast<int>(i));
      },
      4);
  ASSERT_EQ(results.size(), 100u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (i % 3 == 0) {
      EXPECT_FALSE(results[i].has_value()) << i;
    } else {
      ASSERT_TRUE(results[i].has_value() && *results[i]) << i;
      EXPECT_EQ(**results[i], static_cast<int>(i));
    }
  }
}

}  // namespace
}  // namespace talvek

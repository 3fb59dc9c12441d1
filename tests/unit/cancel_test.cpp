#include "support/cancel.hpp"

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "git/process.hpp"
#include "semantic/syntax/tree.hpp"
#include "support/parallel.hpp"

namespace talvek {
namespace {

TEST(CancelTest, TheLoopStopsHandingOutIndicesAndThrowsOnTheCaller) {
  for (const std::size_t threads : {1u, 4u}) {
    CancelFlag flag{0};
    const CancelScope scope(&flag);
    std::atomic<std::size_t> ran{0};
    std::atomic<bool> helpers_see_the_flag{true};
    EXPECT_THROW(parallel_for(
                     100000,
                     [&](std::size_t i) {
                       if (current_cancel_flag() != &flag) helpers_see_the_flag = false;
                       if (i == 10) flag.store(1);
                       ++ran;
                     },
                     threads),
                 Cancelled)
        << threads << " threads";
    EXPECT_LT(ran.load(), 1000u) << threads << " threads";
    EXPECT_TRUE(helpers_see_the_flag.load()) << threads << " threads";
  }
  // Outside any scope nothing is cancelled.
  std::size_t ran = 0;
  parallel_for(50, [&](std::size_t) { ++ran; }, 1);
  EXPECT_EQ(ran, 50u);
}

TEST(CancelTest, AChildStillRunningIsKilledAndTheRunReportsItCancelled) {
  CancelFlag flag{0};
  const CancelScope scope(&flag);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    flag.store(1);
  });
  // Without the flag this would wait for the whole sleep.
  const auto output = run_program({"/bin/sleep", "600"}, "/");
  stopper.join();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error(), std::errc::operation_canceled);
}

TEST(CancelTest, AParseUnderASetFlagThrowsInsteadOfGivingAnEmptyTree) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "export function f" + std::to_string(i) + "(a: number) { return a * 2; }\n";
  CancelFlag flag{1};
  const CancelScope scope(&flag);
  EXPECT_THROW((void)syntax::parse(text, syntax::Language::TypeScript), Cancelled);
}

}  // namespace
}  // namespace talvek

/*
 * Checks that log calls format their arguments only while a sink is installed, and what a
 * CapturingSink keeps. A Counted argument counts, through a pointer, how often it is formatted, so
 * the tests see the formatting work itself. A sink takes records from its construction until it is
 * destroyed, so each test creates it before the calls it wants to see.
 */
#include "support/log.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace talvek {
namespace {

struct Counted {
  // A pointer, because format() gets a const reference and must still count into the test's own
  // variable.
  int* formats;
};

}  // namespace
}  // namespace talvek

template <>
struct fmt::formatter<talvek::Counted> : fmt::formatter<int> {
  auto format(const talvek::Counted& c, format_context& ctx) const {
    // Incremented before printing, so the first formatting yields 1, as in "value 1" below.
    ++*c.formats;
    return fmt::formatter<int>::format(*c.formats, ctx);
  }
};

namespace talvek {
namespace {

TEST(LogTest, WithoutSinkNothingIsFormatted) {
  int formats = 0;
  log::debug("talvek::core", "value {}", Counted{&formats});
  EXPECT_EQ(formats, 0);
  EXPECT_FALSE(log::enabled());
}

TEST(LogTest, CapturingSinkRecordsLevelTargetAndText) {
  log::CapturingSink sink;
  int formats = 0;
  log::debug("talvek::core", "value {}", Counted{&formats});
  log::warn("talvek::workspace::workspaces", "Walk error during workspace discovery: {}", "boom");
  EXPECT_EQ(sink.records(), (std::vector<log::CapturedRecord>{
                                {log::Level::Debug, "talvek::core", "value 1"},
                                {log::Level::Warn, "talvek::workspace::workspaces",
                                 "Walk error during workspace discovery: boom"},
                            }));
  EXPECT_EQ(sink.texts(log::Level::Warn, "talvek::core"), std::vector<std::string>{});
}

TEST(LogTest, SinksNestAndRestore) {
  log::CapturingSink outer;
  {
    log::CapturingSink inner;
    log::warn("t", "inner");
    EXPECT_EQ(inner.records().size(), 1u);
  }
  log::warn("t", "outer");
  // One record, not two: the inner sink did not pass its message on.
  ASSERT_EQ(outer.records().size(), 1u);
  EXPECT_EQ(outer.records()[0].text, "outer");
}

TEST(LogTest, ConcurrentWritersAreAllKept) {
  log::CapturingSink sink;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) log::debug("t", "{} {}", t, i);
    });
  }
  // Joined before the records are read; destroying a std::thread that is still joinable would also
  // terminate the process.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sink.records().size(), 1000u);
}

}  // namespace
}  // namespace talvek

#include "support/background_release.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace talvek {
namespace {

// Records where and when it was destroyed; the first one can be held up until released.
struct Tracked {
  std::atomic<int>* destroyed;
  std::thread::id* destroyed_on;
  std::atomic<bool>* hold = nullptr;
  ~Tracked() {
    while (hold != nullptr && hold->load()) std::this_thread::yield();
    *destroyed_on = std::this_thread::get_id();
    destroyed->fetch_add(1);
  }
};

TEST(BackgroundReleaseTest, FreesOnItsOwnThreadAndWaitsForAllOfIt) {
  std::atomic<int> destroyed{0};
  std::thread::id first_on;
  std::thread::id second_on;
  std::atomic<bool> hold{true};
  {
    BackgroundRelease release;
    release.release(std::make_shared<Tracked>(&destroyed, &first_on, &hold));
    release.release(std::make_shared<Tracked>(&destroyed, &second_on));
    release.release(nullptr);  // nothing to do
    // The caller goes on while the first object is still being let go of.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(destroyed.load(), 0);
    hold = false;
    release.wait_idle();
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_NE(first_on, std::this_thread::get_id());
    EXPECT_EQ(second_on, first_on);

    // Handed over and not waited for: the destructor frees it before returning.
    release.release(std::make_shared<Tracked>(&destroyed, &second_on));
  }
  EXPECT_EQ(destroyed.load(), 3);
}

TEST(BackgroundReleaseTest, AnUnusedOneStartsNoThread) {
  BackgroundRelease release;
  release.wait_idle();  // returns at once
}

}  // namespace
}  // namespace talvek

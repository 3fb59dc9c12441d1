// Freeing on a thread of its own: what a finished call built (hundreds of MB of small blocks at
// tens of thousands of files) is destroyed after its answer has gone back, not before. The owner
// outlives every call that hands it anything, and its destructor waits until all of it is
// freed, so nothing handed over outlives the owner.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace talvek {

class BackgroundRelease {
 public:
  BackgroundRelease() = default;
  BackgroundRelease(const BackgroundRelease&) = delete;
  BackgroundRelease& operator=(const BackgroundRelease&) = delete;
  // Waits until everything handed over is freed, then stops the thread.
  ~BackgroundRelease();

  // Takes `object` (its last owner, as a rule) and lets it go on the release thread, which is
  // started on first use; on the calling thread when no thread can be started.
  void release(std::shared_ptr<void> object);

  // Returns once everything handed over so far has been let go.
  void wait_idle();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<void>> pending_;
  bool busy_ = false;  // the thread is letting go of an object taken from `pending_`
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace talvek

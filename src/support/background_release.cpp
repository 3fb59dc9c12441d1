#include "support/background_release.hpp"

#include <system_error>
#include <utility>

namespace talvek {

BackgroundRelease::~BackgroundRelease() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundRelease::release(std::shared_ptr<void> object) {
  if (!object) return;
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&BackgroundRelease::run, this);
    } catch (const std::system_error&) {
      lock.unlock();
      object.reset();
      return;
    }
  }
  pending_.push_back(std::move(object));
  lock.unlock();
  changed_.notify_all();
}

void BackgroundRelease::wait_idle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

void BackgroundRelease::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
    if (pending_.empty()) return;  // stopping, with nothing left
    std::shared_ptr<void> object = std::move(pending_.front());
    pending_.pop_front();
    busy_ = true;
    lock.unlock();
    object.reset();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace talvek

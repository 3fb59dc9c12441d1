// Cancellation of a call that its caller can no longer wait for (a worker thread being
// terminated). The entry point that may be asked to stop makes a CancelFlag and opens a
// CancelScope with it; the pool and the other threads that work for the call open one with the
// same flag, so that any code of the call can ask whether it should stop. Long loops ask between
// items (the pool before each index), the parser while it parses, the process runner while a
// child runs. A stop unwinds the call with Cancelled, the one exception thrown on purpose: the
// call's entry point turns it into an error value, and the answer it would have made is never
// handed back.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>

namespace talvek {

// Nonzero once a stop is asked for. A size_t, since the parser reads the same word.
using CancelFlag = std::atomic<std::size_t>;
static_assert(CancelFlag::is_always_lock_free && sizeof(CancelFlag) == sizeof(std::size_t));

class Cancelled final : public std::exception {
 public:
  const char* what() const noexcept override { return "The call was cancelled"; }
};

// The flag of the call this thread works for, or nullptr outside any scope.
const CancelFlag* current_cancel_flag() noexcept;

// Makes `flag` this thread's for its lifetime (nullptr: none), then puts back the one before.
class CancelScope {
 public:
  explicit CancelScope(const CancelFlag* flag) noexcept;
  ~CancelScope();
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

 private:
  const CancelFlag* previous_;
};

inline bool cancel_requested(const CancelFlag* flag) noexcept {
  return flag != nullptr && flag->load(std::memory_order_relaxed) != 0;
}
inline bool cancel_requested() noexcept { return cancel_requested(current_cancel_flag()); }

// Throws Cancelled when this thread's call is asked to stop.
void throw_if_cancelled();

}  // namespace talvek

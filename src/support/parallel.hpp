// The parallel work pool: runs a loop body over [0, count) on one thread per available CPU (the
// calling thread included), handing out indices one at a time from an atomic counter so that
// items of very different cost balance out. Starting a thread can fail; the loop then runs on
// the threads that did start, and always at least on the calling thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/cancel.hpp"

namespace talvek {

// The number of CPUs this process may run on (its affinity mask), at least 1. Computed once.
std::size_t worker_count();

namespace detail {
// Calls `work(context)` on `threads` threads, the calling thread being one of them, and returns
// when every call has returned. Threads that cannot be started are done without.
void run_on_threads(std::size_t threads, void (*work)(void*), void* context);
}  // namespace detail

// Calls `body(i)` once for every i in [0, count) on min(threads, count) threads, where `threads`
// 0 means worker_count(); returns when all calls are done. `body` must be safe to call from
// several threads at once. An exception never leaves a worker thread (that would end the
// process): the first one thrown stops the loop from handing out more indices, and is thrown
// again on the calling thread once every thread is done. The helper threads work under the
// calling thread's cancel flag (support/cancel.hpp); once it is set no more indices are handed
// out, and the loop throws Cancelled when every thread is done.
template <class F>
void parallel_for(std::size_t count, F&& body, std::size_t threads = 0) {
  if (count == 0) return;
  if (threads == 0) threads = worker_count();
  threads = std::min(threads, count);
  const CancelFlag* const cancel = current_cancel_flag();
  if (threads == 1) {
    for (std::size_t i = 0; i < count; ++i) {
      if (cancel_requested(cancel)) throw Cancelled();
      body(i);
    }
    return;
  }
  struct Context {
    std::atomic<std::size_t> next{0};
    std::size_t count;
    std::remove_reference_t<F>* body;
    const CancelFlag* cancel;
    std::mutex failure_mutex;
    std::exception_ptr failure;
  } context{.count = count, .body = &body, .cancel = cancel};
  detail::run_on_threads(
      threads,
      [](void* raw) {
        Context& ctx = *static_cast<Context*>(raw);
        const CancelScope scope(ctx.cancel);
        try {
          for (;;) {
            if (cancel_requested(ctx.cancel)) throw Cancelled();
            const std::size_t i = ctx.next.fetch_add(1, std::memory_order_relaxed);
            if (i >= ctx.count) return;
            (*ctx.body)(i);
          }
        } catch (...) {
          ctx.next.store(ctx.count, std::memory_order_relaxed);
          const std::lock_guard lock(ctx.failure_mutex);
          if (!ctx.failure) ctx.failure = std::current_exception();
        }
      },
      &context);
  if (context.failure) std::rethrow_exception(context.failure);
}

// `body(i)` for every i in [0, count), computed as parallel_for does; the results in index order.
// T needs only to be movable.
template <class T, class F>
std::vector<T> parallel_map(std::size_t count, F&& body, std::size_t threads = 0) {
  // Each slot is written by exactly one thread; the vector itself is never resized meanwhile.
  std::vector<std::optional<T>> slots(count);
  parallel_for(count, [&](std::size_t i) { slots[i].emplace(body(i)); }, threads);
  std::vector<T> results;
  results.reserve(count);
  for (std::optional<T>& slot : slots) results.push_back(std::move(*slot));
  return results;
}

}  // namespace talvek

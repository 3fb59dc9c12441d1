// The synchronous forms' work, run on a thread of its own while the calling JavaScript thread
// waits and watches its environment. When the environment begins to stop (a worker thread's
// terminate()), the work is cancelled (support/cancel.hpp) and the call returns within a few tens
// of milliseconds, instead of when the work would have ended. Where no thread can be started the
// work runs on the calling thread, unwatched.
#pragma once

#include <node_api.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "support/cancel.hpp"

namespace talvek::addon {

// Something to ask Node-API about the environment's state: an empty object of our own.
napi_value make_stop_probe(napi_env env);

// True once `env` has begun to stop: Node-API then refuses even to read a property of `probe`,
// since doing so could run JavaScript. Called on the JavaScript thread only.
bool environment_stopping(napi_env env, napi_value probe);

template <class Work>
std::invoke_result_t<Work&> run_watched(napi_env env, Work work) {
  using T = std::invoke_result_t<Work&>;
  const napi_value probe = make_stop_probe(env);
  if (probe == nullptr) return work();
  struct State {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<T> result;
    std::exception_ptr failure;
    CancelFlag cancel{0};
  } state;
  std::thread worker;
  try {
    worker = std::thread([&state, &work] {
      const CancelScope scope(&state.cancel);
      try {
        state.result.emplace(work());
      } catch (...) {
        state.failure = std::current_exception();
      }
      const std::lock_guard lock(state.mutex);
      state.done = true;
      state.ended.notify_one();
    });
  } catch (const std::system_error&) {
    return work();
  }
  bool stopping = false;
  for (;;) {
    {
      std::unique_lock lock(state.mutex);
      if (state.ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return state.done; })) break;
    }
    if (!stopping && environment_stopping(env, probe)) {
      stopping = true;
      state.cancel.store(1, std::memory_order_relaxed);
    }
  }
  worker.join();
  if (state.failure) std::rethrow_exception(state.failure);
  return std::move(*state.result);
}

}  // namespace talvek::addon

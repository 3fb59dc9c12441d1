// The promise-returning form of an exported function: its arguments read on the JavaScript
// thread, its work done on a Node-API worker thread (off the event loop), its answer made and the
// promise settled back on the JavaScript thread.
#pragma once

#include <node_api.h>

#include <memory>
#include <string_view>

#include "addon/binding_error.hpp"

namespace talvek::addon {

// One call's work, made once its arguments have been read.
class AsyncTask {
 public:
  virtual ~AsyncTask() = default;
  // On a worker thread: no Node-API call, nothing that touches JavaScript. May throw (memory
  // that runs out): the promise is then rejected.
  virtual void run() = 0;
  // On the JavaScript thread, after run: the value the promise is resolved with, or the error
  // it is rejected with.
  virtual Binding<napi_value> answer(napi_env env) = 0;
};

// Returns a promise. A task that could not be made (its arguments failed to read) rejects it at
// once, with the error the synchronous form throws; else the task is queued under `name` (the
// async resource's name) and the promise settles with its answer. Fails, and the caller throws,
// only when no promise can be made.
Binding<napi_value> start_async(napi_env env, std::string_view name, Binding<std::unique_ptr<AsyncTask>> task);

}  // namespace talvek::addon

#include "addon/async_call.hpp"

#include <exception>
#include <utility>

namespace talvek::addon {

namespace {

struct AsyncCall {
  std::unique_ptr<AsyncTask> task;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  std::exception_ptr failure;  // what run threw
};

void execute(napi_env /*env*/, void* data) {
  auto* call = static_cast<AsyncCall*>(data);
  try {
    call->task->run();
  } catch (...) {
    // Taking the exception allocates nothing; it is turned into a rejection on the JS thread.
    call->failure = std::current_exception();
  }
}

// Settles the promise with the answer, or rejects it with the error. An exception of run or of the
// answer becomes a rejection whose error is made without allocating (see make_error), since it
// may be that memory ran out.
void settle(napi_env env, napi_status status, AsyncCall& call) noexcept {
  napi_value rejection = nullptr;
  try {
    if (status != napi_ok) {
      rejection = make_error(env, status, "The call was cancelled before it ran", kInternal);
    } else {
      if (call.failure) std::rethrow_exception(call.failure);
      Binding<napi_value> answer = call.task->answer(env);
      if (answer) {
        napi_resolve_deferred(env, call.deferred, *answer);
        return;
      }
      rejection = error_value(env, answer.error());
    }
  } catch (const std::exception& e) {
    // As the synchronous form reports it (run_callback): the exception's own text.
    rejection = make_error(env, napi_generic_failure, e.what(), kInternal);
  } catch (...) {
    rejection = make_error(env, napi_generic_failure, "unexpected native failure", kInternal);
  }
  if (rejection == nullptr) {
    // Even the error could not be made: the promise is still settled, with what is pending, if anything.
    bool pending = false;
    if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
      napi_get_and_clear_last_exception(env, &rejection);
    }
    if (rejection == nullptr && napi_get_undefined(env, &rejection) != napi_ok) return;
  }
  napi_reject_deferred(env, call.deferred, rejection);
}

void complete(napi_env env, napi_status status, void* data) {
  std::unique_ptr<AsyncCall> call(static_cast<AsyncCall*>(data));
  napi_delete_async_work(env, call->work);
  settle(env, status, *call);
}

}  // namespace

Binding<napi_value> start_async(napi_env env, std::string_view name, Binding<std::unique_ptr<AsyncTask>> task) {
  // A pending exception (a getter that threw) is taken before the promise is made: Node-API makes
  // none while one is pending.
  napi_value rejection = nullptr;
  std::unique_ptr<AsyncCall> call;
  if (task) {
    call = std::make_unique<AsyncCall>();
    call->task = std::move(*task);
  } else {
    rejection = error_value(env, task.error());
    if (rejection == nullptr) return std::unexpected(std::move(task).error());
  }
  napi_deferred deferred;
  napi_value promise;
  if (napi_status status = napi_create_promise(env, &deferred, &promise); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to create a promise", kInternal});
  }
  if (!call) {
    napi_reject_deferred(env, deferred, rejection);
    return promise;
  }
  call->deferred = deferred;
  napi_value resource_name;
  napi_status status = napi_create_string_utf8(env, name.data(), name.size(), &resource_name);
  if (status == napi_ok) {
    status = napi_create_async_work(env, nullptr, resource_name, execute, complete, call.get(), &call->work);
  }
  if (status == napi_ok) {
    status = napi_queue_async_work(env, call->work);
    if (status != napi_ok) napi_delete_async_work(env, call->work);
  }
  if (status != napi_ok) {
    napi_value error = error_value(env, BindingError{status, "Failed to queue the call's work", kInternal});
    if (error == nullptr) napi_get_undefined(env, &error);
    napi_reject_deferred(env, deferred, error);
    return promise;
  }
  call.release();  // owned by the work until complete
  return promise;
}

}  // namespace talvek::addon

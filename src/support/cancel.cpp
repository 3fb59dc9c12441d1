#include "support/cancel.hpp"

namespace talvek {

namespace {
thread_local const CancelFlag* t_flag = nullptr;
}  // namespace

const CancelFlag* current_cancel_flag() noexcept { return t_flag; }

CancelScope::CancelScope(const CancelFlag* flag) noexcept : previous_(t_flag) { t_flag = flag; }

CancelScope::~CancelScope() { t_flag = previous_; }

void throw_if_cancelled() {
  if (cancel_requested()) throw Cancelled();
}

}  // namespace talvek

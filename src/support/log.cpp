/*
 * Holds the process-wide sink pointer and a sink that keeps records in memory. The capturing sink
 * installs itself on construction and puts the previous one back on destruction, so nested
 * captures must end in reverse order.
 */
#include "support/log.hpp"

namespace talvek::log {

namespace detail {
std::atomic<Sink*> g_sink{nullptr};
}

std::string_view level_name(Level level) { return level == Level::Debug ? "DEBUG" : "WARN"; }

Sink* set_sink(Sink* sink) { return detail::g_sink.exchange(sink, std::memory_order_acq_rel); }

CapturingSink::CapturingSink() : previous_(set_sink(this)) {}

CapturingSink::~CapturingSink() { set_sink(previous_); }

void CapturingSink::write(Level level, std::string_view target, std::string_view text) {
  std::lock_guard lock(mutex_);
  records_.push_back({level, std::string(target), std::string(text)});
}

// Returns a copy, since other threads may append once the lock is released.
std::vector<CapturedRecord> CapturingSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CapturingSink::texts(Level level, std::string_view target) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (r.level == level && r.target == target) out.push_back(r.text);
  }
  return out;
}

}  // namespace talvek::log

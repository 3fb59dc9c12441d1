// Process-wide logging facade with two levels. With no sink installed (the default) a record
// costs one atomic load and is never formatted.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace talvek::log {

enum class Level { Debug, Warn };

std::string_view level_name(Level level);

// Receives formatted records; may be called from several threads at once.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Level level, std::string_view target, std::string_view text) = 0;
};

namespace detail {
extern std::atomic<Sink*> g_sink;
}

// Installs `sink` (nullptr: discard records) and returns the previous one. The caller keeps ownership.
Sink* set_sink(Sink* sink);

inline bool enabled() { return detail::g_sink.load(std::memory_order_relaxed) != nullptr; }

// Acquire pairs with set_sink's release so that a sink installed on one thread is seen whole on another.

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  Sink* sink = detail::g_sink.load(std::memory_order_acquire);
  if (sink == nullptr) return;
  sink->write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}

template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Warn, target, format, std::forward<Args>(args)...);
}

struct CapturedRecord {
  Level level;
  std::string target;
  std::string text;
  bool operator==(const CapturedRecord&) const = default;
};

// Keeps every record in memory; installed for its lifetime (tests assert on level, target and text).
class CapturingSink final : public Sink {
 public:
  CapturingSink();
  ~CapturingSink() override;
  CapturingSink(const CapturingSink&) = delete;
  CapturingSink& operator=(const CapturingSink&) = delete;

  void write(Level level, std::string_view target, std::string_view text) override;
  std::vector<CapturedRecord> records() const;
  // Records of one level and target, texts only, in order.
  std::vector<std::string> texts(Level level, std::string_view target) const;

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
  Sink* previous_;
};

}  // namespace talvek::log

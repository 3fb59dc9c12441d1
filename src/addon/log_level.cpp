// setLogLevel: the process-wide log sink that writes records to standard error, one line each.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "addon/exports.hpp"
#include "addon/values.hpp"
#include "core/strategy.hpp"
#include "support/log.hpp"

namespace talvek::addon {

namespace {

// Writes "talvek: {debug|warn} {target}: {text}\n" for each record at or above its level, with
// one write(2) per line, so that lines from several threads (the pool's, other environments')
// never mix. Records come from any thread; the sink holds no state that changes.
class StderrSink final : public log::Sink {
 public:
  explicit StderrSink(log::Level threshold) : threshold_(threshold) {}

  void write(log::Level level, std::string_view target, std::string_view text) override {
    if (level < threshold_) return;
    std::string line;
    try {
      line = fmt::format("talvek: {} {}: {}\n", level == log::Level::Debug ? "debug" : "warn", target, text);
    } catch (...) {
      return;  // a record is not worth failing the analysis for
    }
    write_all(line);
  }

 private:
  // The whole line in one write as a rule; the rest again only after a short write, an
  // interruption, or a descriptor that Node.js made non-blocking and that is full for now.
  static void write_all(std::string_view line) {
    while (!line.empty()) {
      const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
      if (written > 0) {
        line.remove_prefix(static_cast<std::size_t>(written));
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd fd{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
        if (::poll(&fd, 1, 1000) <= 0) return;
      } else {
        return;  // closed or failing: the record is dropped
      }
    }
  }

  log::Level threshold_;
};

// The sink of each level, made on first use and never destroyed: a record being written on
// another thread while the level changes, or while the process exits, still writes through the
// sink it loaded.
log::Sink* sink_for(log::Level threshold) {
  static StderrSink* const warn = new StderrSink(log::Level::Warn);
  static StderrSink* const debug = new StderrSink(log::Level::Debug);
  return threshold == log::Level::Warn ? warn : debug;
}

}  // namespace

Binding<napi_value> set_log_level(napi_env env, napi_value value) {
  TALVEK_TRY(std::string given, to_string(env, value));
  const std::string level = lower_case_for_keywords(given);
  if (level == "off") {
    log::set_sink(nullptr);
  } else if (level == "warn") {
    log::set_sink(sink_for(log::Level::Warn));
  } else if (level == "debug") {
    log::set_sink(sink_for(log::Level::Debug));
  } else {
    return std::unexpected(BindingError{
        napi_invalid_arg, fmt::format("Invalid log level {}. Expected: off, warn, debug", describe_value(env, value))});
  }
  napi_value undefined;
  if (napi_status status = napi_get_undefined(env, &undefined); status != napi_ok) {
    return std::unexpected(BindingError{status, "Failed to get undefined", kInternal});
  }
  return undefined;
}

}  // namespace talvek::addon

#include "semantic/parse_ahead.hpp"

#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace talvek::semantic {

ParseAhead::ParseAhead(const SemanticIndex& index, std::vector<std::string> changed)
    : index_(index), changed_(std::move(changed)) {
  // One thread of the pool stays with the trace.
  if (changed_.empty() || worker_count() < 2) return;
  try {
    thread_ = std::thread([this, cancel = current_cancel_flag()] {
      const CancelScope scope(cancel);
      // Parsing ahead only saves the trace time: when it fails (memory ran out, or the call is
      // cancelled), the trace parses what it asks for itself.
      try {
        run();
      } catch (...) {
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the trace parses what it asks for itself.
  }
}

ParseAhead::~ParseAhead() {
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void ParseAhead::run() {
  // Who imports or re-exports from each file.
  TextMap<std::vector<std::string_view>> users;
  for (const auto& [key, entries] : index_.import_index) {
    if (stop_.load(std::memory_order_relaxed)) return;
    std::vector<std::string_view>& list = users[key.first];
    for (const ImportIndexEntry& entry : entries) list.push_back(entry.importer);
  }
  for (const auto& [target, entries] : index_.reexport_index) {
    std::vector<std::string_view>& list = users[target];
    for (const ReexportEntry& entry : entries) list.push_back(entry.barrel);
  }
  // Breadth first from the changed files: nearest users first.
  std::vector<std::string_view> order(changed_.begin(), changed_.end());
  std::unordered_set<std::string_view> seen(order.begin(), order.end());
  for (std::size_t next = 0; next < order.size(); ++next) {
    if (stop_.load(std::memory_order_relaxed)) return;
    const auto found = users.find(order[next]);
    if (found == users.end()) continue;
    for (const std::string_view user : found->second) {
      if (seen.insert(user).second) order.push_back(user);
    }
  }
  Profiler* const timing = index_.profiler.get();
  parallel_for(
      order.size(),
      [&](std::size_t i) {
        if (stop_.load(std::memory_order_relaxed)) return;
        if (const auto it = index_.files.find(order[i]); it != index_.files.end()) (void)it->second->analysis(timing);
      },
      worker_count() - 1);
}

}  // namespace talvek::semantic

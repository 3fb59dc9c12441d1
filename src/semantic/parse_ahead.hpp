// Parsing ahead of the trace: the files that import the changed files, nearest first (their
// importers, then theirs, through imports and re-exports alike), parsed on the other threads of
// the pool while the trace runs on its own, so that most files it asks for are ready when it asks.
// What is parsed and never read is the price; the work stops as soon as the trace is done.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "semantic/index.hpp"

namespace talvek::semantic {

class ParseAhead {
 public:
  // Starts from `changed` (indexed paths) on a thread of its own; without one it does nothing.
  ParseAhead(const SemanticIndex& index, std::vector<std::string> changed);
  ParseAhead(const ParseAhead&) = delete;
  ParseAhead& operator=(const ParseAhead&) = delete;
  // Stops, and waits for the parses under way.
  ~ParseAhead();

 private:
  void run();

  const SemanticIndex& index_;
  std::vector<std::string> changed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace talvek::semantic

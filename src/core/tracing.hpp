// Following a changed symbol: to the symbols of its own file that use it, to the files that
// import it and the symbols there that hold the uses, and so on; the owner of every referencing
// file is affected. A symbol nobody else uses and nobody imports passes the change on to the
// exported symbols of its file that use it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/attribution.hpp"
#include "core/explain.hpp"
#include "semantic/index.hpp"
#include "semantic/reference_finder.hpp"
#include "support/error.hpp"

namespace talvek {

// (file, symbol) pairs already traced.
using VisitedSymbols =
    std::unordered_set<std::pair<std::string, std::string>, semantic::TextPairHash, semantic::TextPairEqual>;

// What the traces of one call tell the caller: at most one warning per file.
struct TraceWarnings {
  std::vector<std::string>& list;
  std::unordered_set<std::string> files;  // those warned of

  // Logs `text` at WARN and appends it, unless `file` has been warned of already.
  void warn_once(std::string_view file, std::string text);
};

struct TraceContext {
  std::unordered_set<std::string>& affected;
  VisitedSymbols& visited;
  TraceWarnings* warnings = nullptr;  // nullptr: warnings are logged only
  // With both set (and reasons wanted), each project reached gets `root` with the chain of hops
  // from the traced symbol to the use appended.
  Reasons* reasons = nullptr;
  const Reason* root = nullptr;
};

// A file with syntax errors that the trace reaches through an import or a re-export counts as
// using the traced name wherever it could: its owners are affected and every name it may export
// is traced (once per visited set), with a warning.
//
// Each (file, symbol) pair is processed once per visited set, breadth first, from a queue (chains
// of any length do not grow the thread's stack, and each reason recorded is a shortest chain from
// the traced symbol). The first failed query ends the trace;
// names inserted before it stay.
[[nodiscard]] Result<void> trace_symbol(const semantic::SemanticIndex& index, semantic::ReferenceFinder& finder,
                                        const AttributionIndex& attribution, std::string_view file,
                                        std::string_view symbol, TraceContext& context);

}  // namespace talvek

#include "core/tracing.hpp"

#include <algorithm>
#include <deque>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/pipeline.hpp"
#include "core/syntax_errors.hpp"
#include "semantic/symbols.hpp"
#include "support/cancel.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

using semantic::Reference;

// A step of the way from the traced symbol to a frame: the hop into it, and the link before.
struct ChainLink {
  std::shared_ptr<const ChainLink> before;
  ReasonHop hop;
};

// One pending trace of a (file, symbol) pair and how far it has got: through its local
// references, then (with no cross-file reference and no export) the exported symbols using it,
// or else its cross-file references. `names` are the symbols at the current reference, traced one
// after the other.
struct TraceFrame {
  std::string file;
  std::string symbol;
  enum class Step { Start, LocalReferences, ExportedUsers, CrossFileReferences } step = Step::Start;
  std::vector<Reference> references;
  std::size_t next_reference = 0;
  std::vector<std::string> names;
  std::size_t next_name = 0;
  // The barrels that the search for the symbol's cross-file references passed (kept for reasons).
  std::vector<std::string> barrels;
  // With reasons recorded: how the trace got here from the symbol it started at.
  std::shared_ptr<const ChainLink> link;

  // The reference that `names` came from.
  const Reference& current() const { return references[next_reference - 1]; }
};

bool explaining(const TraceContext& context) {
  return context.reasons != nullptr && context.root != nullptr && context.reasons->wanted();
}

// The barrels among `passed` through which `user` imports `symbol` of `file`: none when it imports
// it from the file itself, else those it imports that name from (a renamed re-export is not told).
std::vector<std::string> barrels_between(const semantic::SemanticIndex& index, std::string_view file,
                                         std::string_view symbol, std::string_view user,
                                         const std::vector<std::string>& passed) {
  const auto imports_from = [&](std::string_view target) {
    const std::vector<semantic::ImportIndexEntry>* importers = index.importers_of(target, symbol);
    return importers != nullptr &&
           std::ranges::any_of(*importers, [&](const semantic::ImportIndexEntry& entry) { return entry.importer == user; });
  };
  std::vector<std::string> via;
  if (passed.empty() || imports_from(file)) return via;
  for (const std::string& barrel : passed) {
    if (imports_from(barrel)) via.push_back(barrel);
  }
  return via;
}

// The root of the context with the hops of `link` (from the traced symbol outwards), then `last`
// when it names a file.
Reason chain_of(const TraceContext& context, const ChainLink* link, ReasonHop last) {
  Reason reason = *context.root;
  for (; link != nullptr; link = link->before.get()) reason.hops.push_back(link->hop);
  std::ranges::reverse(reason.hops);
  if (!last.file.empty()) reason.hops.push_back(std::move(last));
  return reason;
}

// Inserts the owners, each with the reason `make()` gives when reasons are recorded.
template <class Make>
void affect(TraceContext& context, std::vector<std::string> owners, Make&& make) {
  if (owners.empty()) return;
  if (!explaining(context)) {
    for (std::string& owner : owners) context.affected.insert(std::move(owner));
    return;
  }
  const Reason reason = make();
  for (std::string& owner : owners) {
    context.reasons->note(owner, reason);
    context.affected.insert(std::move(owner));
  }
}

// The visited-set entry that marks a file as widened for its syntax errors ('\0' is in no name).
constexpr std::string_view kWidenedForSyntaxErrors{"\0syntax errors", 14};

void warn(TraceContext& context, std::string_view file, std::string text) {
  if (context.warnings != nullptr) {
    context.warnings->warn_once(file, std::move(text));
  } else {
    log::warn(kCoreLogTarget, "{}", text);
  }
}

// The files with syntax errors that the finder's last search reached: their owners are affected,
// and the (file, name) pairs to trace for each file not yet widened under this visited set.
std::vector<std::pair<std::string, std::string>> widen_unparsed_importers(const semantic::SemanticIndex& index,
                                                                          semantic::ReferenceFinder& finder,
                                                                          const AttributionIndex& attribution,
                                                                          TraceContext& context) {
  std::vector<std::pair<std::string, std::string>> pending;
  for (const semantic::ReferenceFinder::UnparsedImporter& importer : finder.unparsed_importers()) {
    affect(context, attribution.owners_of(importer.file, false), [&] {
      return Reason{.kind = Reason::Kind::Widened,
                    .file = importer.file,
                    .name = fmt::format("it has syntax errors and imports from {}: counted as using every name", importer.from)};
    });
    if (!context.visited.emplace(importer.file, kWidenedForSyntaxErrors).second) continue;
    const std::uint32_t errors = index.file(importer.file)->tree.error_count();
    std::vector<std::string> names = names_a_file_may_export(index, finder, importer.file);
    log::debug(kCoreLogTarget, "{} has {} syntax errors: tracing every name it may export: {}",
               debug_path(importer.file), errors, debug_list(names));
    warn(context, importer.file, unparsed_importer_warning(importer.file, errors, importer.from));
    for (std::string& name : names) pending.emplace_back(importer.file, std::move(name));
  }
  return pending;
}

}  // namespace

void TraceWarnings::warn_once(std::string_view file, std::string text) {
  if (!files.emplace(file).second) return;
  log::warn(kCoreLogTarget, "{}", text);
  list.push_back(std::move(text));
}

Result<void> trace_symbol(const semantic::SemanticIndex& index, semantic::ReferenceFinder& finder,
                          const AttributionIndex& attribution, std::string_view file, std::string_view symbol,
                          TraceContext& context) {
  using Step = TraceFrame::Step;
  // Breadth first: the frame at the front is traced until it is done; the pairs it reaches wait
  // at the back (a deque keeps references to its elements when it grows at an end). Every pair is
  // traced once, in any order, so the order changes only which chain a reason records: each
  // project gets one of the shortest from the traced symbol.
  std::deque<TraceFrame> queue;
  queue.push_back({.file = std::string(file), .symbol = std::string(symbol)});
  const bool explain = explaining(context);

  // The pair (next_file, next_symbol) that the front frame reached; `at_reference` when it came
  // from the frame's current reference, `via` the barrels it came through.
  const auto push = [&](std::string next_file, std::string next_symbol, bool at_reference,
                        std::vector<std::string> via = {}) {
    TraceFrame next{.file = std::move(next_file), .symbol = std::move(next_symbol)};
    if (explain) {
      const TraceFrame& from = queue.front();
      ReasonHop hop{.file = next.file, .name = from.symbol, .uses = next.symbol, .barrels = std::move(via)};
      if (at_reference) {
        hop.line = from.current().line;
        hop.column = from.current().column;
      }
      next.link = std::make_shared<const ChainLink>(ChainLink{from.link, std::move(hop)});
    }
    queue.push_back(std::move(next));
  };

  while (!queue.empty()) {
    throw_if_cancelled();
    TraceFrame& frame = queue.front();
    switch (frame.step) {
      case Step::Start: {
        if (!context.visited.emplace(frame.file, frame.symbol).second) {
          queue.pop_front();
          break;
        }
        log::debug(kCoreLogTarget, "Processing symbol '{}' in {}", frame.symbol, debug_path(frame.file));
        TALVEK_TRY(frame.references, semantic::find_local_references(index, frame.file, frame.symbol));
        log::debug(kCoreLogTarget, "Found {} local references for '{}'", frame.references.size(), frame.symbol);
        frame.step = Step::LocalReferences;
        break;
      }
      case Step::LocalReferences: {
        if (frame.next_name < frame.names.size()) {
          std::string name = frame.names[frame.next_name++];
          if (name == frame.symbol) break;
          log::debug(kCoreLogTarget, "Local reference in '{}' at line {}", name, frame.current().line);
          push(frame.file, std::move(name), true);
          break;
        }
        if (frame.next_reference < frame.references.size()) {
          const Reference& reference = frame.references[frame.next_reference++];
          TALVEK_TRY(frame.names, semantic::symbols_at_line(index, frame.file, reference.line, reference.column));
          frame.next_name = 0;
          break;
        }
        TALVEK_TRY(std::vector<Reference> cross, finder.find_cross_file_references(frame.symbol, frame.file));
        // A barrel that hands the symbol on is part of its owner's public surface.
        for (const std::string& barrel : finder.passed_barrels()) {
          affect(context, attribution.owners_of(barrel, false), [&] {
            return chain_of(context, frame.link.get(), ReasonHop{.file = barrel, .name = frame.symbol});
          });
        }
        if (explain) frame.barrels = finder.passed_barrels();
        std::vector<std::pair<std::string, std::string>> widened =
            widen_unparsed_importers(index, finder, attribution, context);
        log::debug(kCoreLogTarget, "Found {} cross-file references for '{}'", cross.size(), frame.symbol);
        // The widened files' names are traced after what this frame reaches.
        for (auto& [widened_file, name] : widened) push(std::move(widened_file), std::move(name), false);
        frame.names.clear();
        frame.next_name = 0;
        frame.references = std::move(cross);
        frame.next_reference = 0;
        if (!frame.references.empty()) {
          frame.step = Step::CrossFileReferences;
        } else if (semantic::is_exported(index, frame.file, frame.symbol)) {
          queue.pop_front();
        } else {
          log::debug(kCoreLogTarget,
                     "Symbol '{}' has no cross-file references and is not exported. Checking if exported symbols "
                     "use it.",
                     frame.symbol);
          TALVEK_TRY(frame.names, semantic::exported_symbols_using(index, frame.file, frame.symbol));
          log::debug(kCoreLogTarget, "Found {} exported symbols using '{}': {}", frame.names.size(), frame.symbol,
                     debug_list(frame.names));
          frame.step = Step::ExportedUsers;
        }
        break;
      }
      case Step::ExportedUsers: {
        if (frame.next_name >= frame.names.size()) {
          queue.pop_front();
          break;
        }
        std::string name = frame.names[frame.next_name++];
        push(frame.file, std::move(name), false);
        break;
      }
      case Step::CrossFileReferences: {
        if (frame.next_name < frame.names.size()) {
          std::string name = frame.names[frame.next_name++];
          log::debug(kCoreLogTarget, "Cross-file reference in '{}' at {}:{}", name, debug_path(frame.current().file),
                     frame.current().line);
          const std::string& user = frame.current().file;
          push(user, std::move(name), true,
               explain ? barrels_between(index, frame.file, frame.symbol, user, frame.barrels) : std::vector<std::string>{});
          break;
        }
        if (frame.next_reference >= frame.references.size()) {
          queue.pop_front();
          break;
        }
        const Reference& reference = frame.references[frame.next_reference++];
        Result<std::vector<std::string>> names =
            semantic::symbols_at_line(index, reference.file, reference.line, reference.column);
        frame.names = names ? std::move(*names) : std::vector<std::string>{};
        frame.next_name = 0;
        // A use counts for every owner, also one whose tsconfig leaves the file out of its build
        // (a `*.spec.ts` test that tsconfig.lib.json excludes is still the project's).
        affect(context, attribution.owners_of(reference.file, false), [&] {
          return chain_of(context, frame.link.get(),
                          ReasonHop{.file = reference.file,
                                    .line = reference.line,
                                    .column = reference.column,
                                    .name = frame.symbol,
                                    .uses = frame.names.empty() ? std::string() : frame.names.front(),
                                    .barrels = barrels_between(index, frame.file, frame.symbol, reference.file, frame.barrels)});
        });
        break;
      }
    }
  }
  return {};
}

}  // namespace talvek

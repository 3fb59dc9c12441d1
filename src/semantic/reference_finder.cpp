#include "semantic/reference_finder.hpp"

#include <charconv>
#include <unordered_set>
#include <utility>

#include "support/log.hpp"
#include "support/paths.hpp"

namespace talvek::semantic {

namespace {

constexpr std::string_view kDynamicImportPrefix = "__dynamic_import_";

// Whether `importer` passes its binding `local` on: an export of that local name without a source.
bool reexports_binding(const SemanticIndex& index, std::string_view importer, std::string_view local) {
  const std::vector<ExportRecord>* exports = index.exports_of(importer);
  if (exports == nullptr) return false;
  for (const ExportRecord& record : *exports) {
    if (record.local ? *record.local == local : record.exported == local) return true;
  }
  return false;
}

// The position of a dynamic import expression, named by its synthetic local binding, as a Reference.
std::optional<Reference> dynamic_import_reference(const SemanticIndex& index, const ImportIndexEntry& entry) {
  std::string_view local = entry.local;
  if (!local.starts_with(kDynamicImportPrefix)) return std::nullopt;
  local.remove_prefix(kDynamicImportPrefix.size());
  std::size_t ordinal = 0;
  const auto [end, error] = std::from_chars(local.data(), local.data() + local.size(), ordinal);
  if (error != std::errc() || end != local.data() + local.size()) return std::nullopt;
  const FileAnalysis* analysis = index.file(entry.importer);
  if (analysis == nullptr) return std::nullopt;
  const std::optional<std::uint32_t> offset = dynamic_import_offset(analysis->tree, ordinal);
  if (!offset) return std::nullopt;
  const LineColumn at = analysis->lines.position_of(*offset);
  return Reference{std::string(entry.importer), at.line, at.column};
}

// One pending search_references call: the pair and how far its steps have got.
struct SearchFrame {
  std::string file;
  std::string name;
  enum class Step { Start, Importers, Namespaces, OwnReexports, Barrels } step = Step::Start;
  std::size_t next = 0;
  const std::vector<ImportIndexEntry>* importers = nullptr;
  const std::vector<ImportIndexEntry>* namespaces = nullptr;
  const std::vector<ExportRecord>* exports = nullptr;
  const std::vector<ReexportEntry>* barrels = nullptr;
};

}  // namespace

std::optional<std::uint32_t> dynamic_import_offset(const syntax::SyntaxTree& tree, std::size_t ordinal) {
  std::size_t seen = 0;
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    if (!is_dynamic_import(tree, i)) continue;
    const std::uint32_t source = tree.child(i, syntax::Field::Source);
    if (source == syntax::kNoNode || tree.node(source).kind != syntax::Kind::StringLiteral) continue;
    if (seen++ == ordinal) return tree.node(i).start;
  }
  return std::nullopt;
}

ReferenceFinder::ReferenceFinder(const SemanticIndex& index, std::string root, std::shared_ptr<Profiler> profiler)
    : index_(index),
      root_(std::move(root)),
      profiler_(std::move(profiler)),
      cache_(build_resolver_settings(root_, index.projects), root_, index.projects, index.specifier_prefixes,
             profiler_) {}

std::unique_ptr<ReferenceFinder> create_reference_finder(const SemanticIndex& index, const std::string& root,
                                                         std::shared_ptr<Profiler> profiler) {
  return std::make_unique<ReferenceFinder>(index, root, std::move(profiler));
}

// The searches form a depth-first walk over (file, name) pairs. It runs on an explicit stack so
// that a long chain of re-exports cannot exhaust the thread's stack; a frame resumes where its
// recursive search was started, which keeps the order of the results.
Result<std::vector<Reference>> ReferenceFinder::find_cross_file_references(std::string_view name,
                                                                            std::string_view file) {
  using Step = SearchFrame::Step;
  std::vector<Reference> result;
  std::unordered_set<std::pair<std::string, std::string>, TextPairHash, TextPairEqual> visited;
  std::vector<SearchFrame> stack;
  stack.push_back({.file = std::string(file), .name = std::string(name)});

  while (!stack.empty()) {
    SearchFrame& frame = stack.back();
    switch (frame.step) {
      case Step::Start: {
        if (!visited.emplace(frame.file, frame.name).second) {
          stack.pop_back();
          break;
        }
        log::debug(kReferenceFinderLogTarget, "Finding references to '{}' from {}", frame.name, frame.file);
        if (profiler_) profiler_->add(Counter::SymbolLookups, 1);
        frame.importers = index_.importers_of(frame.file, frame.name);
        frame.step = Step::Importers;
        frame.next = 0;
        break;
      }
      case Step::Importers: {
        if (frame.importers == nullptr || frame.next >= frame.importers->size()) {
          frame.namespaces = index_.importers_of(frame.file, "*");
          frame.step = Step::Namespaces;
          frame.next = 0;
          break;
        }
        const ImportIndexEntry& entry = (*frame.importers)[frame.next++];
        log::debug(kReferenceFinderLogTarget, "Found import of '{}' in {} as '{}'", frame.name, entry.importer,
                   entry.local);
        Result<std::vector<Reference>> local = find_local_references(index_, entry.importer, entry.local);
        if (local) {
          result.insert(result.end(), std::make_move_iterator(local->begin()), std::make_move_iterator(local->end()));
        } else {
          log::warn(kReferenceFinderLogTarget, "Error finding local references: {}", local.error().display());
        }
        if (reexports_binding(index_, entry.importer, entry.local)) {
          log::debug(kReferenceFinderLogTarget, "Symbol '{}' is re-exported from {}", entry.local, entry.importer);
          stack.push_back({.file = std::string(entry.importer), .name = std::string(entry.local)});  // `frame` is invalid from here on
        } else {
          log::debug(kReferenceFinderLogTarget, "Symbol '{}' is used in {} (not re-exported)", entry.local,
                     entry.importer);
        }
        break;
      }
      case Step::Namespaces: {
        if (frame.namespaces == nullptr || frame.next >= frame.namespaces->size()) {
          frame.exports = index_.exports_of(frame.file);
          frame.step = Step::OwnReexports;
          frame.next = 0;
          break;
        }
        const ImportIndexEntry& entry = (*frame.namespaces)[frame.next++];
        log::debug(kReferenceFinderLogTarget, "Found {} namespace import in {} as '{}' (checking for {}.{})",
                   entry.is_dynamic ? "dynamic" : "static", entry.importer, entry.local, entry.local, frame.name);
        TALVEK_TRY(std::vector<Reference> members,
                   find_namespace_member_references(index_, entry.importer, entry.local, frame.name));
        if (!members.empty()) {
          log::debug(kReferenceFinderLogTarget, "Found {} references to {}.{} in {}", members.size(), entry.local,
                     frame.name, entry.importer);
          result.insert(result.end(), std::make_move_iterator(members.begin()),
                        std::make_move_iterator(members.end()));
        } else if (entry.is_dynamic) {
          log::debug(kReferenceFinderLogTarget,
                     "No local references to dynamic namespace '{}' for symbol '{}' in {} — specifier is a static "
                     "string literal, treating like static namespace import (no cascade)",
                     entry.local, frame.name, entry.importer);
          // The synthetic binding of a dynamic import is never written in the source, so no member
          // use can name it. The module is loaded and any of its exports may be used: the import
          // expression itself stands for the use, and the symbol around it is traced.
          if (std::optional<Reference> at = dynamic_import_reference(index_, entry)) result.push_back(std::move(*at));
        }
        break;
      }
      case Step::OwnReexports: {
        if (frame.exports == nullptr || frame.next >= frame.exports->size()) {
          const std::optional<std::string> relative =
              frame.file.starts_with('/') ? strip_path_prefix(frame.file, root_) : std::nullopt;
          {
            const auto timer = start_timer(profiler_, Counter::ReexportChecks, Counter::ReexportNanos);
            frame.barrels =
                index_.reexporters_of(relative ? std::string_view(*relative) : std::string_view(frame.file));
          }
          frame.step = Step::Barrels;
          frame.next = 0;
          break;
        }
        const ExportRecord& record = (*frame.exports)[frame.next++];
        if (!record.source || (record.exported != frame.name && record.local != frame.name)) break;
        const std::optional<std::string> target = cache_.resolve_cached(frame.file, *record.source);
        if (!target) break;
        log::debug(kReferenceFinderLogTarget, "Following re-export of '{}' from {} to {}", frame.name, frame.file,
                   *target);
        std::string next_name = frame.name;
        stack.push_back({.file = *target, .name = std::move(next_name)});
        break;
      }
      case Step::Barrels: {
        if (frame.barrels == nullptr || frame.next >= frame.barrels->size()) {
          stack.pop_back();
          break;
        }
        const ReexportEntry& barrel = (*frame.barrels)[frame.next++];
        if (barrel.exported == "*") {
          log::debug(kReferenceFinderLogTarget, "Found barrel file {} with wildcard re-export from {}", barrel.barrel,
                     frame.file);
          std::string next_name = frame.name;
          stack.push_back({.file = barrel.barrel, .name = std::move(next_name)});
        } else if ((barrel.local ? *barrel.local : barrel.exported) == frame.name) {
          log::debug(kReferenceFinderLogTarget, "Found barrel file {} re-exporting '{}' from {}", barrel.barrel,
                     barrel.exported, frame.file);
          stack.push_back({.file = barrel.barrel, .name = barrel.exported});
        }
        break;
      }
    }
  }
  return result;
}

}  // namespace talvek::semantic

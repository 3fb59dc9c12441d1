#include "semantic/reference_finder.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "semantic/commonjs.hpp"
#include "semantic/queries.hpp"
#include "semantic/syntax_doubt.hpp"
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

// Whether the pattern binding `binding` is declared by an exported declaration
// (`export const { a } = ns`).
bool in_exported_declaration(const syntax::SyntaxTree& tree, std::uint32_t binding) {
  using syntax::Kind;
  std::uint32_t node = tree.parent(binding);
  while (node != syntax::kNoNode) {
    const Kind kind = tree.node(node).kind;
    if (kind != Kind::Property && kind != Kind::ObjectPattern && kind != Kind::ArrayPattern &&
        kind != Kind::AssignmentPattern && kind != Kind::RestElement) {
      break;
    }
    node = tree.parent(node);
  }
  if (node == syntax::kNoNode || tree.node(node).kind != Kind::VariableDeclarator) return false;
  const std::uint32_t declaration = tree.parent(node);
  if (declaration == syntax::kNoNode) return false;
  const std::uint32_t statement = tree.parent(declaration);
  return statement != syntax::kNoNode && tree.node(statement).kind == Kind::ExportNamedDeclaration;
}

// The ordinal of a dynamic import's synthetic binding, or nullopt for any other name.
std::optional<std::size_t> dynamic_import_ordinal(std::string_view local) {
  if (!local.starts_with(kDynamicImportPrefix)) return std::nullopt;
  local.remove_prefix(kDynamicImportPrefix.size());
  std::size_t ordinal = 0;
  const auto [end, error] = std::from_chars(local.data(), local.data() + local.size(), ordinal);
  if (error != std::errc() || end != local.data() + local.size()) return std::nullopt;
  return ordinal;
}

// The uses of `member` through the namespace binding `local` of a file. A require call without a
// binding has a synthetic local that no source text names: its value escapes at the call (a
// member read off it is imported by name, so only a value passed on comes here).
NamespaceUses binding_uses(const FileAnalysis& file, std::string_view local, std::string_view member) {
  if (const std::optional<std::size_t> ordinal = synthetic_require_ordinal(local)) {
    NamespaceUses uses;
    const std::vector<std::uint32_t> calls = require_calls(file.tree);
    if (*ordinal < calls.size()) uses.escapes.push_back(calls[*ordinal]);
    return uses;
  }
  return namespace_binding_uses(file.tree, file.model, local, member);
}

// One pending search: the pair and how far its steps have got. With a `member`, the frame
// searches the uses of `member` through the namespace that `file` exports as `name`.
struct SearchFrame {
  std::string file;
  std::string name;
  std::string member;
  enum class Step { Start, Importers, Namespaces, OwnReexports, Barrels } step = Step::Start;
  std::size_t next = 0;
  const std::vector<ImportIndexEntry>* importers = nullptr;
  const std::vector<ImportIndexEntry>* namespaces = nullptr;
  const std::vector<ExportRecord>* exports = nullptr;
  const std::vector<ReexportEntry>* barrels = nullptr;

  bool through_namespace() const { return !member.empty(); }
};

// The key of a frame in the visited set: namespace frames apart from plain ones ('\0' is in no name).
std::pair<std::string, std::string> visit_key(const SearchFrame& frame) {
  if (!frame.through_namespace()) return {frame.file, frame.name};
  return {frame.file, fmt::format("{}{}{}{}", '\0', frame.name, '\0', frame.member)};
}

}  // namespace

std::optional<std::uint32_t> dynamic_import_node(const syntax::SyntaxTree& tree, std::size_t ordinal) {
  std::size_t seen = 0;
  for (std::uint32_t i = 0; i < tree.size(); ++i) {
    if (!is_dynamic_import(tree, i)) continue;
    const std::uint32_t source = tree.child(i, syntax::Field::Source);
    if (source == syntax::kNoNode || tree.node(source).kind != syntax::Kind::StringLiteral) continue;
    if (seen++ == ordinal) return i;
  }
  return std::nullopt;
}

namespace {

// The index's resolver, or (for an index assembled by hand) one of the same settings.
std::shared_ptr<const Resolver> index_resolver(const std::string& root, const SemanticIndex& index) {
  if (index.resolver) return index.resolver;
  ResolverSettings settings = build_resolver_settings(root, index.projects);
  settings.listings = index.listings;
  return std::make_shared<const Resolver>(std::move(settings));
}

}  // namespace

ReferenceFinder::ReferenceFinder(const SemanticIndex& index, std::string root, std::shared_ptr<Profiler> profiler)
    : index_(index),
      root_(std::move(root)),
      profiler_(std::move(profiler)),
      cache_(index_resolver(root_, index), root_, index.projects, index.specifier_prefixes,
             profiler_) {}

std::unique_ptr<ReferenceFinder> create_reference_finder(const SemanticIndex& index, const std::string& root,
                                                         std::shared_ptr<Profiler> profiler) {
  return std::make_unique<ReferenceFinder>(index, root, std::move(profiler));
}

void ReferenceFinder::note_importer(std::string_view importer, std::string_view from, std::string_view binding) {
  const FileAnalysis* analysis = index_.file(importer);
  if (analysis == nullptr || analysis->tree.error_count() == 0) return;
  if (std::ranges::any_of(unparsed_, [&](const UnparsedImporter& known) { return known.file == importer; })) return;
  // The tree is sound outside the stretches its errors leave in doubt: a binding that no such
  // stretch names is found there like in any other file. A synthetic binding (a dynamic import,
  // a bare require) has no name in the text to look for.
  const bool synthetic = binding.starts_with("__dynamic_import_") || binding.starts_with(kRequireLocalPrefix);
  if (!synthetic && !SyntaxDoubt(*analysis).mentions(*analysis, binding)) return;
  unparsed_.push_back({std::string(importer), std::string(from)});
}

// The importers a search step is about to read, parsed side by side first.
void ReferenceFinder::prepare_importers(const std::vector<ImportIndexEntry>* named,
                                        const std::vector<ImportIndexEntry>* namespaces) const {
  std::vector<std::string_view> paths;
  for (const std::vector<ImportIndexEntry>* entries : {named, namespaces}) {
    if (entries == nullptr) continue;
    for (const ImportIndexEntry& entry : *entries) paths.push_back(entry.importer);
  }
  if (paths.size() > 1) index_.prepare(paths);
}

const std::vector<std::string_view>& ReferenceFinder::names_imported_from(std::string_view target) {
  if (!imported_names_) {
    imported_names_.emplace();
    for (const auto& [key, entries] : index_.import_index) {
      if (key.second != "*" && !entries.empty()) (*imported_names_)[key.first].push_back(key.second);
    }
  }
  static const std::vector<std::string_view> kNone;
  const auto found = imported_names_->find(target);
  return found == imported_names_->end() ? kNone : found->second;
}

// The searches form a depth-first walk over (file, name) pairs. It runs on an explicit stack so
// that a long chain of re-exports cannot exhaust the thread's stack; a frame resumes where its
// recursive search was started, which keeps the order of the results.
Result<std::vector<Reference>> ReferenceFinder::find_cross_file_references(std::string_view name,
                                                                            std::string_view file) {
  using Step = SearchFrame::Step;
  barrels_.clear();
  unparsed_.clear();
  std::vector<Reference> result;
  std::unordered_set<std::pair<std::string, std::string>, TextPairHash, TextPairEqual> visited;
  std::vector<SearchFrame> stack;
  stack.push_back({.file = std::string(file), .name = std::string(name)});

  const auto append = [&](std::vector<Reference>&& found) {
    result.insert(result.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  };

  // What `importer` does with member `member` of a namespace it holds: the reads and escapes are
  // references; a binding taken out by a pattern is followed like an imported binding; a
  // namespace exported again is searched through its new name. Pushes frames: a caller's frame
  // reference is invalid afterwards.
  const auto take_uses = [&](std::string_view importer, const NamespaceUses& uses, std::string_view local,
                             std::string_view member) {
    const FileAnalysis& analysis = *index_.file(importer);
    std::vector<std::uint32_t> nodes;
    nodes.reserve(uses.members.size() + uses.escapes.size());
    std::ranges::merge(uses.members, uses.escapes, std::back_inserter(nodes));
    if (!uses.members.empty()) {
      log::debug(kReferenceFinderLogTarget, "Found {} references to {}.{} in {}", uses.members.size(), local, member,
                 importer);
    }
    for (const std::uint32_t node : uses.escapes) {
      const LineColumn at = analysis.lines.position_of(analysis.tree.node(node).start);
      log::debug(kReferenceFinderLogTarget,
                 "Namespace '{}' escapes in {} at {}:{}; its members cannot be known, so '{}' counts as used", local,
                 importer, at.line, at.column, member);
    }
    for (const std::uint32_t node : nodes) {
      const LineColumn at = analysis.lines.position_of(analysis.tree.node(node).start);
      result.push_back(Reference{std::string(importer), at.line, at.column});
    }
    std::vector<SearchFrame> next;
    for (const std::uint32_t binding : uses.bindings) {
      const std::string_view bound = analysis.tree.text_of(binding);
      log::debug(kReferenceFinderLogTarget, "Member '{}' of namespace '{}' is bound to '{}' in {}", member, local,
                 bound, importer);
      Result<std::vector<Reference>> found = find_local_references(index_, importer, bound);
      if (found) {
        append(std::move(*found));
      } else {
        log::warn(kReferenceFinderLogTarget, "Error finding local references: {}", found.error().display());
      }
      if (reexports_binding(index_, importer, bound) || in_exported_declaration(analysis.tree, binding)) {
        log::debug(kReferenceFinderLogTarget, "Symbol '{}' is re-exported from {}", bound, importer);
        next.push_back({.file = std::string(importer), .name = std::string(bound)});
      }
    }
    for (const std::string& exported : uses.reexports) {
      log::debug(kReferenceFinderLogTarget, "Namespace '{}' is re-exported from {} as '{}'", local, importer, exported);
      next.push_back({.file = std::string(importer), .name = exported, .member = std::string(member)});
    }
    // Pushed in reverse, so that they run in the order found.
    for (auto it = next.rbegin(); it != next.rend(); ++it) stack.push_back(std::move(*it));
  };

  while (!stack.empty()) {
    SearchFrame& frame = stack.back();
    switch (frame.step) {
      case Step::Start: {
        if (!visited.insert(visit_key(frame)).second) {
          stack.pop_back();
          break;
        }
        if (frame.through_namespace()) {
          log::debug(kReferenceFinderLogTarget, "Finding references to '{}' through namespace '{}' exported from {}",
                     frame.member, frame.name, frame.file);
        } else {
          log::debug(kReferenceFinderLogTarget, "Finding references to '{}' from {}", frame.name, frame.file);
        }
        if (profiler_) profiler_->add(Counter::SymbolLookups, 1);
        frame.importers = index_.importers_of(frame.file, frame.name);
        prepare_importers(frame.importers, index_.importers_of(frame.file, "*"));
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
        note_importer(entry.importer, frame.file, entry.local);
        if (frame.through_namespace()) {
          // The importer's binding holds the namespace: its members are what counts.
          const FileAnalysis* analysis = index_.file(entry.importer);
          if (analysis == nullptr) return unexpected(AffectedError::file_not_found(std::string(entry.importer)));
          log::debug(kReferenceFinderLogTarget, "Found import of namespace '{}' in {} as '{}' (checking for {}.{})",
                     frame.name, entry.importer, entry.local, entry.local, frame.member);
          const NamespaceUses uses = binding_uses(*analysis, entry.local, frame.member);
          const std::string member = frame.member;
          take_uses(entry.importer, uses, entry.local, member);  // `frame` is invalid from here on
          break;
        }
        log::debug(kReferenceFinderLogTarget, "Found import of '{}' in {} as '{}'", frame.name, entry.importer,
                   entry.local);
        Result<std::vector<Reference>> local = find_local_references(index_, entry.importer, entry.local);
        if (local) {
          append(std::move(*local));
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
          frame.exports = frame.through_namespace() ? nullptr : index_.exports_of(frame.file);
          frame.step = Step::OwnReexports;
          frame.next = 0;
          break;
        }
        // Through a namespace frame, `ns.name` of a namespace importer holds the searched member:
        // every use of `ns.name` counts.
        const ImportIndexEntry& entry = (*frame.namespaces)[frame.next++];
        note_importer(entry.importer, frame.file, entry.local);
        log::debug(kReferenceFinderLogTarget, "Found {} namespace import in {} as '{}' (checking for {}.{})",
                   entry.is_dynamic ? "dynamic" : "static", entry.importer, entry.local, entry.local, frame.name);
        const FileAnalysis* analysis = index_.file(entry.importer);
        if (analysis == nullptr) return unexpected(AffectedError::file_not_found(std::string(entry.importer)));
        const std::optional<std::size_t> ordinal = entry.is_dynamic ? dynamic_import_ordinal(entry.local) : std::nullopt;
        NamespaceUses uses;
        if (ordinal) {
          const std::optional<std::uint32_t> node = dynamic_import_node(analysis->tree, *ordinal);
          if (node) uses = dynamic_import_uses(analysis->tree, analysis->model, *node, frame.name);
        } else {
          uses = binding_uses(*analysis, entry.local, frame.name);
        }
        if (uses.empty() && entry.is_dynamic) {
          log::debug(kReferenceFinderLogTarget,
                     "No local references to dynamic namespace '{}' for symbol '{}' in {} — specifier is a static "
                     "string literal, treating like static namespace import (no cascade)",
                     entry.local, frame.name, entry.importer);
        }
        const std::string name = frame.name;
        take_uses(entry.importer, uses, entry.local, name);  // `frame` is invalid from here on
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
        const bool hands_on = barrel.exported == "*" || (barrel.local && *barrel.local == "*") ||
                              (barrel.local ? *barrel.local : barrel.exported) == frame.name;
        if (hands_on) {
          barrels_.emplace_back(barrel.barrel);
          note_importer(barrel.barrel, frame.file, barrel.exported == "*" ? frame.name : barrel.exported);
        }
        if (barrel.exported == "*") {
          log::debug(kReferenceFinderLogTarget, "Found barrel file {} with wildcard re-export from {}", barrel.barrel,
                     frame.file);
          SearchFrame next{.file = std::string(barrel.barrel), .name = frame.name, .member = frame.member};
          stack.push_back(std::move(next));
        } else if (barrel.local && *barrel.local == "*") {
          // `export * as ns from` the file: the barrel's `ns` holds the searched name (through a
          // namespace frame, `ns.name` holds the member, and every use of it counts).
          log::debug(kReferenceFinderLogTarget, "Found barrel file {} exporting the namespace of {} as '{}'",
                     barrel.barrel, frame.file, barrel.exported);
          SearchFrame next{.file = std::string(barrel.barrel), .name = std::string(barrel.exported), .member = frame.name};
          stack.push_back(std::move(next));
        } else if ((barrel.local ? *barrel.local : barrel.exported) == frame.name) {
          log::debug(kReferenceFinderLogTarget, "Found barrel file {} re-exporting '{}' from {}", barrel.barrel,
                     barrel.exported, frame.file);
          SearchFrame next{.file = std::string(barrel.barrel), .name = std::string(barrel.exported), .member = frame.member};
          stack.push_back(std::move(next));
        }
        break;
      }
    }
  }
  return result;
}

}  // namespace talvek::semantic

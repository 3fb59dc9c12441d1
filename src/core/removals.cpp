#include "core/removals.hpp"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "core/pipeline.hpp"
#include "git/changes.hpp"
#include "semantic/resolve_options.hpp"
#include "semantic/limits.hpp"
#include "support/fs.hpp"
#include "support/json.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

using semantic::ExportRecord;
using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;
using syntax::SyntaxTree;

// The name a specifier part stands for: an identifier's text or a string literal's value.
std::string specifier_name(const SyntaxTree& tree, std::uint32_t node) {
  if (tree.node(node).kind == Kind::StringLiteral) return semantic::string_literal_value(tree.text_of(node));
  return std::string(tree.text_of(node));
}

std::optional<std::string> statement_source(const SyntaxTree& tree, std::uint32_t statement) {
  const std::uint32_t source = tree.child(statement, Field::Source);
  if (source == kNoNode || tree.node(source).kind != Kind::StringLiteral) return std::nullopt;
  return semantic::string_literal_value(tree.text_of(source));
}

// The export records of one re-export statement (`export * from`, `export * as ns from`,
// `export { x as y } from`), as the index writes them; empty for any other statement.
std::vector<ExportRecord> reexport_records(const SyntaxTree& tree, std::uint32_t statement) {
  std::vector<ExportRecord> records;
  const std::optional<std::string> source = statement_source(tree, statement);
  if (!source) return records;
  const Kind kind = tree.node(statement).kind;
  if (kind == Kind::ExportAllDeclaration) {
    const std::uint32_t alias = tree.child(statement, Field::Exported);
    if (alias != kNoNode) records.push_back({.exported = specifier_name(tree, alias), .local = "*", .source = source});
    else records.push_back({.exported = "*", .source = source});
    return records;
  }
  if (kind != Kind::ExportNamedDeclaration || tree.child(statement, Field::Declaration) != kNoNode) return records;
  for (std::uint32_t node = tree.first_child(statement); node != kNoNode; node = tree.next_sibling(node)) {
    if (tree.node(node).kind != Kind::ExportSpecifier) continue;
    const std::uint32_t local = tree.child(node, Field::Local);
    if (local == kNoNode) continue;
    const std::uint32_t exported = tree.child(node, Field::Exported);
    std::string local_name = specifier_name(tree, local);
    std::string exported_name = exported == kNoNode ? local_name : specifier_name(tree, exported);
    records.push_back({.exported = std::move(exported_name), .local = std::move(local_name), .source = source});
  }
  return records;
}

// Where a relative specifier can lead the resolver: its path J (lexically joined) is looked for
// beside J (J with an extension, or one replaced) and below it (J as a directory: its index files,
// or wherever a package.json there points). A deleted file elsewhere cannot be reached from it.
bool relative_may_reach(const std::string& joined, const std::unordered_set<std::string>& deleted_parents,
                        const std::unordered_set<std::string>& deleted_ancestors) {
  const std::optional<std::string_view> parent = parent_path(joined);
  if (parent && deleted_parents.contains(std::string(*parent))) return true;
  return deleted_ancestors.contains(joined) || path_exists(join_path(joined, "package.json"));
}

bool is_relative_or_absolute(std::string_view s) {
  return s == "." || s == ".." || s.starts_with("./") || s.starts_with("../") || s.starts_with('/');
}

void add_unique(std::vector<std::string>& names, std::string name) {
  if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
}

}  // namespace

RemovedModules::RemovedModules(const semantic::SemanticIndex& index, std::string root, std::string base_commit)
    : index_(index), root_(std::move(root)), base_commit_(std::move(base_commit)) {}

RemovedModules::~RemovedModules() = default;

void RemovedModules::add_deleted_file(std::string path) {
  if (std::ranges::find(deleted_, path) == deleted_.end()) deleted_.push_back(std::move(path));
}

void RemovedModules::add_changed_file(std::string path, std::string base_text,
                                      std::vector<std::uint64_t> deleted_lines) {
  if (deleted_lines.empty() || !is_valid_utf8(base_text)) return;
  std::ranges::sort(deleted_lines);
  changed_.push_back({.path = std::move(path), .text = std::move(base_text), .deleted_lines = std::move(deleted_lines)});
}

void RemovedModules::add_changed_file(std::string path, const semantic::FileAnalysis& base,
                                      std::vector<std::uint64_t> deleted_lines) {
  if (deleted_lines.empty() || !is_valid_utf8(base.text)) return;
  std::ranges::sort(deleted_lines);
  changed_.push_back({.path = std::move(path), .base = &base, .deleted_lines = std::move(deleted_lines)});
}

RemovedModules::BaseFacts RemovedModules::read_base(const semantic::SemanticIndex& index, const ChangedBase& changed) {
  BaseFacts facts;
  std::unique_ptr<semantic::FileAnalysis> parsed;
  if (changed.base == nullptr) parsed = semantic::FileAnalysis::create(changed.path, changed.text);
  const semantic::FileAnalysis* base = changed.base != nullptr ? changed.base : parsed.get();
  const SyntaxTree& tree = base->tree;
  if (tree.size() == 0) return facts;
  for (semantic::ImportRecord& record : semantic::extract_imports(tree, changed.path)) {
    facts.imports.push_back({.file = changed.path, .specifier = std::move(record.source), .local = std::move(record.local)});
  }
  const std::vector<std::uint64_t>& lines = changed.deleted_lines;
  const std::vector<ExportRecord>* head = index.exports_of(changed.path);
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    const syntax::Node& node = tree.node(statement);
    if (node.kind != Kind::ExportAllDeclaration && node.kind != Kind::ExportNamedDeclaration) continue;
    const std::uint32_t first = base->lines.position_of(node.start).line;
    const std::uint32_t last = base->lines.position_of(node.end > node.start ? node.end - 1 : node.start).line;
    const auto touched = std::ranges::lower_bound(lines, first);
    if (touched == lines.end() || *touched > last) continue;
    for (ExportRecord& record : reexport_records(tree, statement)) {
      // A re-export that head still makes, as it was, removed nothing (the statement was only
      // reformatted, or a neighbour of it changed).
      if (head != nullptr && std::ranges::find(*head, record) != head->end()) continue;
      facts.removed.push_back(
          {.barrel = changed.path, .exported = record.exported, .local = record.local, .source = *record.source});
    }
  }
  if (facts.removed.empty()) return facts;
  for (const ExportRecord& record : semantic::extract_exports(tree)) {
    if (record.exported != "*") add_unique(facts.own_names, record.exported);
  }
  return facts;
}

void RemovedModules::read_changed_bases() {
  std::vector<BaseFacts> read = parallel_map<BaseFacts>(
      changed_.size(), [&](std::size_t i) { return read_base(index_, changed_[i]); });
  for (std::size_t i = 0; i < read.size(); ++i) {
    BaseFacts& facts = read[i];
    for (BaseImport& import : facts.imports) base_imports_.push_back(std::move(import));
    for (RemovedReexport& removed : facts.removed) {
      log::debug(kCoreLogTarget, "Re-export of '{}' from '{}' removed from {}", removed.exported, removed.source,
                 debug_path(removed.barrel));
      removed_.push_back(std::move(removed));
    }
    if (!facts.own_names.empty()) own_base_names_[changed_[i].path] = std::move(facts.own_names);
  }
  std::vector<ChangedBase>().swap(changed_);
}

void RemovedModules::add_deleted_manifest(const std::string& path) {
  Result<std::optional<std::string>> base = show_file_at_revision(root_, base_commit_, path);
  std::string why;
  if (!base) {
    why = base.error().display();
  } else if (*base) {
    TextResult<JsonDocument> document = JsonDocument::parse(**base);
    TextResult<simdjson::dom::object> manifest =
        document ? json_root_object(*document) : TextResult<simdjson::dom::object>(std::unexpected(document.error()));
    if (!manifest) {
      why = manifest.error();
    } else if (std::optional<simdjson::dom::element> name = json_find(*manifest, "name")) {
      TextResult<std::string_view> text = json_as_string(*name);
      if (text && !text->empty()) {
        const std::optional<std::string_view> directory = parent_path(path);
        deleted_packages_.emplace_back(std::string(*text), lexically_normal(join_path(root_, directory.value_or(""))));
        log::debug(kCoreLogTarget, "Workspace package '{}' deleted with {}", *text, debug_path(path));
      }
    }
  }
  if (!why.empty()) {
    warnings_.push_back(fmt::format("Could not read the name of the deleted {} at base ({}): files that import its "
                                    "package by name are not followed",
                                    to_utf8_lossy(path), why));
  }
}

const semantic::Resolver& RemovedModules::resolver() {
  if (!resolver_) {
    semantic::ResolverSettings settings = semantic::build_resolver_settings(root_, index_.projects);
    settings.listings = index_.listings;  // the assumed files are looked for first
    for (const std::string& path : deleted_) settings.assumed_files.push_back(lexically_normal(join_path(root_, path)));
    // After the packages that are there: a name taken over by another package is that one's.
    workspace_ = semantic::WorkspaceSpecifiers(index_.projects, index_.specifier_prefixes);
    for (const auto& [name, directory] : deleted_packages_) {
      settings.workspace_packages.emplace_back(name, directory);
      workspace_.add(name);
    }
    resolver_.emplace(std::move(settings));
  }
  return *resolver_;
}

std::optional<std::string> RemovedModules::resolve(std::string_view file, std::string_view specifier) {
  const semantic::Resolver& resolver = this->resolver();
  return semantic::resolve_specifier(resolver, root_, workspace_, file, specifier);
}

const RemovedModules::ModuleExports& RemovedModules::exports_of(const std::string& module) {
  if (const auto found = module_exports_.find(module); found != module_exports_.end()) return found->second;
  ModuleExports exports;
  if (const std::vector<ExportRecord>* indexed = index_.exports_of(module)) {
    exports.records = *indexed;
    return module_exports_.emplace(module, std::move(exports)).first->second;
  }
  std::optional<std::string> text;
  if (std::ranges::find(deleted_, module) != deleted_.end()) {
    Result<std::optional<std::string>> base = show_file_at_revision(root_, base_commit_, module);
    if (!base) exports.unknown = fmt::format("its base revision could not be read: {}", base.error().display());
    else if (!*base) exports.unknown = "it is absent from the base revision";
    else text = std::move(**base);
  } else {
    // A module outside the index (a walk leaves it out) is read as it is now, within the default
    // size limit of sources.
    Result<std::string> now = read_file_limited(join_path(root_, module), semantic::kDefaultMaxSourceFileBytes);
    if (!now) exports.unknown = fmt::format("it could not be read: {}", now.error().display());
    else text = std::move(*now);
  }
  if (text && !is_valid_utf8(*text)) {
    exports.unknown = "it is not valid UTF-8";
  } else if (text) {
    const std::unique_ptr<semantic::FileAnalysis> analysis = semantic::FileAnalysis::create(module, std::move(*text));
    if (const std::uint32_t errors = analysis->tree.error_count(); errors > 0) {
      exports.unknown = fmt::format("{} syntax errors", errors);
    } else {
      exports.records = semantic::extract_exports(analysis->tree);
    }
  }
  return module_exports_.emplace(module, std::move(exports)).first->second;
}

std::optional<std::vector<std::string>> RemovedModules::star_names(const std::string& module, std::string& why) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen{module};
  std::vector<std::string> pending{module};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    const ModuleExports& exports = exports_of(current);
    if (exports.unknown) {
      why = fmt::format("{}: {}", to_utf8_lossy(current), *exports.unknown);
      return std::nullopt;
    }
    // Copied: resolving below may add entries to the cache that holds them.
    const std::vector<ExportRecord> records = exports.records;
    for (const ExportRecord& record : records) {
      if (record.exported == "default") continue;  // `export *` never passes a default on
      if (record.exported != "*") {
        add_unique(names, record.exported);
        continue;
      }
      if (!record.source) continue;
      const std::optional<std::string> target = resolve(current, *record.source);
      if (!target) {
        why = fmt::format("{} passes on everything of '{}', which is not a workspace file", to_utf8_lossy(current),
                          to_utf8_lossy(*record.source));
        return std::nullopt;
      }
      if (seen.insert(*target).second) pending.push_back(*target);
    }
  }
  return names;
}

void RemovedModules::trace_everything_imported_through(const std::string& file, RemovalEffects& effects) {
  // The files that hand on all of `file`: itself and the barrels that `export *` from it, transitively.
  std::vector<std::string> modules{file};
  std::unordered_set<std::string> seen{file};
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::vector<semantic::ReexportEntry>* barrels = index_.reexporters_of(modules[i]);
    if (barrels == nullptr) continue;
    for (const semantic::ReexportEntry& barrel : *barrels) {
      if (barrel.exported == "*") {
        if (seen.emplace(barrel.barrel).second) modules.emplace_back(barrel.barrel);
      } else if (modules[i] == file) {
        effects.names.emplace_back(barrel.barrel, barrel.exported);
      }
    }
  }
  for (const auto& [key, entries] : index_.import_index) {
    if (!seen.contains(key.first) || key.second == "default") continue;
    if (key.second != "*") {
      effects.names.emplace_back(file, key.second);
      continue;
    }
    // A namespace or dynamic import reads members by any name: its binding is traced.
    for (const semantic::ImportIndexEntry& entry : entries) {
      effects.reached.emplace_back(entry.importer);
      effects.names.emplace_back(std::string(entry.importer), std::string(entry.local));
    }
  }
}

void RemovedModules::trace_star(const std::string& barrel, const std::string& module,
                                const std::vector<std::string>& shadowed, RemovalEffects& effects) {
  std::string why;
  const std::optional<std::vector<std::string>> names = star_names(module, why);
  if (!names) {
    effects.warnings.push_back(fmt::format(
        "Could not tell which names {} passed on from {} ({}): every name imported through {} counts as changed",
        to_utf8_lossy(barrel), to_utf8_lossy(module), why, to_utf8_lossy(barrel)));
    trace_everything_imported_through(barrel, effects);
    return;
  }
  for (const std::string& name : *names) {
    if (std::ranges::find(shadowed, name) == shadowed.end()) effects.names.emplace_back(barrel, name);
  }
}

void RemovedModules::reach_importers_of_deleted_files(RemovalEffects& effects) {
  if (deleted_.empty()) return;
  const std::unordered_set<std::string> deleted(deleted_.begin(), deleted_.end());
  std::unordered_set<std::string> parents;
  std::unordered_set<std::string> ancestors;
  for (const std::string& path : deleted_) {
    const std::string full = lexically_normal(join_path(root_, path));
    std::optional<std::string_view> dir = parent_path(full);
    if (dir) parents.emplace(*dir);
    for (; dir && !dir->empty() && *dir != "/"; dir = parent_path(*dir)) {
      if (!ancestors.emplace(*dir).second) break;
    }
  }
  const semantic::Resolver& resolver = this->resolver();
  // Every specifier of every indexed file, once per file, on the pool: those that reach a
  // deleted file, with the file they reach.
  std::vector<std::string_view> files;
  files.reserve(index_.files.size());
  for (const auto& [path, analysis] : index_.files) files.push_back(path);
  struct Hit {
    std::string specifier;
    std::string target;
  };
  std::vector<std::vector<Hit>> hits = parallel_map<std::vector<Hit>>(files.size(), [&](std::size_t i) {
    const std::string_view file = files[i];
    std::vector<std::string_view> specifiers;
    if (const std::vector<std::string>* side_effects = index_.side_effect_sources(file)) {
      specifiers.assign(side_effects->begin(), side_effects->end());
    }
    if (const auto imports = index_.imports.find(file); imports != index_.imports.end()) {
      for (const semantic::ImportRecord& record : imports->second) specifiers.emplace_back(record.source);
    }
    if (const std::vector<ExportRecord>* exports = index_.exports_of(file)) {
      for (const ExportRecord& record : *exports) {
        if (record.source) specifiers.emplace_back(*record.source);
      }
    }
    std::ranges::sort(specifiers);
    specifiers.erase(std::unique(specifiers.begin(), specifiers.end()), specifiers.end());
    std::vector<Hit> found;
    const std::string full = join_path(root_, file);
    const std::optional<std::string_view> directory = parent_path(full);
    for (const std::string_view specifier : specifiers) {
      if (is_relative_or_absolute(specifier)) {
        if (!directory) continue;
        if (!relative_may_reach(lexically_normal(join_path(*directory, specifier)), parents, ancestors)) continue;
      }
      std::optional<std::string> target =
          semantic::resolve_specifier(resolver, root_, workspace_, file, specifier);
      if (target && deleted.contains(*target)) found.push_back({std::string(specifier), std::move(*target)});
    }
    return found;
  });
  std::vector<std::size_t> importers;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!hits[i].empty()) importers.push_back(i);
  }
  std::ranges::sort(importers, [&](std::size_t a, std::size_t b) { return semantic::path_order_less(files[a], files[b]); });

  // A changed file's imports of a deleted file that its edit took away: the bindings changed.
  for (const BaseImport& import : base_imports_) {
    // One that head still makes is traced from head below.
    if (const auto head = index_.imports.find(import.file);
        head != index_.imports.end() && std::ranges::any_of(head->second, [&](const semantic::ImportRecord& record) {
          return record.source == import.specifier;
        })) {
      continue;
    }
    const std::optional<std::string> target = resolve(import.file, import.specifier);
    if (!target || !deleted.contains(*target)) continue;
    log::debug(kCoreLogTarget, "{} imported the deleted {} as '{}' at base", debug_path(import.file), debug_path(*target),
               import.specifier);
    effects.reached.push_back(import.file);
    effects.edited.emplace_back(import.file, import.local);
  }

  for (const std::size_t i : importers) {
    const std::string file(files[i]);
    effects.reached.push_back(file);
    for (const Hit& hit : hits[i]) reach_importer(file, hit.specifier, hit.target, effects);
  }
}

void RemovedModules::reach_importer(const std::string& file, const std::string& specifier, const std::string& target,
                                    RemovalEffects& effects) {
  log::debug(kCoreLogTarget, "{} imported the deleted {} as '{}'", debug_path(file), debug_path(target), specifier);
  if (const auto imports = index_.imports.find(file); imports != index_.imports.end()) {
    for (const semantic::ImportRecord& record : imports->second) {
      if (record.source == specifier) effects.names.emplace_back(file, record.local);
    }
  }
  const std::vector<ExportRecord>* exports = index_.exports_of(file);
  if (exports == nullptr) return;
  std::vector<std::string> own;
  for (const ExportRecord& record : *exports) {
    if (record.exported != "*") own.push_back(record.exported);
  }
  for (const ExportRecord& record : *exports) {
    if (!record.source || *record.source != specifier) continue;
    if (record.exported != "*") {
      effects.names.emplace_back(file, record.exported);
      continue;
    }
    trace_star(file, target, own, effects);
    // A barrel whose star names a module that is gone no longer loads: every import of it, of
    // whatever name, now meets a broken module.
    trace_everything_imported_through(file, effects);
  }
}

void RemovedModules::trace_removed_reexports(RemovalEffects& effects) {
  for (const RemovedReexport& removed : removed_) {
    if (removed.exported != "*") {
      effects.edited.emplace_back(removed.barrel, removed.exported);
      continue;
    }
    const std::optional<std::string> target = resolve(removed.barrel, removed.source);
    if (!target) {
      effects.warnings.push_back(fmt::format(
          "Could not find '{}', whose names {} passed on at base: every name imported through {} counts as changed",
          to_utf8_lossy(removed.source), to_utf8_lossy(removed.barrel), to_utf8_lossy(removed.barrel)));
      trace_everything_imported_through(removed.barrel, effects);
      continue;
    }
    trace_star(removed.barrel, *target, own_base_names_[removed.barrel], effects);
  }
}

RemovalEffects RemovedModules::effects() {
  RemovalEffects effects{.warnings = warnings_};
  read_changed_bases();
  reach_importers_of_deleted_files(effects);
  trace_removed_reexports(effects);
  return effects;
}

}  // namespace talvek

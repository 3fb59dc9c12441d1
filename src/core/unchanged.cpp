#include "core/unchanged.hpp"

#include <algorithm>
#include <array>

#include "core/pipeline.hpp"
#include "git/changes.hpp"
#include "semantic/unchanged.hpp"
#include "support/log.hpp"
#include "support/parallel.hpp"
#include "support/paths.hpp"
#include "support/text.hpp"

namespace talvek {

namespace {

bool is_relative(std::string_view source) {
  return source == "." || source == ".." || source.starts_with("./") || source.starts_with("../");
}

// `path` without the extension of its file name ("a/b.ts" → "a/b"); as it is without one.
std::string_view without_extension(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot <= slash + 1) || dot == 0) return path;
  return path.substr(0, dot);
}

// Whether the relative `source`, written in `file`, names `target` by its path: with or without
// the extension, or with a JavaScript extension that stands for a TypeScript file. Directory
// indexes and configured resolution are not followed (then the answer is no).
bool names_path(std::string_view file, std::string_view source, std::string_view target) {
  const std::string joined = lexically_normal(join_path(parent_path(file).value_or(""), source));
  if (joined == target) return true;
  const std::string_view stem = without_extension(target);
  if (stem == target) return false;
  if (joined == stem) return true;
  static constexpr std::array<std::string_view, 4> kScriptExtensions = {".js", ".jsx", ".mjs", ".cjs"};
  return std::ranges::any_of(kScriptExtensions, [&](std::string_view extension) {
    return std::string_view(joined).ends_with(extension) &&
           std::string_view(joined).substr(0, joined.size() - extension.size()) == stem;
  });
}

}  // namespace

const semantic::FileAnalysis* BaseFile::analysis() const {
  if (!text) return nullptr;
  if (!analysis_) {
    analysis_ = semantic::FileAnalysis::create(path_, *text);
    if (const std::uint32_t errors = analysis_->tree.error_count(); errors > 0) {
      log::debug(semantic::kAnalyzerLogTarget, "Parse errors in base revision of {}: {} errors", path_, errors);
    }
  }
  return analysis_.get();
}

std::optional<std::string> base_path_of(const ChangedFile& file) {
  if (file.kind == ChangeKind::Added) return std::nullopt;
  return file.source.value_or(file.path);
}

UnchangedSymbols::UnchangedSymbols(const semantic::SemanticIndex& index, const std::vector<ChangedFile>& changed,
                                   std::string root, std::string base_commit)
    : index_(index), changed_(changed), root_(std::move(root)), base_commit_(std::move(base_commit)) {}

const BaseFile& UnchangedSymbols::base_file(const std::string& path) {
  std::unique_ptr<BaseFile>& slot = base_files_[path];
  if (slot) return *slot;
  slot = std::make_unique<BaseFile>();
  slot->path_ = path;
  Result<std::optional<std::string>> text = show_file_at_revision(root_, base_commit_, path);
  if (!text) {
    slot->error = text.error().display();
  } else {
    slot->text = std::move(*text);
  }
  return *slot;
}

void UnchangedSymbols::prefetch(const std::vector<const ChangedFile*>& files) {
  std::vector<std::string> paths;
  for (const ChangedFile* file : files) {
    std::optional<std::string> path = base_path_of(*file);
    if (path && !base_files_.contains(*path) && std::ranges::find(paths, *path) == paths.end()) {
      paths.push_back(std::move(*path));
    }
  }
  if (paths.empty()) return;
  std::vector<std::unique_ptr<BaseFile>> read = parallel_map<std::unique_ptr<BaseFile>>(paths.size(), [&](std::size_t i) {
    auto slot = std::make_unique<BaseFile>();
    slot->path_ = paths[i];
    Result<std::optional<std::string>> text = show_file_at_revision(root_, base_commit_, paths[i]);
    if (!text) {
      slot->error = text.error().display();
    } else {
      slot->text = std::move(*text);
      (void)slot->analysis();
    }
    return slot;
  });
  for (std::size_t i = 0; i < paths.size(); ++i) base_files_.emplace(std::move(paths[i]), std::move(read[i]));
}

const BaseFile& UnchangedSymbols::base_of(const ChangedFile& file) {
  static const BaseFile kAbsent;
  const std::optional<std::string> path = base_path_of(file);
  return path ? base_file(*path) : kAbsent;
}

const ChangedFile* UnchangedSymbols::changed_at(std::string_view path) const {
  const auto found = std::ranges::find_if(
      changed_, [&](const ChangedFile& file) { return file.kind != ChangeKind::Deleted && file.path == path; });
  return found == changed_.end() ? nullptr : &*found;
}

// A rename leaves its source deleted; a copy does not.
bool UnchangedSymbols::is_rename(const ChangedFile& file) const {
  return file.source && std::ranges::any_of(changed_, [&](const ChangedFile& other) {
           return other.kind == ChangeKind::Deleted && other.path == *file.source;
         });
}

std::optional<std::string_view> UnchangedSymbols::head_target(std::string_view file, std::string_view source) {
  if (!targets_) {
    targets_.emplace();
    for (const auto& [key, entries] : index_.import_index) {
      for (const semantic::ImportIndexEntry& entry : entries) targets_->try_emplace({entry.importer, entry.source}, key.first);
    }
    for (const auto& [target, entries] : index_.reexport_index) {
      for (const semantic::ReexportEntry& entry : entries) targets_->try_emplace({entry.barrel, entry.source}, target);
    }
  }
  const auto found = targets_->find(std::pair<std::string_view, std::string_view>(file, source));
  if (found == targets_->end()) return std::nullopt;
  return found->second;
}

bool UnchangedSymbols::same_module(std::string_view base_path, std::string_view head_path,
                                   std::string_view base_source, std::string_view head_source) {
  const bool moved = base_path != head_path;
  // A package name or an alias names the same module from anywhere the file may have moved to.
  if (base_source == head_source && (!moved || !is_relative(head_source))) return true;
  if (!is_relative(base_source) || !is_relative(head_source)) return false;
  const std::optional<std::string_view> found = head_target(head_path, head_source);
  if (!found) return false;
  const std::string target(*found);
  // The file the target continues at base: its own, or a rename's source. A file that changed
  // counts only when its content at head is its content at base, byte for byte.
  std::string expected = target;
  const ChangedFile* changed = changed_at(target);
  if (changed != nullptr) {
    if (changed->kind == ChangeKind::Added || (changed->source && !is_rename(*changed))) return false;
    if (changed->source) expected = *changed->source;
  }
  if (!names_path(base_path, base_source, expected)) return false;
  if (changed == nullptr) return true;
  const semantic::FileAnalysis* now = index_.file(target);
  if (now == nullptr || now->component) return false;
  const BaseFile& then = base_file(expected);
  if (!then.text || *then.text != now->text) return false;
  // A moved file of the same bytes may now name other files by its own relative sources.
  return expected == target || !source_moved_away(expected, target);
}

std::optional<std::string> UnchangedSymbols::source_moved_away(std::string_view base_path,
                                                               const std::string& head_path) {
  // A cycle of moved files counts as alike on the way round; each of its sources is checked once.
  if (visiting_.contains(head_path)) return std::nullopt;
  const bool outermost = visiting_.empty();
  visiting_.insert(head_path);
  std::vector<std::string_view> sources;
  if (const auto imports = index_.imports.find(head_path); imports != index_.imports.end()) {
    for (const semantic::ImportRecord& record : imports->second) sources.emplace_back(record.source);
  }
  if (const std::vector<semantic::ExportRecord>* exports = index_.exports_of(head_path)) {
    for (const semantic::ExportRecord& record : *exports) {
      if (record.source) sources.emplace_back(*record.source);
    }
  }
  std::optional<std::string> found;
  for (const std::string_view source : sources) {
    if (same_module(base_path, head_path, source, source)) continue;
    found = std::string(source);
    break;
  }
  if (outermost) visiting_.clear();
  return found;
}

void UnchangedSymbols::drop_unchanged(const ChangedFile& file, std::vector<std::string>& symbols) {
  if (symbols.empty()) return;
  const semantic::FileAnalysis* head = index_.file(file.path);
  const std::optional<std::string> base_path = base_path_of(file);
  if (head == nullptr || !base_path || (file.source && !is_rename(file))) return;
  const semantic::FileAnalysis* base = base_file(*base_path).analysis();
  if (base == nullptr) return;
  // A moved file keeps its meaning only while every relative source in it names the same file.
  if (*base_path != file.path) {
    if (const std::optional<std::string> source = source_moved_away(*base_path, file.path)) {
      log::debug(kCoreLogTarget, "Moved file {} no longer resolves '{}' to the same file: every symbol is traced",
                 debug_path(file.path), *source);
      return;
    }
  }
  // A file moved as it was (what git shows as a rename without hunks).
  if (*base_path != file.path && !head->component && *base_file(*base_path).text == head->text) {
    log::debug(kCoreLogTarget, "File {} was moved from {} unchanged: none of its symbols is traced",
               debug_path(file.path), debug_path(*base_path));
    symbols.clear();
    return;
  }
  const semantic::DeclarationComparison comparison(
      *base, *head, symbols, [&](std::string_view base_source, std::string_view head_source) {
        return same_module(*base_path, file.path, base_source, head_source);
      });
  if (!comparison.comparable()) {
    log::debug(kCoreLogTarget, "Cannot compare the declarations of {} at base and at head: every symbol is traced",
               debug_path(file.path));
    return;
  }
  std::erase_if(symbols, [&](const std::string& symbol) {
    if (!comparison.unchanged(symbol)) return false;
    log::debug(kCoreLogTarget, "Symbol '{}' in {} is declared alike at base and at head, not traced", symbol,
               debug_path(file.path));
    return true;
  });
}

}  // namespace talvek

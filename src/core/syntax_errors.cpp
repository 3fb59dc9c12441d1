#include "core/syntax_errors.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "semantic/syntax_doubt.hpp"

namespace talvek {

namespace {

std::string error_count_text(std::uint32_t errors) {
  return fmt::format("{} syntax error{}", errors, errors == 1 ? "" : "s");
}

void sort_unique(std::vector<std::string>& names) {
  std::ranges::sort(names);
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

void add_export_names(const std::vector<semantic::ExportRecord>& exports, std::vector<std::string>& names) {
  for (const semantic::ExportRecord& record : exports) {
    if (record.exported != "*") names.push_back(record.exported);
  }
}

// The first line of `lines` that `doubt` covers.
template <class Line>
std::optional<Line> first_doubted(const semantic::SyntaxDoubt& doubt, const std::vector<Line>& lines) {
  for (const Line line : lines) {
    if (doubt.covers(static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX)))) return line;
  }
  return std::nullopt;
}

}  // namespace

std::vector<std::string> names_a_file_may_export(const semantic::SemanticIndex& index,
                                                 semantic::ReferenceFinder& finder, std::string_view file) {
  std::vector<std::string> names;
  if (const std::vector<semantic::ExportRecord>* exports = index.exports_of(file)) add_export_names(*exports, names);
  for (const std::string_view name : finder.names_imported_from(file)) names.emplace_back(name);
  if (const std::vector<semantic::ReexportEntry>* barrels = index.reexporters_of(file)) {
    for (const semantic::ReexportEntry& barrel : *barrels) {
      const std::string_view taken = barrel.local ? *barrel.local : barrel.exported;
      if (taken != "*") names.emplace_back(taken);
    }
  }
  sort_unique(names);
  return names;
}

std::optional<SyntaxErrorWidening> widen_changed_lines(const semantic::SemanticIndex& index,
                                                       semantic::ReferenceFinder& finder, std::string_view path,
                                                       const std::vector<std::uint64_t>& changed_lines) {
  const semantic::FileAnalysis* file = index.file(path);
  if (file == nullptr || file->tree.error_count() == 0) return std::nullopt;
  const semantic::SyntaxDoubt doubt(*file);
  const std::optional<std::uint64_t> line = first_doubted(doubt, changed_lines);
  if (!line) return std::nullopt;
  return SyntaxErrorWidening{
      .names = names_a_file_may_export(index, finder, path),
      .warning = fmt::format("Could not parse {} ({}): the change at line {} cannot be narrowed to the symbols it "
                             "touches, so every name the file exports is traced",
                             path, error_count_text(doubt.error_count()), *line)};
}

std::optional<SyntaxErrorWidening> widen_deleted_lines(const semantic::SemanticIndex& index,
                                                       semantic::ReferenceFinder& finder, std::string_view path,
                                                       const semantic::FileAnalysis& base,
                                                       const std::vector<std::uint32_t>& deleted_lines) {
  if (deleted_lines.empty()) return std::nullopt;
  if (base.tree.error_count() == 0) return std::nullopt;
  const semantic::SyntaxDoubt doubt(base);
  const std::optional<std::uint32_t> line = first_doubted(doubt, deleted_lines);
  if (!line) return std::nullopt;
  std::vector<std::string> names = names_a_file_may_export(index, finder, path);
  add_export_names(semantic::extract_exports(base.tree), names);
  sort_unique(names);
  return SyntaxErrorWidening{
      .names = std::move(names),
      .warning = fmt::format("Could not parse the base revision of {} ({}): the lines deleted at line {} cannot be "
                             "narrowed to the symbols they held, so every name the file exported is traced",
                             path, error_count_text(doubt.error_count()), *line)};
}

std::string unparsed_importer_warning(std::string_view file, std::uint32_t errors, std::string_view from) {
  return fmt::format("Could not parse {} ({}): it counts as using every name it imports from {}, so every name it "
                     "exports is traced",
                     file, error_count_text(errors), from);
}

}  // namespace talvek

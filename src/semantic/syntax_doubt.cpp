#include "semantic/syntax_doubt.hpp"

#include <algorithm>

namespace talvek::semantic {

SyntaxDoubt::SyntaxDoubt(const FileAnalysis& file) : errors_(file.tree.error_count()) {
  if (errors_ == 0) return;
  const syntax::SyntaxTree& tree = file.tree;
  if (tree.abandoned() || tree.error_spans().empty()) {
    whole_file_ = true;
    return;
  }
  const auto line_of = [&](std::uint32_t offset) { return file.lines.position_of(offset).line; };
  for (const syntax::ErrorSpan& error : tree.error_spans()) {
    std::uint32_t first = line_of(error.start);
    std::uint32_t last = line_of(error.end);
    first = first > 1 ? first - 1 : first;
    ++last;
    // The top-level statement holding the error (spans touch at most, so their ends ascend).
    const auto holder = std::ranges::lower_bound(file.top_level, error.start, {},
                                                 [&](std::uint32_t node) { return tree.node(node).end; });
    if (holder != file.top_level.end() && tree.node(*holder).start <= error.start) {
      first = std::min(first, line_of(tree.node(*holder).start));
      last = std::max(last, line_of(tree.node(*holder).end));
    }
    lines_.emplace_back(first, last);
  }
}

bool SyntaxDoubt::covers(std::uint32_t line) const {
  if (whole_file_) return true;
  return std::ranges::any_of(lines_, [&](const auto& range) { return range.first <= line && line <= range.second; });
}

bool SyntaxDoubt::mentions(const FileAnalysis& file, std::string_view name) const {
  if (whole_file_) return true;
  if (name.empty()) return false;
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  const std::string_view text = file.text;
  for (const auto& [first, last] : lines_) {
    const std::uint32_t start = file.lines.line_start(first);
    const std::uint32_t end = last < file.lines.line_count() ? file.lines.line_start(last + 1) : text.size();
    const std::string_view stretch = text.substr(start, end - start);
    for (std::size_t at = stretch.find(name); at != std::string_view::npos; at = stretch.find(name, at + 1)) {
      const bool starts = at == 0 || !word(stretch[at - 1]);
      const bool ends = at + name.size() == stretch.size() || !word(stretch[at + name.size()]);
      if (starts && ends) return true;
    }
  }
  return false;
}

}  // namespace talvek::semantic

// Offsets to nodes, lines and columns.
#include "semantic/positions.hpp"

#include <cstring>

#include <algorithm>

namespace talvek::semantic {

using syntax::kNoNode;

namespace {

// node_at over the nodes [first, last) of the pre-order array, starting from the Program as the best.
std::uint32_t smallest_node_in(const syntax::SyntaxTree& tree, std::uint32_t offset, std::uint32_t first,
                               std::uint32_t last) {
  const auto& nodes = tree.nodes();
  std::uint32_t best = syntax::SyntaxTree::root();
  std::uint32_t best_length = nodes[best].end - nodes[best].start;
  // Walk only subtrees that contain the offset: children lie within their parent's span.
  std::uint32_t i = first;
  while (i < last) {
    const syntax::Node& node = nodes[i];
    if (offset < node.start || offset > node.end) {
      i = std::max(node.subtree_end, i + 1);
      continue;
    }
    const std::uint32_t length = node.end - node.start;
    if (length < best_length || (best == syntax::SyntaxTree::root() && i != best && length == best_length)) {
      best = i;
      best_length = length;
    }
    ++i;
  }
  return best;
}

}  // namespace

std::uint32_t node_at(const syntax::SyntaxTree& tree, std::uint32_t offset) {
  if (tree.nodes().empty()) return syntax::SyntaxTree::root();
  return smallest_node_in(tree, offset, 0, tree.size());
}

std::vector<std::uint32_t> top_level_nodes(const syntax::SyntaxTree& tree) {
  std::vector<std::uint32_t> top;
  if (tree.nodes().empty()) return top;
  for (std::uint32_t child = tree.first_child(syntax::SyntaxTree::root()); child != syntax::kNoNode;
       child = tree.next_sibling(child)) {
    top.push_back(child);
  }
  return top;
}

std::uint32_t node_at(const syntax::SyntaxTree& tree, std::uint32_t offset, std::span<const std::uint32_t> top_level) {
  if (tree.nodes().empty()) return syntax::SyntaxTree::root();
  // The Program's children follow each other without overlapping (at most touching), so their
  // ends ascend: the first whose end reaches the offset is where the candidates begin.
  const auto first = std::ranges::lower_bound(top_level, offset, {}, [&](std::uint32_t n) { return tree.node(n).end; });
  auto last = first;
  while (last != top_level.end() && tree.node(*last).start <= offset) ++last;
  if (first == last) return smallest_node_in(tree, offset, 0, 1);
  // The Program itself (index 0) is always a candidate; then the subtrees of the candidates.
  const std::uint32_t from = *first;
  const std::uint32_t to = tree.node(*(last - 1)).subtree_end;
  const std::uint32_t inner = smallest_node_in(tree, offset, from, to);
  return inner;
}

std::uint32_t ancestor_of_kind(const syntax::SyntaxTree& tree, std::uint32_t node, syntax::Kind kind) {
  for (std::uint32_t p = tree.parent(node); p != kNoNode; p = tree.parent(p)) {
    if (tree.node(p).kind == kind) return p;
  }
  return kNoNode;
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (std::size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    starts_.push_back(static_cast<std::uint32_t>(i + 1));
  }
  ascii_.assign(starts_.size(), true);
  // Eight bytes at a time; a word with a high bit marks its line and the scan goes on at the
  // next line.
  std::size_t i = 0;
  std::uint32_t line = 1;
  while (i < text.size()) {
    std::uint64_t word = 0;
    const std::size_t n = std::min<std::size_t>(8, text.size() - i);
    std::memcpy(&word, text.data() + i, n);
    if ((word & 0x8080808080808080ULL) == 0) {
      i += n;
      continue;
    }
    while ((static_cast<unsigned char>(text[i]) & 0x80) == 0) ++i;
    while (line < starts_.size() && starts_[line] <= i) ++line;
    ascii_[line - 1] = false;
    i = line < starts_.size() ? starts_[line] : text.size();
  }
}

std::uint32_t LineIndex::line_end(std::uint32_t line) const {
  return line < starts_.size() ? starts_[line] - 1 : static_cast<std::uint32_t>(text_.size());
}

LineColumn LineIndex::position_of(std::uint32_t offset) const {
  offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(text_.size()));
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  const auto line = static_cast<std::uint32_t>(after - starts_.begin());  // >= 1: starts_[0] == 0
  const std::uint32_t start = starts_[line - 1];
  if (ascii_line(line)) return {line, offset - start + 1};
  std::uint32_t column = 1;
  for (std::uint32_t i = start; i < offset; ++i) {
    // Count every byte that does not continue a UTF-8 sequence.
    if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
  }
  return {line, column};
}

std::uint32_t LineIndex::line_start(std::uint32_t line) const {
  if (line == 0) return 0;
  if (line > starts_.size()) return static_cast<std::uint32_t>(text_.size());
  return starts_[line - 1];
}

std::uint32_t LineIndex::offset_of(std::uint32_t line, std::uint32_t characters) const {
  const std::uint32_t start = line_start(line);
  if (ascii_line(line) && characters <= line_end(line) - start) return start + characters;
  std::size_t at = start;
  for (std::uint32_t k = 0; k < characters && at < text_.size(); ++k) {
    ++at;
    while (at < text_.size() && (static_cast<unsigned char>(text_[at]) & 0xC0) == 0x80) ++at;
  }
  return static_cast<std::uint32_t>(at);
}

}  // namespace talvek::semantic

// Positions in a file: the node at a byte offset, and byte offsets as lines and columns.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

// The smallest node whose span [start, end] contains `offset` (both ends included). Of nodes
// of equal length the first in pre-order wins, except that the Program gives way to any other
// node of its length. The Program when the offset lies outside every node.
std::uint32_t node_at(const syntax::SyntaxTree& tree, std::uint32_t offset);

// The Program's children, in order.
std::vector<std::uint32_t> top_level_nodes(const syntax::SyntaxTree& tree);

// The same answer as node_at, looking only into the top-level statements whose spans contain the
// offset (`top_level` from top_level_nodes): for files with many statements, logarithmic in
// their number instead of linear.
std::uint32_t node_at(const syntax::SyntaxTree& tree, std::uint32_t offset, std::span<const std::uint32_t> top_level);

// The nearest ancestor of `node` (not `node` itself) of kind `kind`, or kNoNode.
std::uint32_t ancestor_of_kind(const syntax::SyntaxTree& tree, std::uint32_t node, syntax::Kind kind);

struct LineColumn {
  std::uint32_t line;    // 1-based
  std::uint32_t column;  // 1-based, in code points since the start of the line
};

// Line starts of a text. Lines end at "\n" only: a "\r" before it is the last character of its
// line.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);

  // The line and column of a byte offset (offsets past the end count as the end).
  LineColumn position_of(std::uint32_t offset) const;
  // The byte offset where the 1-based `line` starts; the text's size for lines past the last.
  std::uint32_t line_start(std::uint32_t line) const;
  std::uint32_t line_count() const { return static_cast<std::uint32_t>(starts_.size()); }
  // The byte offset `characters` code points after the start of `line` (continuing past its end
  // if need be), or the end of the text.
  std::uint32_t offset_of(std::uint32_t line, std::uint32_t characters) const;

 private:
  // Whether the 1-based `line` (without its line feed) holds only ASCII bytes: there a column
  // is a byte count, which keeps conversions on long minified lines from scanning them.
  bool ascii_line(std::uint32_t line) const { return line >= 1 && line <= ascii_.size() && ascii_[line - 1]; }
  std::uint32_t line_end(std::uint32_t line) const;

  std::string_view text_;
  std::vector<std::uint32_t> starts_;
  std::vector<bool> ascii_;
};

}  // namespace talvek::semantic

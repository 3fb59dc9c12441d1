// Where a file's syntax errors leave its tree in doubt. The parser recovers from an error by
// skipping text or assuming a token, which can stretch a declaration over its neighbours (a
// missing `}` takes in the rest of the file), drop one, or turn it into an Error node: a
// top-level statement that holds an error, and the lines next to an error, cannot be trusted to
// say which symbols they hold.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "semantic/index.hpp"

namespace talvek::semantic {

class SyntaxDoubt {
 public:
  explicit SyntaxDoubt(const FileAnalysis& file);

  // Whether the file has syntax errors at all.
  bool any() const { return errors_ > 0; }
  std::uint32_t error_count() const { return errors_; }
  // Whether the tree cannot be trusted to say what the 1-based `line` holds.
  bool covers(std::uint32_t line) const;
  // Whether `name` occurs, as a whole word, in a stretch of `file` (the file this was built from)
  // that the tree cannot be trusted on: only there can a use of it be lost or misread.
  bool mentions(const FileAnalysis& file, std::string_view name) const;

 private:
  std::uint32_t errors_ = 0;
  bool whole_file_ = false;                                      // the parser gave up on the text
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines_;  // 1-based, both ends included
};

}  // namespace talvek::semantic

// Whether a symbol reads the same in two texts of one module once comments and whitespace are
// left out: a changed line changes nothing about a symbol whose declaration stayed the same.
//
// A symbol's declaration is the list of the top-level statements that mention its name (as an
// identifier of any role, or as a string literal's value), in order, except that an import
// declaration, an export list and an `export * as name` statement count only with their entries
// for the name. "default" is declared by the default export, `export =`, the statements that
// mention `module`, `exports` or the name module.exports is assigned from, and the entries named
// "default". Statements compare as the shape of their subtree (node kinds, fields, roles, flags)
// and their token sequence; entries compare the same way, their module sources as written or as
// the caller judges them (a moved file).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "semantic/index.hpp"
#include "semantic/syntax/tree.hpp"

namespace talvek::semantic {

// Whether the module that the base text names `base_source` and the one that the head text names
// `head_source` hold the same content (the sources differ as written).
using SameModule = std::function<bool(std::string_view base_source, std::string_view head_source)>;

// The comparable form of node `node`'s subtree: its shape and its tokens. Whitespace and comments
// are left out, except comments that type checkers read (`@ts-` directives, JSDoc tags); a comma
// right before a closing bracket is left out unless it makes an array hole. String, template and
// regular-expression literals are tokens as written, JSX text as the JSX whitespace rule reads it.
std::string comparable_form(const syntax::SyntaxTree& tree, std::uint32_t node);

// The base and the head text of one module, ready to tell which symbols changed.
class DeclarationComparison {
 public:
  // Both analyses must outlive the comparison; `names` are the symbols that will be asked about.
  // Nothing compares equal when either text has syntax errors, either is a component file, or
  // statements that both texts hold were reordered (their order can matter when the module is
  // evaluated).
  DeclarationComparison(const FileAnalysis& base, const FileAnalysis& head, const std::vector<std::string>& names,
                        SameModule same_module);

  // Whether `name` (one of the names given) is declared, and declared alike, on both sides.
  // False when either side does not declare it.
  bool unchanged(std::string_view name) const;

  // Whether the texts can be compared at all (see the constructor).
  bool comparable() const { return comparable_; }

 private:
  // A statement that mentions a name, or an entry for the name.
  struct Site {
    std::uint32_t statement = syntax::kNoNode;  // the statement's position among `statements`; none for an entry
    std::string form;                           // an entry's form
    std::optional<std::string> source;          // an entry's module source, as its value
  };
  struct Side {
    std::vector<Site> sites;
    std::unordered_map<std::string, std::vector<std::uint32_t>> by_name;  // asked name → sites, in order
    std::vector<std::string> statements;                                  // every top-level statement's form
  };
  static Side read_side(const FileAnalysis& file, const std::unordered_set<std::string_view>& names);

  Side base_;
  Side head_;
  SameModule same_module_;
  bool comparable_ = false;
};

}  // namespace talvek::semantic

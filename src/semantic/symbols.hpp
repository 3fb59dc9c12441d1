// Questions about one file of the semantic index: the symbols a line belongs to, the symbols that
// deleted lines held in an older text, where a name or a namespace member is used, and which of
// the file's exports are built on a local symbol. A symbol is known by its name within its file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "semantic/index.hpp"
#include "support/error.hpp"

namespace talvek::semantic {

// A use of a name in a file.
struct Reference {
  std::string file;      // as the caller named the file
  std::uint32_t line;    // 1-based
  std::uint32_t column;  // 1-based, in characters (code points) since the start of the line

  bool operator==(const Reference&) const = default;
};

// The symbols line `line` of `file` belongs to: at most one name, except for the names of an
// export specifier list on that line. `column` counts characters from the start of the line (0:
// the line's first byte). FileNotFound (with the path as asked) when the file is not indexed.
[[nodiscard]] Result<std::vector<std::string>> symbols_at_line(const SemanticIndex& index, std::string_view file,
                                                               std::uint32_t line, std::uint32_t column);

// The symbols that `lines` (1-based, of `text`) belonged to, first-seen order, no duplicates.
// `path` chooses the language. Parses `text` once; never fails.
std::vector<std::string> recover_deleted_symbols(std::string_view path, std::string_view text,
                                                 const std::vector<std::uint32_t>& lines);

// The same on a text parsed already.
std::vector<std::string> recover_deleted_symbols(const FileAnalysis& base, const std::vector<std::uint32_t>& lines);

// Every reference the model resolved to a symbol named `name` (all scopes), in symbol order,
// then the model's order. Declarations are not references.
[[nodiscard]] Result<std::vector<Reference>> find_local_references(const SemanticIndex& index, std::string_view file,
                                                                   std::string_view name);

// `ns.member` in expressions and in types, by name only.
[[nodiscard]] Result<std::vector<Reference>> find_namespace_member_references(const SemanticIndex& index,
                                                                              std::string_view file,
                                                                              std::string_view ns,
                                                                              std::string_view member);

// The names under which `file` exports something that uses the local symbol `name` (export order).
[[nodiscard]] Result<std::vector<std::string>> exported_symbols_using(const SemanticIndex& index,
                                                                      std::string_view file, std::string_view name);

// Whether `file` exports `name`, or exports something under the local name `name`.
bool is_exported(const SemanticIndex& index, std::string_view file, std::string_view name);

}  // namespace talvek::semantic

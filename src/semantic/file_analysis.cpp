#include <optional>
#include <string>
#include <string_view>

#include "semantic/component_program.hpp"
#include "semantic/index.hpp"
#include "semantic/surface.hpp"

namespace talvek::semantic {

namespace {

// Large files are parsed in parts (syntax::parse_in_parts): the parser's own tree takes about 60
// bytes per byte of code, some 500 MB for an 8 MB file, and so is held for a quarter megabyte of
// text at a time; the tree it gives is the same.
constexpr std::size_t kPartedParseBytes = std::size_t{1} << 20;
constexpr std::uint32_t kPartBytes = 256u << 10;

syntax::SyntaxTree parse_tree(std::string_view text, syntax::Language language) {
  if (text.size() < kPartedParseBytes) return syntax::parse(text, language);
  return syntax::parse_in_parts(text, language, statement_starts(text, language, kPartBytes));
}

}  // namespace

// Members are initialised in declaration order: the text first, then what points into it.
FileAnalysis::FileAnalysis(std::string text_in, syntax::Language language, bool component_in)
    : text(std::move(text_in)),
      tree(parse_tree(text, language)),
      model(SemanticModel::build(tree)),
      lines(text),
      top_level(top_level_nodes(tree)),
      component(component_in) {}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Constructs of valid TypeScript that the grammar cannot read, found at the errors they cause, and
// blanked so that a second parse reads the rest as TypeScript does: the `type` of
// `export type * from` and `export type * as ns from` (a re-export of types only, which counts
// as a re-export like any other). Offsets and lines stay as they are. Nothing when no error is
// one of them.
std::optional<std::string> without_unreadable_forms(const FileAnalysis& file) {
  std::optional<std::string> repaired;
  const std::string_view text = file.text;
  for (const syntax::ErrorSpan& error : file.tree.error_spans()) {
    if (error.end - error.start != 4 || text.substr(error.start, 4) != "type") continue;
    std::size_t before = error.start;
    while (before > 0 && is_blank(text[before - 1])) --before;
    if (before == error.start || before < 6 || text.substr(before - 6, 6) != "export") continue;
    std::size_t after = error.end;
    while (after < text.size() && is_blank(text[after])) ++after;
    if (after == error.end || after >= text.size() || text[after] != '*') continue;
    if (!repaired) repaired.emplace(text);
    repaired->replace(error.start, 4, "    ");
  }
  return repaired;
}

}  // namespace

std::unique_ptr<FileAnalysis> FileAnalysis::create(std::string_view path, std::string text) {
  std::unique_ptr<FileAnalysis> analysis;
  syntax::Language language = syntax::language_for_path(path);
  if (const std::optional<ComponentFormat> format = component_format(path)) {
    ComponentProgram program = component_program(*format, path, text);
    language = program.language;
    analysis.reset(new FileAnalysis(std::move(program.text), language, true));
  } else {
    analysis.reset(new FileAnalysis(std::move(text), language, false));
  }
  if (analysis->tree.error_count() == 0) return analysis;
  if (std::optional<std::string> repaired = without_unreadable_forms(*analysis)) {
    analysis.reset(new FileAnalysis(std::move(*repaired), language, analysis->component));
  }
  return analysis;
}

}  // namespace talvek::semantic

#include "semantic/component_program.hpp"
#include "semantic/index.hpp"

namespace talvek::semantic {

// Members are initialised in declaration order: the text first, then what points into it.
FileAnalysis::FileAnalysis(std::string text_in, syntax::Language language, bool component_in)
    : text(std::move(text_in)),
      tree(syntax::parse(text, language)),
      model(SemanticModel::build(tree)),
      lines(text),
      top_level(top_level_nodes(tree)),
      component(component_in) {}

std::unique_ptr<FileAnalysis> FileAnalysis::create(std::string_view path, std::string text) {
  if (const std::optional<ComponentFormat> format = component_format(path)) {
    ComponentProgram program = component_program(*format, path, text);
    return std::unique_ptr<FileAnalysis>(new FileAnalysis(std::move(program.text), program.language, true));
  }
  const syntax::Language language = syntax::language_for_path(path);
  return std::unique_ptr<FileAnalysis>(new FileAnalysis(std::move(text), language, false));
}

}  // namespace talvek::semantic

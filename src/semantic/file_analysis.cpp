#include "semantic/index.hpp"

namespace talvek::semantic {

// Members are initialised in declaration order: the text first, then what points into it.
FileAnalysis::FileAnalysis(std::string_view path, std::string text_in)
    : text(std::move(text_in)),
      tree(syntax::parse(text, syntax::language_for_path(path))),
      model(SemanticModel::build(tree)),
      lines(text),
      top_level(top_level_nodes(tree)) {}

std::unique_ptr<FileAnalysis> FileAnalysis::create(std::string_view path, std::string text) {
  return std::unique_ptr<FileAnalysis>(new FileAnalysis(path, std::move(text)));
}

}  // namespace talvek::semantic

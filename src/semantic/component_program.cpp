// The program of a component file: masked blocks, then the function that stands for its template.
#include "semantic/component_program.hpp"

#include <algorithm>
#include <vector>

#include "semantic/index.hpp"
#include "semantic/model.hpp"
#include "support/log.hpp"

namespace talvek::semantic {

namespace {

using syntax::Kind;
using syntax::kNoNode;
using syntax::SyntaxTree;

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Whether `code` has the word `word` at `i` (not inside a longer name, not after a `.`).
bool word_at(std::string_view code, std::size_t i, std::string_view word) {
  if (code.substr(i, word.size()) != word) return false;
  if (i > 0 && (identifier_char(code[i - 1]) || code[i - 1] == '.')) return false;
  const std::size_t after = i + word.size();
  return after >= code.size() || !identifier_char(code[after]);
}

std::size_t skip_blanks(std::string_view code, std::size_t i) {
  while (i < code.size() && (code[i] == ' ' || code[i] == '\t' || code[i] == '\n' || code[i] == '\r')) ++i;
  return i;
}

// The quoted literal at `i`, or empty when there is none on one line.
std::string_view quoted_at(std::string_view code, std::size_t i) {
  if (i >= code.size() || (code[i] != '"' && code[i] != '\'')) return {};
  for (std::size_t j = i + 1; j < code.size(); ++j) {
    if (code[j] == '\\') {
      ++j;
    } else if (code[j] == '\n') {
      return {};
    } else if (code[j] == code[i]) {
      return code.substr(i, j + 1 - i);
    }
  }
  return {};
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\n' || c == '\r') return {};
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The names the module scope of `tree` declares with a value meaning, in symbol order.
std::vector<std::string> top_level_values(const SyntaxTree& tree) {
  const SemanticModel model = SemanticModel::build(tree);
  std::vector<std::string> names;
  for (const Symbol& symbol : model.symbols()) {
    if ((symbol.meaning & kValue) == 0 || model.scopes()[symbol.scope].kind != ScopeKind::Module) continue;
    if (std::ranges::find(names, symbol.name) == names.end()) names.emplace_back(symbol.name);
  }
  return names;
}

// The source literals of the top-level imports and re-exports of `tree`, quotes included.
void module_sources(const SyntaxTree& tree, std::vector<std::string>& out) {
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    const Kind kind = tree.node(statement).kind;
    if (kind != Kind::ImportDeclaration && kind != Kind::ExportNamedDeclaration && kind != Kind::ExportAllDeclaration) {
      continue;
    }
    const std::uint32_t source = tree.child(statement, syntax::Field::Source);
    if (source != kNoNode && tree.node(source).kind == Kind::StringLiteral) out.emplace_back(tree.text_of(source));
  }
}

void add_unique(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::ranges::find(list, item) == list.end()) list.push_back(std::move(item));
}

// The source literals of the namespace imports of `tree`: a template may name any member.
void namespace_sources(const SyntaxTree& tree, std::vector<std::string>& out) {
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    if (tree.node(statement).kind != Kind::ImportDeclaration) continue;
    const std::uint32_t source = tree.child(statement, syntax::Field::Source);
    if (source == kNoNode || tree.node(source).kind != Kind::StringLiteral) continue;
    for (std::uint32_t child = tree.first_child(statement); child != kNoNode; child = tree.next_sibling(child)) {
      if (tree.node(child).kind == Kind::ImportNamespaceSpecifier) add_unique(out, std::string(tree.text_of(source)));
    }
  }
}

// Whether a block holds more than blanks and line breaks.
bool has_code(std::string_view text, const std::vector<ScriptBlock>& blocks) {
  for (const ScriptBlock& block : blocks) {
    for (std::uint32_t i = block.start; i < block.end; ++i) {
      const char c = text[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return true;
    }
  }
  return false;
}

// Parses the scripts of `program`: the top-level names its template may use, and the modules
// counted as used in full (namespace imports; every module named when the scripts do not parse).
void scripts(const ComponentProgram& program, std::string_view text, const ScriptBlocks& blocks,
             std::string_view path, std::vector<std::string>& names, std::vector<std::string>& loads) {
  const SyntaxTree tree = syntax::parse(program.text, program.language);
  names = top_level_values(tree);
  namespace_sources(tree, loads);
  if (const std::uint32_t errors = tree.error_count(); errors > 0) {
    log::warn(kAnalyzerLogTarget,
              "Cannot parse the scripts of {} ({} errors); every module they import counts as used in full", path,
              errors);
    std::vector<std::string> sources;
    module_sources(tree, sources);
    for (std::string& literal : sources) add_unique(loads, std::move(literal));
    for (const ScriptBlock& block : blocks.blocks) {
      for (std::string& literal : quoted_specifiers(text.substr(block.start, block.end - block.start))) {
        add_unique(loads, std::move(literal));
      }
    }
  }
}

}  // namespace

std::vector<std::string> quoted_specifiers(std::string_view code) {
  std::vector<std::string> found;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c != 'f' && c != 'i' && c != 'r') continue;
    std::size_t after = 0;
    bool call = false;
    if (word_at(code, i, "from")) {
      after = i + 4;
    } else if (word_at(code, i, "import")) {
      after = i + 6;
    } else if (word_at(code, i, "require")) {
      after = i + 7;
      call = true;
    } else {
      continue;
    }
    std::size_t at = skip_blanks(code, after);
    if (at < code.size() && code[at] == '(') {
      at = skip_blanks(code, at + 1);
    } else if (call) {
      continue;
    }
    add_unique(found, std::string(quoted_at(code, at)));
  }
  return found;
}

ComponentProgram component_program(ComponentFormat format, std::string_view path, std::string_view text) {
  ComponentProgram program{{}, syntax::Language::TypeScript};
  std::vector<std::string> names;
  std::vector<std::string> loads;  // modules counted as used in full, as quoted literals
  Result<ScriptBlocks> blocks = extract_script_blocks(format, text);
  if (!blocks) {
    log::warn(kAnalyzerLogTarget,
              "Cannot find the scripts of {}: {}; every module it names counts as used in full", path,
              blocks.error().display());
    program.text = mask_outside_blocks(text, {});
    for (std::string& literal : quoted_specifiers(text)) add_unique(loads, std::move(literal));
  } else {
    program.text = mask_outside_blocks(text, blocks->blocks);
    program.language = program_language(blocks->blocks);
    for (const std::string& source : blocks->sources) add_unique(loads, quoted(source));
    // Without code the program is comments and blanks: it declares nothing, imports nothing and
    // parses without errors, so there is nothing to parse. A NUL byte ends a comment for the parser.
    if (has_code(text, blocks->blocks) || text.find('\0') != std::string_view::npos) {
      scripts(program, text, *blocks, path, names, loads);
    }
  }
  if (names.empty() && loads.empty()) return program;
  // One statement past the end: a place in no declaration, which stands for the component.
  program.text += "\n;(function () {";
  for (const std::string& name : names) {
    program.text += ' ';
    program.text += name;
    program.text += ';';
  }
  if (!loads.empty()) {
    program.text += " void [";
    for (std::size_t i = 0; i < loads.size(); ++i) {
      if (i > 0) program.text += ", ";
      program.text += "import(" + loads[i] + ")";
    }
    program.text += "];";
  }
  program.text += " });\n";
  return program;
}

}  // namespace talvek::semantic

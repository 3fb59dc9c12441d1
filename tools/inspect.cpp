// talvek-inspect FILE... [--json]: our syntax tree and semantic model of source files.
//
// Without --json: the tree (syntax::dump: one node a line, indented by depth), then the scopes, the symbols with their
// references and the unresolved references, at 1-based line:column (columns in code points).
// With --json: one JSON document a line per file:
//   {"file", "syntaxErrors", "semanticErrors",
//    "symbols": [{"name", "meaning", "scope", "scopeKind", "declaration": {"offset", "line", "column"},
//                 "declarations": [...], "references": [{"offset", "line", "column"}]}],
//    "unresolved": [{"name", "offset", "line", "column"}]}
// Offsets are byte offsets. Exit status 1 when a file cannot be read, 2 on a usage error.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "semantic/model.hpp"
#include "semantic/positions.hpp"
#include "semantic/syntax/dump.hpp"
#include "semantic/syntax/tree.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace {

using talvek::semantic::LineIndex;
using talvek::semantic::SemanticModel;
using talvek::syntax::SyntaxTree;

// Passed to C output functions through data(), which needs the terminating null that a view over a
// whole string literal has behind it.
constexpr std::string_view kUsage = "usage: talvek-inspect FILE... [--json]\n";

// `meaning` is a set of bits, so one symbol can have several: with kValue and kType set the result
// is `value|type`. The order of the add calls fixes the order of the words, and no known bit gives
// `none`.
std::string meaning_text(std::uint8_t meaning) {
  std::string out;
  const auto add = [&](std::uint8_t bit, std::string_view name) {
    if ((meaning & bit) == 0) return;
    if (!out.empty()) out += '|';
    out += name;
  };
  add(talvek::semantic::kValue, "value");
  add(talvek::semantic::kType, "type");
  add(talvek::semantic::kNamespace, "namespace");
  return out.empty() ? std::string("none") : out;
}

// Appends a complete JSON object, so the caller adds any comma before it.
void append_position(std::string& out, const LineIndex& lines, std::uint32_t offset) {
  const auto at = lines.position_of(offset);
  out += "{\"offset\":" + std::to_string(offset) + ",\"line\":" + std::to_string(at.line) +
         ",\"column\":" + std::to_string(at.column) + '}';
}

std::string line_column(const LineIndex& lines, std::uint32_t offset) {
  const auto at = lines.position_of(offset);
  return std::to_string(at.line) + ':' + std::to_string(at.column);
}

// The JSON is put together by hand. Text taken from the source or the command line goes through
// append_json_string, which quotes and escapes it; numbers and fixed words are appended as they
// are.
std::string json_document(std::string_view file, const SyntaxTree& tree, const SemanticModel& model) {
  // Built from the tree's own text, because the start offsets of its nodes are turned into lines
  // and columns with it.
  const LineIndex lines(tree.text());
  std::string out = "{\"file\":";
  talvek::append_json_string(out, file);
  out += ",\"syntaxErrors\":" + std::to_string(tree.error_count());
  out += ",\"semanticErrors\":" + std::to_string(model.error_count());
  out += ",\"symbols\":[";
  const auto& symbols = model.symbols();
  const auto& references = model.references();
  // The index doubles as the symbol's id: declarations_of and references_of take the same number.
  for (std::uint32_t s = 0; s < symbols.size(); ++s) {
    const auto& symbol = symbols[s];
    if (s > 0) out += ',';
    out += "{\"name\":";
    talvek::append_json_string(out, symbol.name);
    out += ",\"meaning\":\"" + meaning_text(symbol.meaning) + "\",\"scope\":" + std::to_string(symbol.scope);
    out += ",\"scopeKind\":\"";
    // scope_kind_name has no qualifier here; it is found through the namespace of its argument's
    // type.
    out += scope_kind_name(model.scopes()[symbol.scope].kind);
    out += "\",\"declaration\":";
    append_position(out, lines, tree.node(symbol.declaration).start);
    out += ",\"declarations\":[";
    bool first = true;
    for (const std::uint32_t d : model.declarations_of(s)) {
      if (!first) out += ',';
      first = false;
      append_position(out, lines, tree.node(d).start);
    }
    out += "],\"references\":[";
    first = true;
    // `r` is an index into `references`, whose entry then names the node, whereas `d` above is a
    // node id itself.
    for (const std::uint32_t r : model.references_of(s)) {
      if (!first) out += ',';
      first = false;
      append_position(out, lines, tree.node(references[r].node).start);
    }
    out += "]}";
  }
  out += "],\"unresolved\":[";
  bool first = true;
  for (const auto& reference : references) {
    // Resolved and unresolved references share one list; those with a symbol were already written
    // under it.
    if (reference.symbol != talvek::semantic::kNoSymbol) continue;
    if (!first) out += ',';
    first = false;
    const auto& node = tree.node(reference.node);
    out += "{\"name\":";
    talvek::append_json_string(out, tree.text_of(reference.node));
    // The position is written out here because it shares an object with the name, while
    // append_position would open a new one.
    const auto at = lines.position_of(node.start);
    out += ",\"offset\":" + std::to_string(node.start) + ",\"line\":" + std::to_string(at.line) +
           ",\"column\":" + std::to_string(at.column) + '}';
  }
  // The only line break in the document's own layout, which keeps each file on one line of output.
  out += "]}\n";
  return out;
}

std::string text_dump(std::string_view file, const SyntaxTree& tree, const SemanticModel& model) {
  const LineIndex lines(tree.text());
  std::string out = "file " + talvek::debug_path(file) + ": " + std::to_string(tree.error_count()) +
                    " syntax errors, " + std::to_string(model.error_count()) + " semantic errors\n";
  out += talvek::syntax::dump(tree);
  out += "scopes:\n";
  const auto& scopes = model.scopes();
  for (std::uint32_t s = 0; s < scopes.size(); ++s) {
    const auto& scope = scopes[s];
    // The number is the scope's index, the same one that `in #` refers to below, both for a parent
    // scope and for a symbol's scope.
    out += "  #" + std::to_string(s) + ' ';
    out += scope_kind_name(scope.kind);
    out += " at " + line_column(lines, tree.node(scope.node).start) + " (";
    out += talvek::syntax::kind_name(tree.node(scope.node).kind);
    out += ')';
    // A scope without a parent carries kNoScope, which must not be printed as an index.
    if (scope.parent != talvek::semantic::kNoScope) out += " in #" + std::to_string(scope.parent);
    out += '\n';
  }
  out += "symbols:\n";
  const auto& symbols = model.symbols();
  const auto& references = model.references();
  for (std::uint32_t s = 0; s < symbols.size(); ++s) {
    const auto& symbol = symbols[s];
    // Two numberings meet on this line: the first `#` is the symbol's index, the one after `in` is
    // a scope's.
    out += "  #" + std::to_string(s) + ' ' + talvek::debug_quoted(symbol.name) + ' ' + meaning_text(symbol.meaning) +
           " in #" + std::to_string(symbol.scope) + " declared";
    for (const std::uint32_t d : model.declarations_of(s)) out += ' ' + line_column(lines, tree.node(d).start);
    const auto uses = model.references_of(s);
    if (!uses.empty()) out += ", used";
    for (const std::uint32_t r : uses) out += ' ' + line_column(lines, tree.node(references[r].node).start);
    out += '\n';
  }
  out += "unresolved:\n";
  // Unlike the JSON form, this list also gives the meaning each reference was looked up with.
  for (const auto& reference : references) {
    if (reference.symbol != talvek::semantic::kNoSymbol) continue;
    out += "  " + talvek::debug_quoted(tree.text_of(reference.node)) + ' ' + meaning_text(reference.meaning) + " at " +
           line_column(lines, tree.node(reference.node).start) + '\n';
  }
  return out;
}

}  // namespace

// Files are only collected in the argument loop and handled after it, so `--json` applies to all
// of them wherever it stands. `--help` ends the run at once, even after file names.
int main(int argc, char** argv) {
  bool json = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") json = true;
    else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage.data(), stdout);
      return 0;
    } else if (arg.starts_with("--")) {
      std::fprintf(stderr, "talvek-inspect: unknown option %s\n%s", argv[i], kUsage.data());
      return 2;
    } else files.emplace_back(arg);
  }
  if (files.empty()) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  int status = 0;
  for (const auto& file : files) {
    auto text = talvek::read_file(file);
    if (!text) {
      std::fprintf(stderr, "talvek-inspect: cannot read %s: %s\n", talvek::debug_path(file).c_str(),
                   text.error().display().c_str());
      // An unreadable file sets the exit status but does not stop the run, so the remaining files
      // are still printed. Syntax and semantic errors are counted in the output and leave the
      // status alone.
      status = 1;
      continue;
    }
    // The model is built from the tree and its ids are looked up in that tree, so the two must be
    // passed on as a pair. The text, tree and model all live until this file's output is written.
    const SyntaxTree tree = talvek::syntax::parse(*text, talvek::syntax::language_for_path(file));
    const SemanticModel model = SemanticModel::build(tree);
    const std::string out = json ? json_document(file, tree, model) : text_dump(file, tree, model);
    // Written by length, so a null byte in the output would not cut it short.
    std::fwrite(out.data(), 1, out.size(), stdout);
  }
  return status;
}

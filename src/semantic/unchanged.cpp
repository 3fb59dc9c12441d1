#include "semantic/unchanged.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_set>
#include <utility>

#include "semantic/commonjs.hpp"

namespace talvek::semantic {

namespace {

using syntax::Field;
using syntax::Kind;
using syntax::kNoNode;
using syntax::SyntaxTree;

// Nodes whose text is one token as written: inside them `//` and blanks are content.
bool is_literal(Kind kind) {
  switch (kind) {
    case Kind::StringLiteral:
    case Kind::RegExpLiteral:
    case Kind::TemplateElement:
    case Kind::JSXText: return true;
    default: return false;
  }
}

enum class TokenKind : char { Literal = 'L', Comment = 'C', Other = 'T' };

struct Token {
  std::string_view text;
  TokenKind kind;
};

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '\\' || c >= 0x80;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The end of a line comment that starts at `from`: the next line terminator (LF, CR, U+2028,
// U+2029) or `limit`.
std::size_t line_comment_end(std::string_view text, std::size_t from, std::size_t limit) {
  for (std::size_t i = from; i < limit; ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') return i;
    if (c == '\xE2' && i + 2 < limit && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      return i;
    }
  }
  return limit;
}

// Comments that type checkers read: `// @ts-ignore` and the like, and JSDoc blocks with tags
// (the types of a JavaScript file).
bool comment_counts(std::string_view comment) {
  if (comment.find("@ts-") != std::string_view::npos) return true;
  return comment.starts_with("/**") && comment.find('@') != std::string_view::npos;
}

// Punctuators of more than one character (longest first). None starts with '>': the grammar
// splits `>>` in type arguments, so a lone '>' is always a token of its own here.
constexpr std::array<std::string_view, 28> kPunctuators = {
    "...", "===", "!==", "**=", "<<=", "&&=", "||=", "?\?=", "=>", "==", "!=", "<=", "**", "++",
    "--",  "<<",  "&&",  "||",  "??",  "?.",  "+=",  "-=",  "*=", "/=", "%=", "&=", "|=", "^="};

// Appends the tokens of text[from, limit), which holds no literal.
void lex(std::string_view text, std::size_t from, std::size_t limit, std::vector<Token>& out) {
  std::size_t i = from;
  while (i < limit) {
    const char c = text[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < limit && (text[i + 1] == '/' || text[i + 1] == '*')) {
      std::size_t end = limit;
      if (text[i + 1] == '/') {
        end = line_comment_end(text, i + 2, limit);
      } else if (const std::size_t close = text.find("*/", i + 2); close != std::string_view::npos && close + 2 <= limit) {
        end = close + 2;
      }
      const std::string_view comment = text.substr(i, end - i);
      if (comment_counts(comment)) out.push_back({comment, TokenKind::Comment});
      i = end;
      continue;
    }
    std::size_t end = i + 1;
    if (is_word_byte(static_cast<unsigned char>(c))) {
      while (end < limit && is_word_byte(static_cast<unsigned char>(text[end]))) ++end;
    } else {
      for (const std::string_view punctuator : kPunctuators) {
        if (i + punctuator.size() > limit || text.substr(i, punctuator.size()) != punctuator) continue;
        // `a?.5:b` is a conditional, not an optional chain.
        if (punctuator == "?." && i + 2 < limit && text[i + 2] >= '0' && text[i + 2] <= '9') continue;
        end = i + punctuator.size();
        break;
      }
    }
    out.push_back({text.substr(i, end - i), TokenKind::Other});
    i = end;
  }
}

// JSX text as it reaches the element: tabs read as spaces, each line trimmed where it meets a
// line break, lines of blanks dropped, the others joined by one space (the JSX whitespace rule).
std::string jsx_text_value(std::string_view raw) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i <= raw.size(); ++i) {
    if (i == raw.size() || raw[i] == '\n' || raw[i] == '\r') {
      lines.push_back(std::move(line));
      line.clear();
      if (i + 1 < raw.size() && raw[i] == '\r' && raw[i + 1] == '\n') ++i;
      continue;
    }
    line += raw[i] == '\t' ? ' ' : raw[i];
  }
  std::size_t last_filled = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_not_of(' ') != std::string::npos) last_filled = i;
  }
  std::string value;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view trimmed = lines[i];
    if (i > 0) trimmed.remove_prefix(std::min(trimmed.size(), trimmed.find_first_not_of(' ')));
    if (i + 1 < lines.size()) trimmed.remove_suffix(trimmed.size() - (trimmed.find_last_not_of(' ') + 1));
    if (trimmed.empty()) continue;
    value += trimmed;
    if (i != last_filled) value += ' ';
  }
  return value;
}

bool is_other(const Token& token, std::string_view text) { return token.kind == TokenKind::Other && token.text == text; }

// A trailing comma before `)`, `]`, `}` or `>` means nothing, unless it follows `[` or another
// comma (then it makes an array hole).
bool is_trailing_comma(const std::vector<Token>& tokens, std::size_t i) {
  if (!is_other(tokens[i], ",") || i + 1 == tokens.size()) return false;
  const Token& next = tokens[i + 1];
  const bool closes = is_other(next, ")") || is_other(next, "]") || is_other(next, "}") || is_other(next, ">");
  if (!closes) return false;
  return i == 0 || !(is_other(tokens[i - 1], "[") || is_other(tokens[i - 1], ","));
}

void append_number(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// The name the node spells: an identifier's own, a string literal's value (decoded into
// `scratch` when it holds escapes). Empty for other nodes.
std::string_view mentioned_name(const SyntaxTree& tree, std::uint32_t node, std::string& scratch) {
  switch (tree.node(node).kind) {
    case Kind::Identifier:
    case Kind::JSXIdentifier: return tree.text_of(node);
    case Kind::StringLiteral: {
      const std::string_view literal = tree.text_of(node);
      if (literal.size() >= 2 && literal.find('\\') == std::string_view::npos) return literal.substr(1, literal.size() - 2);
      scratch = string_literal_value(literal);
      return scratch;
    }
    default: return {};
  }
}

// The form of an entry of an import declaration, an export list or `export * as`: the holding
// statement's kind, flags and import attributes, then the entry's own form.
std::string entry_form(const SyntaxTree& tree, std::uint32_t statement, std::uint32_t entry) {
  std::string form;
  form += static_cast<char>(tree.node(statement).kind);
  form += static_cast<char>(tree.node(statement).flags);
  for (std::uint32_t child = tree.first_child(statement); child != kNoNode; child = tree.next_sibling(child)) {
    if (tree.node(child).field == Field::Attributes) form += comparable_form(tree, child);
  }
  form += '|';
  form += comparable_form(tree, entry);
  return form;
}

std::optional<std::string> source_of(const SyntaxTree& tree, std::uint32_t statement) {
  const std::uint32_t source = tree.child(statement, Field::Source);
  if (source == kNoNode || tree.node(source).kind != Kind::StringLiteral) return std::nullopt;
  return string_literal_value(tree.text_of(source));
}

// Whether statements that both sequences hold come in the same order in both.
bool same_order(const std::vector<std::string>& base, const std::vector<std::string>& head) {
  const std::unordered_set<std::string_view> in_base(base.begin(), base.end());
  const std::unordered_set<std::string_view> in_head(head.begin(), head.end());
  std::vector<std::string_view> kept_base;
  std::vector<std::string_view> kept_head;
  for (const std::string& form : base) {
    if (in_head.contains(form)) kept_base.emplace_back(form);
  }
  for (const std::string& form : head) {
    if (in_base.contains(form)) kept_head.emplace_back(form);
  }
  return kept_base == kept_head;
}

}  // namespace

std::string comparable_form(const SyntaxTree& tree, std::uint32_t node) {
  std::string form;
  const std::vector<syntax::Node>& nodes = tree.nodes();
  const std::uint32_t end = nodes[node].subtree_end;
  struct Literal {
    std::uint32_t start;
    std::uint32_t end;
    bool jsx_text;
    auto operator<=>(const Literal&) const = default;
  };
  std::vector<Literal> literals;
  form.reserve(static_cast<std::size_t>(end - node) * 8 + (nodes[node].end - nodes[node].start));
  for (std::uint32_t i = node; i < end; ++i) {
    const syntax::Node& n = nodes[i];
    form += static_cast<char>(n.kind);
    form += static_cast<char>(n.field);
    form += static_cast<char>(n.role);
    form += static_cast<char>(n.flags);
    append_number(form, n.subtree_end - i);
    if (is_literal(n.kind) && n.end > n.start) literals.push_back({n.start, n.end, n.kind == Kind::JSXText});
  }
  std::ranges::sort(literals);

  const std::string_view text = tree.text();
  std::vector<Token> tokens;
  std::deque<std::string> jsx_texts;  // the values that JSX text tokens view
  std::size_t at = nodes[node].start;
  for (const auto& [start, stop, jsx_text] : literals) {
    if (start < at) continue;  // inside a literal already taken
    lex(text, at, start, tokens);
    const std::string_view literal = text.substr(start, stop - start);
    if (jsx_text) {
      jsx_texts.push_back(jsx_text_value(literal));
      tokens.push_back({jsx_texts.back(), TokenKind::Literal});
    } else {
      tokens.push_back({literal, TokenKind::Literal});
    }
    at = stop;
  }
  lex(text, at, std::max<std::size_t>(at, nodes[node].end), tokens);

  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (is_trailing_comma(tokens, i)) continue;
    form += static_cast<char>(tokens[i].kind);
    append_number(form, static_cast<std::uint32_t>(tokens[i].text.size()));
    form += tokens[i].text;
  }
  return form;
}

DeclarationComparison::Side DeclarationComparison::read_side(const FileAnalysis& file,
                                                             const std::unordered_set<std::string_view>& names) {
  Side side;
  const SyntaxTree& tree = file.tree;
  if (tree.size() == 0) return side;
  const bool wants_default = names.contains("default");
  const std::string alias = wants_default ? module_exports_alias(tree) : std::string();
  std::string scratch;
  const auto add_site = [&](std::string_view name, Site site) {
    side.by_name[std::string(name)].push_back(static_cast<std::uint32_t>(side.sites.size()));
    side.sites.push_back(std::move(site));
  };
  for (std::uint32_t statement = tree.first_child(SyntaxTree::root()); statement != kNoNode;
       statement = tree.next_sibling(statement)) {
    side.statements.push_back(comparable_form(tree, statement));
    const syntax::Node& node = tree.node(statement);
    const bool export_list = node.kind == Kind::ExportNamedDeclaration && tree.child(statement, Field::Declaration) == kNoNode;
    if (node.kind == Kind::ImportDeclaration || export_list) {
      for (std::uint32_t entry = tree.first_child(statement); entry != kNoNode; entry = tree.next_sibling(entry)) {
        if (tree.node(entry).field != Field::Specifiers) continue;
        std::uint32_t name = kNoNode;
        if (export_list) name = tree.child(entry, Field::Exported);
        if (name == kNoNode) name = tree.child(entry, Field::Local);
        if (name == kNoNode) continue;
        const std::string_view text = mentioned_name(tree, name, scratch);
        if (!names.contains(text)) continue;
        add_site(text, Site{.form = entry_form(tree, statement, entry), .source = source_of(tree, statement)});
      }
      continue;
    }
    if (node.kind == Kind::ExportAllDeclaration) {
      const std::uint32_t exported = tree.child(statement, Field::Exported);
      if (exported == kNoNode) continue;
      if (const std::string_view text = mentioned_name(tree, exported, scratch); names.contains(text)) {
        add_site(text, Site{.form = entry_form(tree, statement, exported), .source = source_of(tree, statement)});
      }
      continue;
    }
    // Any other statement declares every name it mentions.
    std::vector<std::string_view> mentioned;
    const auto mention = [&](std::string_view name) {
      if (std::ranges::find(mentioned, name) == mentioned.end()) mentioned.push_back(name);
    };
    if (node.kind == Kind::ExportDefaultDeclaration || node.kind == Kind::TSExportAssignment) mention("default");
    for (std::uint32_t i = statement; i < node.subtree_end; ++i) {
      const std::string_view name = mentioned_name(tree, i, scratch);
      if (name.empty()) continue;
      if (wants_default && (name == "module" || name == "exports" || (!alias.empty() && name == alias))) {
        mention("default");
      }
      if (const auto candidate = names.find(name); candidate != names.end()) mention(*candidate);
    }
    mentioned.erase(std::remove_if(mentioned.begin(), mentioned.end(),
                                   [&](std::string_view name) { return !names.contains(name); }),
                    mentioned.end());
    if (mentioned.empty()) continue;
    const auto index = static_cast<std::uint32_t>(side.sites.size());
    side.sites.push_back(Site{.statement = static_cast<std::uint32_t>(side.statements.size() - 1)});
    for (const std::string_view name : mentioned) side.by_name[std::string(name)].push_back(index);
  }
  return side;
}

DeclarationComparison::DeclarationComparison(const FileAnalysis& base, const FileAnalysis& head,
                                             const std::vector<std::string>& names, SameModule same_module)
    : same_module_(std::move(same_module)) {
  if (base.component || head.component) return;
  if (base.tree.error_count() > 0 || head.tree.error_count() > 0 || base.tree.abandoned() || head.tree.abandoned()) {
    return;
  }
  const std::unordered_set<std::string_view> wanted(names.begin(), names.end());
  base_ = read_side(base, wanted);
  head_ = read_side(head, wanted);
  comparable_ = same_order(base_.statements, head_.statements);
}

bool DeclarationComparison::unchanged(std::string_view name) const {
  if (!comparable_) return false;
  const std::string key(name);
  const auto base = base_.by_name.find(key);
  const auto head = head_.by_name.find(key);
  if (base == base_.by_name.end() || head == head_.by_name.end()) return false;
  if (base->second.size() != head->second.size()) return false;
  for (std::size_t i = 0; i < base->second.size(); ++i) {
    const Site& b = base_.sites[base->second[i]];
    const Site& h = head_.sites[head->second[i]];
    const bool entry = b.statement == kNoNode;
    if (entry != (h.statement == kNoNode) || b.source.has_value() != h.source.has_value()) return false;
    if (entry ? b.form != h.form : base_.statements[b.statement] != head_.statements[h.statement]) return false;
    if (b.source && *b.source != *h.source && !(same_module_ && same_module_(*b.source, *h.source))) return false;
  }
  return true;
}

}  // namespace talvek::semantic

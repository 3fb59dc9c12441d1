// The module-surface scan: a lexer into a flat token array (strings, comments, templates, regular
// expressions and JSX read as the parser reads them), then a walk over the tokens that finds the
// import, export and require forms the tree-based extraction knows.
#include "semantic/surface.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "semantic/commonjs.hpp"

namespace talvek::semantic {

namespace {

enum class Tk : std::uint8_t { Ident, String, Number, Regex, Template, Punct, Private, Jsx, Eof };

namespace tf {
constexpr std::uint8_t kNewline = 1;   // a line break stands between this token and the one before
constexpr std::uint8_t kControl = 2;   // `)` closing the head of if, for, while or with
constexpr std::uint8_t kTemplateEnd = 4;  // a template chunk that closes the literal
constexpr std::uint8_t kJsxBrace = 8;     // `{` or `}` of an expression inside JSX
}  // namespace tf

// Words that, at the start of a line after a top-level `;` or `}`, can only begin a new
// statement (never `else`, `while`, `catch` or `finally`, which go on with the one before).
bool begins_declaration(std::string_view word) {
  static constexpr std::string_view kWords[] = {"export", "import", "function", "class", "const", "let", "var",
                                                "interface", "type", "enum", "declare", "abstract", "namespace",
                                                "module", "async"};
  return std::ranges::find(kWords, word) != std::end(kWords);
}

struct Token {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t match;  // for brackets: the index of the other bracket
  std::uint16_t depth;  // brackets open around the token (an opener counts outside itself)
  Tk kind;
  std::uint8_t flags;
};

// The token array of the scan: a vector whose append stays inline in the lexer's loop.
class TokenArray {
 public:
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Token& back() { return data_[size_ - 1]; }
  const Token& back() const { return data_[size_ - 1]; }
  Token& operator[](std::size_t i) { return data_[i]; }
  const Token& operator[](std::size_t i) const { return data_[i]; }
  void clear() { size_ = 0; }
  void reserve(std::size_t n) {
    if (n > capacity_) grow(n);
  }
  [[gnu::always_inline]] void push_back(const Token& token) {
    if (size_ == capacity_) [[unlikely]] grow(capacity_ * 2 + 64);
    data_[size_++] = token;
  }
  std::size_t capacity() const { return capacity_; }
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  [[gnu::noinline]] void grow(std::size_t n) {
    std::unique_ptr<Token[]> data = std::make_unique_for_overwrite<Token[]>(n);
    std::copy(data_.get(), data_.get() + size_, data.get());
    data_ = std::move(data);
    capacity_ = n;
  }
  std::unique_ptr<Token[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::size_t kMaxNesting = 2000;

// Character classes: 1 starts an identifier, 2 continues one, 4 is a blank (not a line break).
constexpr auto kClasses = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
    const bool part = start || (c >= '0' && c <= '9');
    const bool punct = c != 0 && std::string_view(".?=!+-*%^&|>~:;,").find(static_cast<char>(c)) != std::string_view::npos;
    table[c] = static_cast<std::uint8_t>((start ? 1 : 0) | (part ? 2 : 0) |
                                         ((c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') ? 4 : 0) |
                                         (punct ? 8 : 0));
  }
  return table;
}();

bool ident_start(unsigned char c) { return (kClasses[c] & 1) != 0; }
bool ident_part(unsigned char c) { return (kClasses[c] & 2) != 0; }
bool blank(unsigned char c) { return (kClasses[c] & 4) != 0; }
bool operator_char(unsigned char c) { return (kClasses[c] & 8) != 0; }

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

}  // namespace

std::uint64_t IdentifierSet::hash(std::string_view name) {
  std::uint64_t h = kFnvOffset;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}

bool IdentifierSet::contains(std::string_view name) const {
  return std::binary_search(hashes_.begin(), hashes_.end(), hash(name));
}

class SurfaceScanner {
 public:
  SurfaceScanner(std::string_view text, syntax::Language language, ModuleSurface& out)
      : s_(text), n_(text.size()), jsx_(language != syntax::Language::TypeScript),
        typed_(language != syntax::Language::JavaScript), out_(out) {}

  void run() {
    if (!lex()) return;
    std::ranges::sort(hashes_);
    out_.identifiers.hashes_ = std::move(hashes_);
    if (out_.unsure) return;
    walk();
  }

  // The tokens only, then the offsets where the parser can start afresh (statement_starts).
  std::vector<std::uint32_t> statement_starts(std::uint32_t spacing) {
    if (!lex() || out_.unsure) return {};
    std::vector<std::uint32_t> starts;
    std::uint64_t next = spacing;
    const auto last = static_cast<std::uint32_t>(tokens_.size() - 1);
    for (std::uint32_t i = 1; i < last; ++i) {
      const Token& t = tk(i);
      if (t.start < next || t.depth != 0 || t.kind != Tk::Ident || !newline_before(i)) continue;
      if (tk(i - 1).depth != 0 || !(is(i - 1, ";") || is(i - 1, "}"))) continue;
      if (!begins_declaration(text(i))) continue;
      starts.push_back(t.start);
      next = static_cast<std::uint64_t>(t.start) + spacing;
    }
    return starts;
  }

 private:
  // The whole text into tokens_, ended by an Eof token; false (and unsure) for a text too large
  // for the token offsets.
  bool lex() {
    tokens_.clear();
    tokens_.reserve(n_ / 4 + 16);
    stack_.clear();
    words_.clear();
    // A file has far fewer distinct names than bytes; the table grows when it fills.
    std::size_t slots = 64;
    while (slots < n_ / 16) slots *= 2;
    table_.assign(slots, 0);
    table_mask_ = slots - 1;
    if (n_ > 0xFFFFFFF0U) {
      doubt("file too large", 0);
      return false;
    }
    lex_all();
    push(Tk::Eof, static_cast<std::uint32_t>(n_), static_cast<std::uint32_t>(n_));
    return true;
  }
  // --- results ------------------------------------------------------------------------------

  void doubt(std::string_view reason, std::size_t offset) {
    if (out_.unsure) return;
    out_.unsure = true;
    out_.unsure_reason = reason;
    out_.unsure_offset = static_cast<std::uint32_t>(std::min<std::size_t>(offset, n_));
  }

  // --- lexer --------------------------------------------------------------------------------

  struct Open {
    std::uint32_t token;
    char kind;  // '(', '[', '{', '$' (template substitution), 'j' (JSX expression)
  };

  [[gnu::always_inline]] void push(Tk kind, std::uint32_t start, std::uint32_t end, std::uint8_t flags = 0) {
    if (newline_) flags |= tf::kNewline;
    newline_ = false;
    tokens_.push_back({start, end, kNone, static_cast<std::uint16_t>(std::min<std::size_t>(stack_.size(), 0xFFFF)),
                       kind, flags});
  }

  std::string_view tok_text(std::uint32_t i) const { return s_.substr(tokens_[i].start, tokens_[i].end - tokens_[i].start); }

  bool keyword_before_expression(std::uint32_t i) const {
    const std::string_view t = tok_text(i);
    if (i > 0 && tokens_[i - 1].kind == Tk::Punct) {
      const std::string_view p = tok_text(i - 1);
      if (p == "." || p == "?.") return false;  // a property name
    }
    return t == "return" || t == "typeof" || t == "instanceof" || t == "in" || t == "new" || t == "delete" ||
           t == "void" || t == "throw" || t == "case" || t == "do" || t == "else" || t == "yield" || t == "await" ||
           t == "extends";
  }

  // Whether an expression may start here: a `/` starts a regular expression and a `<` a JSX element.
  // Empty optional: it cannot be told.
  std::optional<bool> expression_may_start() const {
    if (tokens_.empty()) return true;
    const std::uint32_t i = static_cast<std::uint32_t>(tokens_.size() - 1);
    const Token& t = tokens_[i];
    switch (t.kind) {
      case Tk::Ident: return keyword_before_expression(i);
      case Tk::String: case Tk::Number: case Tk::Regex: case Tk::Private: return false;
      case Tk::Template: return (t.flags & tf::kTemplateEnd) == 0;
      case Tk::Jsx: return false;
      case Tk::Punct: {
        const std::string_view p = tok_text(i);
        if (p == ")") return (t.flags & tf::kControl) != 0;
        if (p == "]" || p == "++" || p == "--") return false;
        if (p == "}") return std::nullopt;
        return true;
      }
      case Tk::Eof: return true;
    }
    return true;
  }

  void open(char kind, std::uint32_t start, std::uint32_t end) {
    push(Tk::Punct, start, end);
    stack_.push_back({static_cast<std::uint32_t>(tokens_.size() - 1), kind});
  }

  // if, for, while or with.
  static bool control_keyword(std::string_view k) {
    switch (k.size()) {
      case 2: return k == "if";
      case 3: return k == "for";
      case 4: return k == "with";
      case 5: return k == "while";
      default: return false;
    }
  }

  // Closes the innermost bracket with `kind`; false (and unsure) when another one is open.
  bool close(char kind, std::uint32_t start) {
    if (stack_.empty() || stack_.back().kind != kind) {
      doubt("unbalanced brackets", start);
      return false;
    }
    const Open o = stack_.back();
    stack_.pop_back();
    push(Tk::Punct, start, start + 1);
    const std::uint32_t self = static_cast<std::uint32_t>(tokens_.size() - 1);
    tokens_[self].match = o.token;
    tokens_[o.token].match = self;
    if (kind == '(' && o.token > 0 && tokens_[o.token - 1].kind == Tk::Ident) {
      if (control_keyword(tok_text(o.token - 1)) &&
          !(o.token > 1 && tokens_[o.token - 2].kind == Tk::Punct && tok_text(o.token - 2) == ".")) {
        tokens_[self].flags |= tf::kControl;
      }
    }
    return true;
  }

  void add_name(std::size_t start, std::size_t end) { add_hash(IdentifierSet::hash(s_.substr(start, end - start))); }

  [[gnu::always_inline]] void add_hash(std::uint64_t h) {
    const std::uint64_t key = h == 0 ? 1 : h;
    std::uint64_t slot = key & table_mask_;
    while (table_[slot] != 0) {
      if (table_[slot] == key) return;
      slot = (slot + 1) & table_mask_;
    }
    table_[slot] = key;
    hashes_.push_back(h);
    if (hashes_.size() * 2 > table_.size()) {
      // Grow: rehash what is there.
      std::vector<std::uint64_t> old = std::move(table_);
      table_.assign(old.size() * 2, 0);
      table_mask_ = table_.size() - 1;
      for (const std::uint64_t k : old) {
        if (k == 0) continue;
        std::uint64_t s2 = k & table_mask_;
        while (table_[s2] != 0) s2 = (s2 + 1) & table_mask_;
        table_[s2] = k;
      }
    }
  }

  // Notes the identifier just pushed when a walk starts from it.
  [[gnu::always_inline]] void note_word(std::size_t start, std::size_t end) {
    const std::size_t len = end - start;
    if (len < 2 || len > 7) return;
    const std::string_view w = s_.substr(start, len);
    switch (w[0]) {
      case 'i': if (w == "import" || w == "if") break; return;
      case 'e': if (w == "export" || w == "exports") break; return;
      case 'r': if (w == "require") break; return;
      case 'm': if (w == "module") break; return;
      case 'c': if (w == "const") break; return;
      case 'l': if (w == "let") break; return;
      case 'v': if (w == "var") break; return;
      default: return;
    }
    words_.push_back(static_cast<std::uint32_t>(tokens_.size() - 1));
  }

  // Skips blanks and comments from p_; false on an unterminated comment.
  [[gnu::always_inline]] bool skip_blank() {
    while (p_ < n_) {
      const char c = s_[p_];
      if (blank(static_cast<unsigned char>(c)) || c == '\n') {
        // Blanks and line breaks; the indentation after a line break eight spaces at a time.
        const char* const text = s_.data();
        std::size_t p = p_;
        bool newline = false;
        while (p < n_) {
          const unsigned char b = static_cast<unsigned char>(text[p]);
          if (blank(b)) {
            ++p;
          } else if (b == '\n') {
            newline = true;
            ++p;
            std::uint64_t eight;
            while (p + 8 <= n_ && (std::memcpy(&eight, text + p, 8), eight == 0x2020202020202020ULL)) p += 8;
          } else {
            break;
          }
        }
        p_ = p;
        if (newline) newline_ = true;
      } else if (c != '/' && static_cast<unsigned char>(c) < 0x80) {
        return true;  // the common case: a token starts here
      } else if (c == '/' && p_ + 1 < n_ && s_[p_ + 1] == '/') {
        const std::size_t e = s_.find('\n', p_ + 2);
        p_ = e == std::string_view::npos ? n_ : e;
      } else if (c == '/' && p_ + 1 < n_ && s_[p_ + 1] == '*') {
        const std::size_t e = s_.find("*/", p_ + 2);
        if (e == std::string_view::npos) {
          doubt("unterminated comment", p_);
          return false;
        }
        if (std::memchr(s_.data() + p_, '\n', e - p_) != nullptr) newline_ = true;
        p_ = e + 2;
      } else if (static_cast<unsigned char>(c) == 0xE2 && p_ + 2 < n_ && s_[p_ + 1] == '\x80' &&
                 (s_[p_ + 2] == '\xA8' || s_[p_ + 2] == '\xA9')) {
        newline_ = true;  // U+2028, U+2029
        p_ += 3;
      } else if (static_cast<unsigned char>(c) == 0xC2 && p_ + 1 < n_ && s_[p_ + 1] == '\xA0') {
        p_ += 2;  // no-break space
      } else if (static_cast<unsigned char>(c) == 0xEF && p_ + 2 < n_ && s_[p_ + 1] == '\xBB' && s_[p_ + 2] == '\xBF') {
        p_ += 3;  // byte-order mark
      } else {
        return true;
      }
    }
    return true;
  }

  void lex_string(char quote) {
    const std::size_t start = p_++;
    bool escaped = false;
    while (p_ < n_) {
      const char c = s_[p_];
      if (c == quote) break;
      if (c == '\\') {
        escaped = true;
        p_ += 2;
        continue;
      }
      if (c == '\n' || c == '\r') return doubt("unterminated string", start);
      ++p_;
    }
    if (p_ >= n_) return doubt("unterminated string", start);
    ++p_;
    push(Tk::String, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
    // A string spelled like a name (`obj["name"]`) counts as an occurrence of it.
    if (!escaped && p_ - start > 2 && p_ - start < 66 && ident_start(static_cast<unsigned char>(s_[start + 1]))) {
      bool name = true;
      for (std::size_t k = start + 1; k + 1 < p_; ++k) {
        if (!ident_part(static_cast<unsigned char>(s_[k]))) {
          name = false;
          break;
        }
      }
      if (name) add_name(start + 1, p_ - 1);
    }
  }

  void lex_regex() {
    const std::size_t start = p_++;
    bool in_class = false;
    while (p_ < n_) {
      const char c = s_[p_];
      if (c == '\n' || c == '\r') return doubt("unterminated regular expression", start);
      if (c == '\\') {
        p_ += 2;
        continue;
      }
      if (c == '[') in_class = true;
      else if (c == ']') in_class = false;
      else if (c == '/' && !in_class) break;
      ++p_;
    }
    if (p_ >= n_) return doubt("unterminated regular expression", start);
    ++p_;
    while (p_ < n_ && ident_part(static_cast<unsigned char>(s_[p_]))) ++p_;
    push(Tk::Regex, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
  }

  // A template chunk from p_ (just after "`" or the "}" of a substitution) to the next "${" or
  // the closing backtick. Returns true when a substitution follows.
  bool lex_template_chunk(std::size_t start) {
    while (p_ < n_) {
      const char c = s_[p_];
      if (c == '\\') {
        p_ += 2;
        continue;
      }
      if (c == '`') {
        ++p_;
        push(Tk::Template, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_), tf::kTemplateEnd);
        return false;
      }
      if (c == '$' && p_ + 1 < n_ && s_[p_ + 1] == '{') {
        push(Tk::Template, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
        open('$', static_cast<std::uint32_t>(p_), static_cast<std::uint32_t>(p_ + 2));
        p_ += 2;
        return true;
      }
      ++p_;
    }
    doubt("unterminated template literal", start);
    return false;
  }

  void lex_number() {
    const std::size_t start = p_;
    while (p_ < n_) {
      const char c = s_[p_];
      if (ident_part(static_cast<unsigned char>(c)) || c == '.') {
        if ((c == 'e' || c == 'E') && p_ + 1 < n_ && (s_[p_ + 1] == '+' || s_[p_ + 1] == '-') &&
            !(s_[start] == '0' && start + 1 < n_ && (s_[start + 1] == 'x' || s_[start + 1] == 'X'))) {
          p_ += 2;
          continue;
        }
        ++p_;
      } else {
        break;
      }
    }
    push(Tk::Number, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
  }

  void lex_punct() {
    const std::size_t start = p_;
    const char c = s_[p_];
    const auto at = [&](std::size_t k) { return p_ + k < n_ ? s_[p_ + k] : '\0'; };
    std::size_t len = 1;
    switch (c) {
      case '.':
        len = (at(1) == '.' && at(2) == '.') ? 3 : 1;
        break;
      case '?':
        if (at(1) == '.' && !(at(2) >= '0' && at(2) <= '9')) len = 2;
        else if (at(1) == '?') len = at(2) == '=' ? 3 : 2;
        break;
      case '=':
        if (at(1) == '>') len = 2;
        else if (at(1) == '=') len = at(2) == '=' ? 3 : 2;
        break;
      case '!':
        if (at(1) == '=') len = at(2) == '=' ? 3 : 2;
        break;
      case '+': case '-':
        if (at(1) == c || at(1) == '=') len = 2;
        break;
      case '*':
        if (at(1) == '*') len = at(2) == '=' ? 3 : 2;
        else if (at(1) == '=') len = 2;
        break;
      case '%': case '^': case '/':
        if (at(1) == '=') len = 2;
        break;
      case '&': case '|':
        if (at(1) == c) len = at(2) == '=' ? 3 : 2;
        else if (at(1) == '=') len = 2;
        break;
      case '<':
        if (at(1) == '<') len = at(2) == '=' ? 3 : 2;
        else if (at(1) == '=') len = 2;
        break;
      case '>':
        // Kept one character at a time: `>>` may close two type argument lists.
        if (at(1) == '=') len = 2;
        break;
      default:
        break;
    }
    p_ += len;
    push(Tk::Punct, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
  }

  // Lexes code until the bracket that closes the innermost open template substitution or JSX
  // expression (consumed), or the end of the text.
  void lex_code(bool nested) {
    const std::size_t base = stack_.size();
    while (!out_.unsure) {
      if (!skip_blank()) return;
      if (p_ >= n_) {
        if (nested || !stack_.empty()) doubt("unclosed bracket at the end of the file", n_);
        return;
      }
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (ident_start(c)) {
        const std::size_t start = p_;
        std::uint64_t h = kFnvOffset;
        const char* const text = s_.data();
        std::size_t p = p_;
        while (p < n_ && ident_part(static_cast<unsigned char>(text[p]))) {
          h = (h ^ static_cast<unsigned char>(text[p])) * kFnvPrime;
          ++p;
        }
        p_ = p;
        if (p_ < n_ && s_[p_] == '\\') return doubt("escape in an identifier", p_);
        push(Tk::Ident, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
        add_hash(h);
        note_word(start, p_);
        continue;
      }
      if (c >= '0' && c <= '9') {
        lex_number();
        continue;
      }
      switch (c) {
        case '"': case '\'':
          lex_string(static_cast<char>(c));
          continue;
        case '`': {
          const std::size_t start = p_++;
          if (lex_template_chunk(start)) {
            if (stack_.size() > kMaxNesting) return doubt("nesting too deep", p_);
            lex_code(true);
          }
          continue;
        }
        case '(': case '[': case '{':
          if (stack_.size() > kMaxNesting) return doubt("nesting too deep", p_);
          open(static_cast<char>(c), static_cast<std::uint32_t>(p_), static_cast<std::uint32_t>(p_ + 1));
          ++p_;
          continue;
        case ')':
          if (!close('(', static_cast<std::uint32_t>(p_))) return;
          ++p_;
          continue;
        case ']':
          if (!close('[', static_cast<std::uint32_t>(p_))) return;
          ++p_;
          continue;
        case '}': {
          if (stack_.size() > base && stack_.back().kind == '{') {
            close('{', static_cast<std::uint32_t>(p_));
            ++p_;
            continue;
          }
          if (!nested || stack_.size() != base || stack_.empty()) return doubt("unbalanced brackets", p_);
          const char kind = stack_.back().kind;
          if (!close(kind, static_cast<std::uint32_t>(p_))) return;
          ++p_;
          if (kind == '$') {
            if (lex_template_chunk(p_ - 1)) continue;  // another substitution: stay at this level
          }
          return;
        }
        case '#':
          if (p_ == 0 && n_ > 1 && s_[1] == '!') {  // hashbang
            const std::size_t e = s_.find('\n');
            p_ = e == std::string_view::npos ? n_ : e;
            continue;
          }
          if (p_ + 1 < n_ && ident_start(static_cast<unsigned char>(s_[p_ + 1]))) {
            const std::size_t start = p_++;
            while (p_ < n_ && ident_part(static_cast<unsigned char>(s_[p_]))) ++p_;
            push(Tk::Private, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
            continue;
          }
          return doubt("stray #", p_);
        case '/': {
          const std::optional<bool> regex = expression_may_start();
          if (!regex) return doubt("a slash after a closing brace", p_);
          if (*regex) {
            lex_regex();
          } else {
            lex_punct();
          }
          continue;
        }
        case '<':
          if (jsx_ && p_ + 1 < n_ && (ident_start(static_cast<unsigned char>(s_[p_ + 1])) || s_[p_ + 1] == '>')) {
            const std::optional<bool> expression = expression_may_start();
            if (!expression) return doubt("a '<' after a closing brace", p_);
            if (*expression) {
              jsx_element();
              continue;
            }
          }
          lex_punct();
          continue;
        case '@': case ';': case ',': case ':': case '~':  // always one character
          push(Tk::Punct, static_cast<std::uint32_t>(p_), static_cast<std::uint32_t>(p_ + 1));
          ++p_;
          continue;
        default:
          if (operator_char(c)) {
            lex_punct();
            continue;
          }
          return doubt("a character the scan does not know", p_);
      }
    }
  }

  // --- JSX ------------------------------------------------------------------------------------

  bool jsx_blank() {
    while (p_ < n_) {
      const char c = s_[p_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++p_;
      } else if (c == '/' && p_ + 1 < n_ && (s_[p_ + 1] == '/' || s_[p_ + 1] == '*')) {
        return skip_blank();  // comments are allowed between a tag's attributes
      } else {
        return true;
      }
    }
    return true;
  }

  // A tag or attribute name (`a`, `a.b`, `a:b`, `data-x`); empty at anything else.
  std::string_view jsx_name() {
    const std::size_t start = p_;
    while (p_ < n_) {
      const unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (ident_part(c) || c == '-' || c == '.' || c == ':') {
        ++p_;
      } else {
        break;
      }
    }
    const std::string_view name = s_.substr(start, p_ - start);
    if (p_ > start) jsx_names_.push_back(name.substr(0, name.find_first_of(".:")));
    // Every part of a member name is a name that occurs.
    std::size_t part = start;
    for (std::size_t k = start; k <= p_; ++k) {
      if (k == p_ || s_[k] == '.' || s_[k] == ':') {
        if (k > part) add_name(part, k);
        part = k + 1;
      }
    }
    return name;
  }

  // `{ ... }` inside JSX: an expression (or a spread, or a comment), lexed as code.
  void jsx_expression() {
    if (stack_.size() > kMaxNesting) return doubt("nesting too deep", p_);
    open('j', static_cast<std::uint32_t>(p_), static_cast<std::uint32_t>(p_ + 1));
    tokens_.back().flags |= tf::kJsxBrace;
    ++p_;
    newline_ = false;
    lex_code(true);
  }

  // An element or fragment from its `<` to the end of its closing tag.
  void jsx_element() {
    if (++jsx_depth_ > 500) return doubt("nesting too deep", p_);
    const std::size_t start = p_;
    ++p_;  // '<'
    push(Tk::Jsx, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(p_));
    if (!jsx_blank()) return;
    std::string_view tag;
    if (p_ < n_ && s_[p_] != '>') {
      tag = jsx_name();
      if (tag.empty()) return doubt("a JSX tag the scan does not read", p_);
      if (typed_ && p_ < n_) {
        // `<T,>(x) => x` and `<T extends U>` are type parameters, not an element.
        std::size_t k = p_;
        while (k < n_ && (s_[k] == ' ' || s_[k] == '\t')) ++k;
        if (k < n_ && (s_[k] == ',' || s_.substr(k, 8) == "extends ")) return doubt("type parameters in a TSX file", k);
      }
    }
    // Attributes.
    for (;;) {
      if (!jsx_blank() || out_.unsure) return;
      if (p_ >= n_) return doubt("unterminated JSX tag", start);
      const char c = s_[p_];
      if (c == '/' && p_ + 1 < n_ && s_[p_ + 1] == '>') {
        p_ += 2;
        push(Tk::Jsx, static_cast<std::uint32_t>(p_ - 2), static_cast<std::uint32_t>(p_));
        --jsx_depth_;
        return;
      }
      if (c == '>') {
        ++p_;
        break;
      }
      if (c == '{') {
        jsx_expression();
        continue;
      }
      if (c == '<' && tag.empty()) return doubt("a JSX tag the scan does not read", p_);
      if (c == '<' && typed_) return doubt("type arguments on a JSX tag", p_);
      const std::string_view attribute = jsx_name();
      if (attribute.empty()) return doubt("a JSX attribute the scan does not read", p_);
      if (!jsx_blank()) return;
      if (p_ < n_ && s_[p_] == '=') {
        ++p_;
        if (!jsx_blank()) return;
        if (p_ >= n_) return doubt("unterminated JSX tag", start);
        const char v = s_[p_];
        if (v == '"' || v == '\'') {
          const std::size_t e = s_.find(v, p_ + 1);  // no escapes in JSX attribute strings
          if (e == std::string_view::npos) return doubt("unterminated JSX attribute", p_);
          p_ = e + 1;
        } else if (v == '{') {
          jsx_expression();
        } else if (v == '<') {
          jsx_element();
        } else {
          return doubt("a JSX attribute value the scan does not read", p_);
        }
      }
    }
    // Children, up to the closing tag.
    for (;;) {
      if (out_.unsure) return;
      const std::size_t text_start = p_;
      while (p_ < n_ && s_[p_] != '<' && s_[p_] != '{') {
        if (s_[p_] == '>' || s_[p_] == '}') {
          // Allowed by some parsers, refused by others: the tree may not read it as text.
          return doubt("'>' or '}' in JSX text", p_);
        }
        ++p_;
      }
      (void)text_start;
      if (p_ >= n_) return doubt("unterminated JSX element", start);
      if (s_[p_] == '{') {
        jsx_expression();
        continue;
      }
      // '<': a child element or the closing tag.
      std::size_t k = p_ + 1;
      while (k < n_ && (s_[k] == ' ' || s_[k] == '\t' || s_[k] == '\n' || s_[k] == '\r')) ++k;
      if (k < n_ && s_[k] == '/') {
        p_ = k + 1;
        if (!jsx_blank()) return;
        const std::string_view closing = jsx_name();
        if (closing != tag) return doubt("a JSX closing tag that does not match", p_);
        if (!jsx_blank()) return;
        if (p_ >= n_ || s_[p_] != '>') return doubt("unterminated JSX closing tag", p_);
        ++p_;
        push(Tk::Jsx, static_cast<std::uint32_t>(k - 1), static_cast<std::uint32_t>(p_));
        --jsx_depth_;
        return;
      }
      jsx_element();
    }
  }

  void lex_all() {
    lex_code(false);
  }

  // --- the walk over the tokens -------------------------------------------------------------

  const Token& tk(std::uint32_t i) const { return tokens_[std::min<std::size_t>(i, tokens_.size() - 1)]; }
  std::string_view text(std::uint32_t i) const {
    const Token& t = tk(i);
    return s_.substr(t.start, t.end - t.start);
  }
  // Whether the token at i is of `kind` and spells `spelling` (the length first, then the bytes).
  [[gnu::always_inline]] bool spells(std::uint32_t i, Tk kind, std::string_view spelling) const {
    const Token& t = tk(i);
    return t.kind == kind && t.end - t.start == spelling.size() &&
           std::memcmp(s_.data() + t.start, spelling.data(), spelling.size()) == 0;
  }
  [[gnu::always_inline]] bool is(std::uint32_t i, std::string_view punct) const { return spells(i, Tk::Punct, punct); }
  [[gnu::always_inline]] bool is_word(std::uint32_t i, std::string_view word) const { return spells(i, Tk::Ident, word); }
  bool is_ident(std::uint32_t i) const { return tk(i).kind == Tk::Ident; }
  bool newline_before(std::uint32_t i) const { return (tk(i).flags & tf::kNewline) != 0; }
  bool after_dot(std::uint32_t i) const { return i > 0 && (is(i - 1, ".") || is(i - 1, "?.")); }

  std::string name_of(std::uint32_t i) const {
    if (tk(i).kind == Tk::String) return string_literal_value(text(i));
    return std::string(text(i));
  }

  // The token after the bracket group or token at i.
  std::uint32_t skip(std::uint32_t i) const {
    const Token& t = tk(i);
    if (t.kind == Tk::Punct && t.match != kNone && t.match > i) return t.match + 1;
    return i + 1;
  }

  bool is_operator_word(std::string_view w) const {
    return w == "typeof" || w == "new" || w == "in" || w == "instanceof" || w == "delete" || w == "void" ||
           w == "await" || w == "extends" || w == "case" || w == "return" || w == "throw" || w == "else" ||
           w == "do" || w == "const" || w == "let" || w == "var" || w == "export" || w == "import" || w == "as" ||
           w == "satisfies" || w == "keyof" || w == "yield";
  }

  // Whether the token at i can end an expression.
  bool ends_expression(std::uint32_t i) const {
    const Token& t = tk(i);
    switch (t.kind) {
      case Tk::Ident: return !is_operator_word(text(i)) || after_dot(i);
      case Tk::String: case Tk::Number: case Tk::Regex: case Tk::Private: return true;
      case Tk::Template: return (t.flags & tf::kTemplateEnd) != 0;
      case Tk::Jsx: return text(i).size() >= 2;  // "/>" or a closing tag
      case Tk::Punct: {
        const std::string_view p = text(i);
        if (p == ")") return (t.flags & tf::kControl) == 0;
        return p == "]" || p == "}" || p == "++" || p == "--" || p == ">";
      }
      case Tk::Eof: return false;
    }
    return false;
  }

  // Whether the token at i, on a new line after an expression, continues it.
  bool continues(std::uint32_t i) const {
    const Token& t = tk(i);
    if (t.kind == Tk::Template) return true;
    if (t.kind == Tk::Ident) {
      const std::string_view w = text(i);
      return w == "in" || w == "instanceof" || w == "as" || w == "satisfies";
    }
    if (t.kind != Tk::Punct) return false;
    const std::string_view p = text(i);
    return !(p == "{" || p == "}" || p == ";" || p == "!" || p == "~" || p == "++" || p == "--" || p == "@");
  }

  // Whether a statement ends before the token at i (a token at the statement's own depth).
  bool statement_break(std::uint32_t i) const {
    if (tk(i).kind == Tk::Eof) return true;
    if (is(i, ";") || is(i, "}") || is_word(i, "else")) return true;
    if (i > 0 && is(i - 1, "}") && tk(i).kind == Tk::Ident) {
      // `function f() {} g()`: after a block only these words go on with the statement.
      const std::string_view w = text(i);
      if (w != "in" && w != "instanceof" && w != "as" && w != "satisfies" && w != "catch" && w != "finally" &&
          w != "while") {
        return true;
      }
    }
    return newline_before(i) && ends_expression(i - 1) && !continues(i);
  }

  // The first token after the simple statement that starts at i (its `;` included).
  std::uint32_t statement_end(std::uint32_t i) const {
    const std::uint16_t depth = tk(i).depth;
    std::uint32_t j = i;
    bool first = true;
    while (tk(j).kind != Tk::Eof) {
      if (tk(j).depth < depth) return j;
      if (!first && statement_break(j)) return is(j, ";") ? j + 1 : j;
      if (first && is(j, ";")) return j + 1;
      first = false;
      j = skip(j);
    }
    return j;
  }

  // Whether the token at i (at its block's depth) begins a statement.
  bool starts_statement(std::uint32_t i) const {
    if (i == 0) return true;
    const std::uint32_t p = i - 1;
    if (tk(p).depth < tk(i).depth) return is(p, "{");
    if (is(p, ";") || is(p, "}")) return true;
    if (is(p, ")")) return (tk(p).flags & tf::kControl) == 0 && newline_before(i);
    return newline_before(i) && ends_expression(p);
  }

  void walk() {
    const std::uint32_t end = static_cast<std::uint32_t>(tokens_.size() - 1);
    (void)end;
    // ES module declarations: `import` and `export` at the top level are nothing else.
    for (const std::uint32_t i : words_) {
      if (out_.unsure) break;
      const Token& t = tk(i);
      if (t.depth != 0 || after_dot(i)) continue;
      const std::string_view w = text(i);
      // Each declaration is read from its keyword; the walk goes on token by token, so that a
      // declaration whose end is misjudged cannot hide the next one.
      if (w == "import" && !is(i + 1, "(") && !is(i + 1, ".")) {
        import_declaration(i);
      } else if (w == "export") {
        export_declaration(i);
      }
    }
    if (out_.unsure) return;
    // `require` and `import x = require()` at any depth, then the whole-value uses of namespaces.
    require_imports();
    if (out_.unsure) return;
    // CommonJS exports: the top-level statements (and those of top-level if branches) that may
    // assign module.exports, exports or the alias of module.exports.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> statements;
    collect_statements({}, statements);
    const std::string alias = module_exports_alias(statements);
    if (out_.unsure) return;
    if (!alias.empty() && alias != "module" && alias != "exports") {
      statements.clear();
      collect_statements(alias, statements);
    }
    commonjs_exports(statements, alias);
    if (out_.unsure) return;
    dynamic_imports();
  }

  bool starter(std::uint32_t i, std::string_view alias) const {
    if (tk(i).kind != Tk::Ident) return false;
    const std::string_view w = text(i);
    return w == "module" || w == "exports" || w == "const" || w == "let" || w == "var" || (!alias.empty() && w == alias);
  }

  void collect_statements(std::string_view alias, std::vector<std::pair<std::uint32_t, std::uint32_t>>& found) {
    if (alias.empty()) {
      // Only the noted words can start a statement of interest.
      std::uint32_t next = 0;  // statements do not overlap
      for (const std::uint32_t i : words_) {
        if (out_.unsure) break;
        if (i < next || tk(i).depth != 0 || after_dot(i) || !starts_statement(i)) continue;
        if (is_word(i, "if")) {
          next = std::max(if_statement(i, alias, found), i + 1);
        } else if (starter(i, alias)) {
          const std::uint32_t e = statement_end(i);
          found.push_back({i, e});
          next = std::max(e, i + 1);
        }
      }
      for (const auto& p : pending_export_assignments_) found.push_back(p);
      std::ranges::sort(found);
      return;
    }
    const std::uint32_t end = static_cast<std::uint32_t>(tokens_.size() - 1);
    for (std::uint32_t i = 0; i < end && !out_.unsure;) {
      const Token& t = tk(i);
      if (t.depth != 0 || t.kind != Tk::Ident || after_dot(i) || !starts_statement(i)) {
        ++i;
        continue;
      }
      if (is_word(i, "if")) {
        i = std::max(if_statement(i, alias, found), i + 1);
      } else if (starter(i, alias)) {
        const std::uint32_t e = statement_end(i);
        found.push_back({i, e});
        i = std::max(e, i + 1);
      } else {
        ++i;
      }
    }
    for (const auto& p : pending_export_assignments_) found.push_back(p);
    std::ranges::sort(found);
  }

  // --- ES imports -------------------------------------------------------------------------------

  // One entry of a braced import or export list: the name before `as`, and the name after it (the
  // same name when there is no `as`).
  struct Specifier {
    std::string before;
    std::string after;
  };
  enum class SpecifierList : std::uint8_t { Import, Export };

  // Appends the specifiers of the list `{ ... }` that opens at `open_brace` (`a`, `a as b`,
  // `"a" as b`, `type a`, `type a as b`) to `out`. False, and unsure, at a form the scan does not
  // read. The lists differ in three places: after `as` an import needs an identifier where an
  // export also takes a string; an import of a string needs an `as`; and `type as ...` is read
  // apart in each.
  bool specifier_list(std::uint32_t open_brace, SpecifierList list, std::vector<Specifier>& out) {
    const bool import = list == SpecifierList::Import;
    const std::string_view unreadable =
        import ? "an import specifier the scan does not read" : "an export specifier the scan does not read";
    const std::uint32_t close = tk(open_brace).match;
    std::uint32_t k = open_brace + 1;
    while (k < close) {
      if (is_word(k, "type") && (is_ident(k + 1) || tk(k + 1).kind == Tk::String) && !is_word(k + 1, "as")) {
        ++k;  // `{ type A }`: read as without `type`
      } else if (is_word(k, "type") && is_word(k + 1, "as")) {
        // `type as ...`: an import goes on with the name `type` (`type as x`) unless an `as`
        // or a second name follows (`type as as x`); an export goes on only where `,` or the
        // end of the list follows (and then doubts the bare `as`).
        if (import ? (is_word(k + 2, "as") || is_ident(k + 3)) : (!is(k + 2, ",") && k + 2 != close)) {
          doubt(import ? unreadable : "a type-only export specifier", tk(k).start);
          return false;
        }
      }
      if (!is_ident(k) && tk(k).kind != Tk::String) {
        doubt(unreadable, tk(k).start);
        return false;
      }
      Specifier specifier{name_of(k), {}};
      ++k;
      if (is_word(k, "as")) {
        if (!is_ident(k + 1) && (import || tk(k + 1).kind != Tk::String)) {
          doubt(unreadable, tk(k).start);
          return false;
        }
        specifier.after = name_of(k + 1);
        k += 2;
      } else if (import && tk(k - 1).kind == Tk::String) {
        doubt(unreadable, tk(k).start);
        return false;
      } else {
        specifier.after = specifier.before;
      }
      out.push_back(std::move(specifier));
      if (is(k, ",")) {
        ++k;
      } else if (k != close) {
        doubt(unreadable, tk(k).start);
        return false;
      }
    }
    return true;
  }

  // The statement `import ...` at i; returns the token after it.
  std::uint32_t import_declaration(std::uint32_t i) {
    std::uint32_t j = i + 1;
    if (tk(j).kind == Tk::String) {  // for its effects only
      out_.side_effect_sources.push_back(string_literal_value(text(j)));
      return statement_end(i);
    }
    // `import x = require("m")` / `import x = N.M`: read with the require calls.
    if (is_ident(j) && is(j + 1, "=")) return statement_end(i);
    if (is_word(j, "type") && is_ident(j + 1) && is(j + 2, "=")) return statement_end(i);
    if (is_word(j, "type") && (is(j + 1, "{") || is(j + 1, "*") || (is_ident(j + 1) && !is_word(j + 1, "from")))) {
      ++j;  // `import type ...`
    } else if (is_word(j, "type") && is_word(j + 1, "from") && is_word(j + 2, "from")) {
      ++j;  // `import type from from "m"`
    }
    std::vector<Specifier> bindings;  // the imported name, then the local one
    if (is_ident(j) && !is_word(j, "from")) {
      bindings.push_back({"default", std::string(text(j))});
      ++j;
      if (is(j, ",")) ++j;
    } else if (is_word(j, "from") && (is(j + 1, ",") || is_word(j + 1, "from"))) {
      bindings.push_back({"default", "from"});
      ++j;
      if (is(j, ",")) ++j;
    }
    if (is(j, "*")) {
      if (!is_word(j + 1, "as") || !is_ident(j + 2)) {
        doubt("an import the scan does not read", tk(j).start);
        return j + 1;
      }
      bindings.push_back({"*", std::string(text(j + 2))});
      j += 3;
    } else if (is(j, "{")) {
      const std::uint32_t close = tk(j).match;
      if (!specifier_list(j, SpecifierList::Import, bindings)) return close + 1;
      j = close + 1;
    }
    if (!is_word(j, "from") || tk(j + 1).kind != Tk::String) {
      doubt("an import the scan does not read", tk(j).start);
      return j + 1;
    }
    const std::string source = string_literal_value(text(j + 1));
    if (bindings.empty()) out_.side_effect_sources.push_back(source);  // `import {} from "m"`
    for (Specifier& binding : bindings) {
      out_.imports.push_back({.imported = std::move(binding.before), .local = std::move(binding.after), .source = source});
    }
    return statement_end(j + 1);
  }

  // --- ES exports -------------------------------------------------------------------------------

  void export_record(std::string exported, std::optional<std::string> local = std::nullopt,
                     std::optional<std::string> source = std::nullopt) {
    out_.exports.push_back({.exported = std::move(exported), .local = std::move(local), .source = std::move(source)});
  }

  std::uint32_t export_declaration(std::uint32_t i) {
    std::uint32_t j = i + 1;
    if (is(j, "*")) {
      std::optional<std::string> alias;
      if (is_word(j + 1, "as")) {
        if (!is_ident(j + 2) && tk(j + 2).kind != Tk::String) {
          doubt("an export the scan does not read", tk(j).start);
          return j + 1;
        }
        alias = name_of(j + 2);
        j += 3;
      } else {
        ++j;
      }
      if (!is_word(j, "from") || tk(j + 1).kind != Tk::String) {
        doubt("an export the scan does not read", tk(j).start);
        return j + 1;
      }
      std::string source = string_literal_value(text(j + 1));
      if (alias) {
        export_record(std::move(*alias), "*", std::move(source));
      } else {
        export_record("*", std::nullopt, std::move(source));
      }
      return statement_end(j + 1);
    }
    if (is_word(j, "type") && is(j + 1, "*")) {
      doubt("`export type *`", tk(j).start);
      return j + 1;
    }
    if (is_word(j, "type") && is(j + 1, "{")) ++j;  // `export type { A }`: records as without `type`
    if (is(j, "{")) return export_list(j);
    if (is_word(j, "default")) {
      if (after_decorator(i)) {
        doubt("a decorator before `export default`", tk(i).start);  // the tree reads it otherwise
        return j;
      }
      export_record("default");
      return statement_end(j);
    }
    if (is(j, "=")) {
      // `export = value`: read with the CommonJS exports, in statement order.
      const std::uint32_t e = statement_end(i);
      pending_export_assignments_.push_back({i, e});
      return e;
    }
    if (is_word(j, "as")) return statement_end(i);  // `export as namespace X`
    if (is_word(j, "import")) {
      // `export import x = require("m")` and `export import x = N.M`.
      const std::uint32_t e = statement_end(j);
      pending_export_assignments_.push_back({i, e});
      return e;
    }
    while (is(j, "@")) j = decorator_end(j);
    if (is_word(j, "declare")) ++j;
    return exported_declaration(j);
  }

  // Whether a decorator ends just before the token at i.
  bool after_decorator(std::uint32_t i) const {
    if (i == 0) return false;
    std::uint32_t j = i - 1;
    if (is(j, ")") && tk(j).match != kNone) {
      if (tk(j).match == 0) return false;
      j = tk(j).match - 1;
      if (is(j, "@")) return true;  // `@(expr)`
    }
    while (is_ident(j) && j >= 2 && is(j - 1, ".")) j -= 2;
    return is_ident(j) && j >= 1 && is(j - 1, "@");
  }

  // The token after the decorator that starts at i (`@a`, `@a.b`, `@a(...)`, `@(expr)`).
  std::uint32_t decorator_end(std::uint32_t i) {
    std::uint32_t j = i + 1;
    if (is(j, "(")) return skip(j);
    if (!is_ident(j)) {
      doubt("a decorator the scan does not read", tk(i).start);
      return j;
    }
    ++j;
    while (is(j, ".") && is_ident(j + 1)) j += 2;
    if (is(j, "<")) {
      doubt("a decorator the scan does not read", tk(i).start);
      return j;
    }
    if (is(j, "(")) j = skip(j);
    return j;
  }

  std::uint32_t export_list(std::uint32_t open_brace) {
    const std::uint32_t close = tk(open_brace).match;
    std::optional<std::string> source;
    if (is_word(close + 1, "from")) {
      if (tk(close + 2).kind != Tk::String) {
        doubt("an export the scan does not read", tk(close + 1).start);
        return close + 1;
      }
      source = string_literal_value(text(close + 2));
    }
    std::vector<Specifier> specifiers;  // the local (or imported) name, then the exported one
    if (!specifier_list(open_brace, SpecifierList::Export, specifiers)) return close + 1;
    for (Specifier& specifier : specifiers) export_record(std::move(specifier.after), std::move(specifier.before), source);
    return statement_end(source ? close + 2 : open_brace);
  }

  // After `export` (and `declare`): a declaration.
  std::uint32_t exported_declaration(std::uint32_t j) {
    const std::uint32_t statement = j;
    if (!is_ident(j)) {
      doubt("an export the scan does not read", tk(j).start);
      return j + 1;
    }
    const std::string_view w = text(j);
    if (w == "const" && is_word(j + 1, "enum")) return named_declaration(j + 2);
    if (w == "const" || w == "let" || w == "var" || w == "using") return exported_variables(j + 1);
    if (w == "async" && is_word(j + 1, "function")) ++j;
    if (is_word(j, "function")) {
      ++j;
      if (is(j, "*")) ++j;
      const std::uint32_t name = j;
      if (!is_ident(name)) {
        doubt("an export the scan does not read", tk(j).start);
        return j;
      }
      export_record(std::string(text(name)));
      return declaration_end(name + 1, true);
    }
    if (w == "abstract" && is_word(j + 1, "class")) ++j;
    if (is_word(j, "class") || w == "enum") {
      if (!is_ident(j + 1) || is_word(j + 1, "extends") || is_word(j + 1, "implements")) {
        doubt("an export the scan does not read", tk(j).start);
        return j + 1;
      }
      export_record(std::string(text(j + 1)));
      return declaration_end(j + 2, false);
    }
    if (w == "namespace" || w == "module") {
      if (tk(j + 1).kind == Tk::String) return declaration_end(j + 2, false);  // `declare module "m"`
      if (!is_ident(j + 1)) {
        doubt("an export the scan does not read", tk(j).start);
        return j + 1;
      }
      ExportRecord record{.exported = std::string(text(j + 1))};
      if (std::ranges::find(out_.exports, record) == out_.exports.end()) out_.exports.push_back(std::move(record));
      return declaration_end(j + 2, false);
    }
    if (w == "global") return declaration_end(j + 1, false);
    if (w == "interface") return declaration_end(j + 1, false);
    if (w == "type") return statement_end(statement);
    doubt("an export the scan does not read", tk(j).start);
    return j + 1;
  }

  std::uint32_t named_declaration(std::uint32_t name) {
    if (!is_ident(name)) {
      doubt("an export the scan does not read", tk(name).start);
      return name;
    }
    export_record(std::string(text(name)));
    return declaration_end(name + 1, false);
  }

  // The token after a function, class, enum, interface or namespace declaration whose head continues at
  // j: up to and including its body's `}`, or, for a function without one (an overload, a
  // `declare`), the end of its statement.
  std::uint32_t declaration_end(std::uint32_t j, bool function) {
    const std::uint16_t depth = tk(j).depth;
    while (tk(j).kind != Tk::Eof && tk(j).depth >= depth) {
      if (tk(j).depth == depth) {
        if (is(j, "{") && (!function || j == 0 || !is(j - 1, ":"))) {
          // A function's return type may be an object type `(): { a: T } { ... }`: its body is
          // the brace after the parameters' `)` or after a type.
          return tk(j).match + 1;
        }
        if (function && statement_break(j) && j > 0 && !is(j - 1, ":")) return is(j, ";") ? j + 1 : j;
      }
      j = skip(j);
    }
    return j;
  }

  // The declarators of `export const ...` from i; returns the token after the statement.
  std::uint32_t exported_variables(std::uint32_t i) {
    const std::uint16_t depth = tk(i).depth;
    std::uint32_t j = i;
    for (;;) {
      std::vector<std::uint32_t> bindings;
      j = pattern(j, bindings);
      if (out_.unsure) return j;
      for (const std::uint32_t b : bindings) export_record(std::string(text(b)));
      if (is(j, "!")) ++j;  // definite assignment
      if (is(j, ":")) j = type_end(j + 1);
      if (out_.unsure) return j;
      if (is(j, "=")) {
        bool less = false;
        ++j;
        while (tk(j).kind != Tk::Eof && tk(j).depth >= depth) {
          if (tk(j).depth == depth && (is(j, ",") || statement_break(j))) break;
          if (tk(j).depth == depth && is(j, "<")) less = true;
          j = skip(j);
        }
        if (less && is(j, ",")) {
          doubt("a '<' and a ',' in an exported initializer", tk(j).start);
          return j;
        }
      }
      if (is(j, ",")) {
        ++j;
        continue;
      }
      return is(j, ";") ? j + 1 : j;
    }
  }

  // The token after a type annotation starting at j: at the `=`, `,` or end of the declarator.
  std::uint32_t type_end(std::uint32_t j) {
    const std::uint16_t depth = tk(j).depth;
    int angles = 0;
    while (tk(j).kind != Tk::Eof && tk(j).depth >= depth) {
      if (tk(j).depth == depth) {
        if (is(j, "<")) ++angles;
        if (is(j, ">")) --angles;
        if (angles <= 0 && (is(j, "=") || is(j, ",") || is(j, ";") || is(j, "}"))) return j;
        if (angles <= 0 && newline_before(j) && ends_expression(j - 1) && !continues(j)) return j;
      }
      j = skip(j);
    }
    return j;
  }

  // The bindings of the pattern at j, in source order; returns the token after it.
  std::uint32_t pattern(std::uint32_t j, std::vector<std::uint32_t>& bindings) {
    if (is_ident(j)) {
      bindings.push_back(j);
      return j + 1;
    }
    if (is(j, "{") || is(j, "[")) {
      const bool object = is(j, "{");
      const std::uint32_t close = tk(j).match;
      std::uint32_t k = j + 1;
      while (k < close && !out_.unsure) {
        if (is(k, ",")) {
          ++k;
          continue;
        }
        if (is(k, "...")) {
          k = pattern(k + 1, bindings);
        } else if (object) {
          // key, `key: pattern`, `[computed]: pattern`, each with an optional default.
          if (is(k, "[")) {
            k = skip(k);
            if (!is(k, ":")) return doubt_at(k);
            k = pattern(k + 1, bindings);
          } else if (is_ident(k) && !is(k + 1, ":")) {
            bindings.push_back(k);
            ++k;
          } else if ((is_ident(k) || tk(k).kind == Tk::String || tk(k).kind == Tk::Number) && is(k + 1, ":")) {
            k = pattern(k + 2, bindings);
          } else {
            return doubt_at(k);
          }
        } else {
          k = pattern(k, bindings);
        }
        if (is(k, "=")) k = element_end(k + 1, close);
        if (k < close && !is(k, ",")) return doubt_at(k);
      }
      return close + 1;
    }
    return doubt_at(j);
  }

  std::uint32_t doubt_at(std::uint32_t j) {
    doubt("a pattern the scan does not read", tk(j).start);
    return j + 1;
  }

  // From j inside a bracket group closed at `close`: the next `,` at the group's level, or close.
  std::uint32_t element_end(std::uint32_t j, std::uint32_t close) const {
    const std::uint16_t depth = tk(close).depth + 1;
    while (j < close && !(tk(j).depth == depth && is(j, ","))) j = skip(j);
    return j;
  }

  // --- top-level if statements ------------------------------------------------------------------

  // `if (...) statement [else statement]` at i; the CommonJS statements of its branches go into
  // `found`. Returns the token after it.
  std::uint32_t if_statement(std::uint32_t i, std::string_view alias,
                             std::vector<std::pair<std::uint32_t, std::uint32_t>>& found) {
    if (!is(i + 1, "(")) {
      doubt("an if statement the scan does not read", tk(i).start);
      return i + 1;
    }
    std::uint32_t j = branch(skip(i + 1), alias, found);
    if (is_word(j, "else")) j = branch(j + 1, alias, found);
    return j;
  }

  std::uint32_t branch(std::uint32_t j, std::string_view alias,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>>& found) {
    if (out_.unsure) return j;
    if (is_word(j, "if")) return if_statement(j, alias, found);
    if (is(j, "{")) {
      const std::uint32_t close = tk(j).match;
      std::uint32_t k = j + 1;
      while (k < close && !out_.unsure) {
        if (is(k, "{") || is_word(k, "if")) {
          k = branch(k, alias, found);
        } else if (is(k, ";")) {
          ++k;
        } else {
          const std::uint32_t e = std::min(statement_end(k), close);
          if (starter(k, alias)) found.push_back({k, e});
          k = std::max(e, k + 1);
        }
      }
      return close + 1;
    }
    if (is(j, ";")) return j + 1;
    const std::uint32_t e = statement_end(j);
    if (starter(j, alias)) found.push_back({j, e});
    return e;
  }

  // --- require -------------------------------------------------------------------------------------

  // Whether the string at i is the only argument of the call whose `(` is i - 1.
  bool single_string_argument(std::uint32_t open_paren) const {
    const std::uint32_t s = open_paren + 1;
    if (tk(s).kind != Tk::String) return false;
    const std::uint32_t close = tk(open_paren).match;
    return close == s + 1 || (close == s + 2 && is(s + 1, ","));
  }

  struct RequireUse {
    std::optional<std::string> member;
    std::uint32_t begin;  // first token of the value (the `require`)
    std::uint32_t end;    // token after the value
  };

  // `require("m")` at i with what follows: one member read from it (`.a`, `["a"]`), and the
  // members read from that.
  std::optional<RequireUse> require_use(std::uint32_t i) {
    RequireUse use{std::nullopt, i, tk(i + 1).match + 1};
    std::uint32_t j = use.end;
    if (is(j, "?.") || is_word(j, "as") || is_word(j, "satisfies") || (is(j, "!") && !is(j + 1, "="))) {
      doubt("a require call the scan does not read", tk(i).start);
      return std::nullopt;
    }
    if (is(j, ".") && is_ident(j + 1)) {
      use.member = std::string(text(j + 1));
      j += 2;
    } else if (is(j, "[") && tk(j + 1).kind == Tk::String && tk(j).match == j + 2) {
      use.member = string_literal_value(text(j + 1));
      j += 3;
    } else {
      return use;
    }
    for (;;) {
      if (is(j, ".") && (is_ident(j + 1) || tk(j + 1).kind == Tk::Private)) {
        j += 2;
      } else if (is(j, "[")) {
        j = skip(j);
      } else if (is(j, "?.")) {
        doubt("a require call the scan does not read", tk(j).start);
        return std::nullopt;
      } else {
        break;
      }
    }
    if (is_word(j, "as") || is_word(j, "satisfies") || (is(j, "!") && !is(j + 1, "="))) {
      doubt("a require call the scan does not read", tk(i).start);
      return std::nullopt;
    }
    use.end = j;
    return use;
  }

  void require_imports() {
    std::vector<std::string> namespaces;
    std::vector<std::uint32_t> binding_sites;
    std::size_t ordinal = 0;
    std::uint32_t next = 0;
    for (const std::uint32_t i : words_) {
      if (out_.unsure) break;
      if (i < next) continue;
      const std::string_view w = text(i);
      if (w == "import" && !after_dot(i) && (is_ident(i + 1) || is_word(i + 1, "type")) && !is(i + 1, "(")) {
        // `import x = require("m")`, `import type x = require("m")`.
        std::uint32_t id = i + 1;
        if (is_word(id, "type") && is_ident(id + 1) && is(id + 2, "=")) {
          doubt("`import type x =`", tk(i).start);
          return;
        }
        if (!is(id + 1, "=")) continue;
        if (!is_word(id + 2, "require")) continue;  // `import x = N.M`
        if (!is(id + 3, "(") || tk(id + 4).kind != Tk::String || tk(id + 3).match != id + 5) {
          doubt("an import-equals declaration the scan does not read", tk(i).start);
          return;
        }
        std::string local(text(id));
        namespaces.push_back(local);
        binding_sites.push_back(id);
        const std::string source = string_literal_value(text(id + 4));
        out_.imports.push_back({.imported = "*", .local = local, .source = source});
        if (i > 0 && is_word(i - 1, "export") && tk(i).depth == 0) {
          export_imports_.push_back({i - 1, {std::move(local), source}});
        }
        next = id + 5;
        continue;
      }
      if (w != "require" || !is(i + 1, "(") || after_dot(i)) continue;
      if (i > 0 && (is_word(i - 1, "new") || is_word(i - 1, "function"))) continue;
      if (!single_string_argument(i + 1)) continue;
      const std::size_t n = ordinal++;
      const std::string source = string_literal_value(text(i + 2));
      if (i > 0 && is(i - 1, "(") && (i < 2 || !ends_expression(i - 2) || is_word(i - 2, "if"))) {
        // `(require("m"))`: parenthesised; whether more than the call is inside is not looked at.
        doubt("a parenthesised require call", tk(i).start);
        return;
      }
      const std::optional<RequireUse> use = require_use(i);
      if (!use) return;
      bind_require(*use, n, source, namespaces, binding_sites);
    }
    if (out_.unsure || namespaces.empty()) return;
    std::ranges::sort(namespaces);
    namespaces.erase(std::unique(namespaces.begin(), namespaces.end()), namespaces.end());
    const std::vector<bool> whole = used_whole(namespaces, binding_sites);
    if (out_.unsure) return;
    const std::size_t records = out_.imports.size();
    for (std::size_t k = 0; k < namespaces.size(); ++k) {
      if (!whole[k]) continue;
      for (std::size_t r = 0; r < records; ++r) {
        if (out_.imports[r].imported != "*" || out_.imports[r].local != namespaces[k]) continue;
        ImportRecord record{.imported = "default", .local = out_.imports[r].local, .source = out_.imports[r].source};
        if (std::ranges::find(out_.imports, record) == out_.imports.end()) out_.imports.push_back(std::move(record));
      }
    }
  }

  bool declares(std::uint32_t i) const {
    return is_word(i, "const") || is_word(i, "let") || is_word(i, "var");
  }

  void bind_require(const RequireUse& use, std::size_t ordinal, const std::string& source,
                    std::vector<std::string>& namespaces, std::vector<std::uint32_t>& binding_sites) {
    const std::string synthetic = fmt::format("{}{}", kRequireLocalPrefix, ordinal);
    const auto unbound = [&] {
      if (use.member) {
        out_.imports.push_back({.imported = *use.member, .local = synthetic, .source = source});
        return;
      }
      out_.imports.push_back({.imported = "*", .local = synthetic, .source = source});
      out_.imports.push_back({.imported = "default", .local = synthetic, .source = source});
    };
    const std::uint32_t after = use.end;
    const bool value_ends = is(after, ";") || is(after, ",") || is(after, ")") || is(after, "]") || is(after, "}") ||
                            tk(after).kind == Tk::Eof || (newline_before(after) && !continues(after));
    if (!value_ends) return unbound();  // an operand: `require("m").a()`, `require("m") + 1`
    const bool statement_end_after =
        is(after, ";") || (is(after, "}") && (tk(after).flags & tf::kJsxBrace) == 0 && !is_template_close(after)) ||
        tk(after).kind == Tk::Eof || newline_before(after);
    if (use.begin == 0) {
      if (use.member || !statement_end_after) return unbound();
      return;  // a statement for its effects
    }
    const std::uint32_t before = use.begin - 1;
    const bool statement_start = is(before, ";") || (is(before, "{") && (tk(before).flags & tf::kJsxBrace) == 0) ||
                                 is(before, "}") || (is(before, ")") && (tk(before).flags & tf::kControl) != 0) ||
                                 is_word(before, "else") || is_word(before, "do") ||
                                 (newline_before(use.begin) && ends_expression(before));
    if (statement_start && statement_end_after) {
      if (use.member) return unbound();
      return;  // loaded for its effects only
    }
    if (is(before, ":")) {
      if (is(after, ";") || !value_ends || newline_before(after)) {
        doubt("a require after a colon", tk(use.begin).start);
        return;
      }
      return unbound();  // an object property value or a conditional's branch
    }
    if (is(before, "=") && before > 0) {
      const std::uint32_t left = before - 1;
      if (is_ident(left) && !after_dot(left) && in_class_body(left)) return unbound();  // a class field
      if (is_ident(left) && !after_dot(left)) {
        // `x = require()` or a declarator `const x = require()`: either binds x.
        const bool bound = left == 0 || declares(left - 1) || is(left - 1, "=") || is(left - 1, ";") ||
                           (is(left - 1, "{") && (tk(left - 1).flags & tf::kJsxBrace) == 0) || is(left - 1, "}") ||
                           (is(left - 1, ",") && declaration_list(left)) ||
                           (newline_before(left) && ends_expression(left - 1));
        if (!bound) {
          doubt("a require bound in a way the scan does not read", tk(use.begin).start);
          return;
        }
        std::string local(text(left));
        // A declarator binds the name; an assignment writes it, which the tree counts as a use of
        // the whole value.
        const bool declarator = left > 0 && (declares(left - 1) || is(left - 1, ","));
        if (declarator) binding_sites.push_back(left);
        if (!use.member) namespaces.push_back(local);
        out_.imports.push_back({.imported = use.member ? *use.member : "*", .local = std::move(local), .source = source});
        return;
      }
      if ((is(left, "}") || is(left, "]")) && tk(left).match != kNone) {
        const std::uint32_t open = tk(left).match;
        const bool declarator = open > 0 && (declares(open - 1) || (is(open - 1, ",") && declaration_list(open)));
        if (!declarator) {
          if (open > 0 && (is(open - 1, "(") || is(open - 1, ",") || is(open - 1, ":"))) {
            doubt("a require in a destructuring default", tk(use.begin).start);
            return;
          }
          return unbound();  // an assignment to a pattern or a member: `({ a } = require("m"))`
        }
        std::vector<std::uint32_t> sites;
        if (is(left, "}") && !use.member) {
          destructure(open, source, sites, unbound);
        } else if (!use.member) {
          return unbound();  // an array pattern over the module
        } else {
          std::vector<std::uint32_t> bindings;
          pattern(open, bindings);
          for (const std::uint32_t b : bindings) {
            out_.imports.push_back({.imported = *use.member, .local = std::string(text(b)), .source = source});
          }
          sites = std::move(bindings);
        }
        binding_sites.insert(binding_sites.end(), sites.begin(), sites.end());
        return;
      }
      if (tk(left).kind == Tk::Ident) return unbound();  // `a.b = require()`
      doubt("a require assigned to what the scan does not read", tk(use.begin).start);
      return;
    }
    if (tk(before).kind == Tk::Punct && text(before).size() >= 2 && text(before).back() == '=' &&
        text(before) != "==" && text(before) != "===" && text(before) != "!=" && text(before) != "!==" &&
        text(before) != "<=" && text(before) != ">=") {
      doubt("a require in a compound assignment", tk(use.begin).start);
      return;
    }
    if (is_word(before, "as") || is_word(before, "satisfies") || is(before, "<") || is(before, ">")) {
      doubt("a require the scan does not read", tk(use.begin).start);
      return;
    }
    return unbound();
  }

  // Whether the token at i stands directly in the body of a class.
  bool in_class_body(std::uint32_t i) const {
    const std::uint32_t open = enclosing(i);
    if (open == kNone || !is(open, "{")) return false;
    std::uint32_t j = open;
    for (int steps = 0; j > 0 && steps < 64; ++steps) {
      --j;
      if (tk(j).kind == Tk::Punct && tk(j).match != kNone && tk(j).match < j) {
        j = tk(j).match;
        continue;
      }
      if (tk(j).depth != tk(open).depth) return false;
      if (is_word(j, "class")) return true;
      if (is(j, ";") || is(j, "{") || is(j, "}") || is(j, "=>") || is(j, "=")) return false;
    }
    return false;
  }

  bool is_template_close(std::uint32_t i) const {
    return tk(i).match != kNone && tk(i).match < i && is(tk(i).match, "${");
  }

  // Whether the token at i follows `const`, `let` or `var` in the declarators of one statement
  // (`const a = 1, b = ...`).
  bool declaration_list(std::uint32_t i) const {
    const std::uint16_t depth = tk(i).depth;
    std::uint32_t j = i;
    while (j > 0) {
      --j;
      if (tk(j).depth < depth) return false;
      if (tk(j).kind == Tk::Punct && tk(j).match != kNone && tk(j).match < j) {
        j = tk(j).match;
        continue;
      }
      if (tk(j).depth != depth) continue;
      if (declares(j)) return true;
      if (is(j, ";") || is(j, "=>") || is_word(j, "return") || is_word(j, "export") || is_word(j, "import")) {
        return false;
      }
      if (newline_before(j + 1) && ends_expression(j) && !continues(j + 1)) return false;
    }
    return false;
  }

  // `{ a, b: c, ...rest } = require("m")` with the `{` at `open`.
  template <class Unbound>
  void destructure(std::uint32_t open, const std::string& source, std::vector<std::uint32_t>& sites,
                   const Unbound& unbound) {
    const std::uint32_t close = tk(open).match;
    bool known = true;
    std::uint32_t k = open + 1;
    while (k < close && !out_.unsure) {
      if (is(k, ",")) {
        ++k;
        continue;
      }
      std::vector<std::uint32_t> bindings;
      if (is(k, "...")) {
        k = pattern(k + 1, bindings);
        for (const std::uint32_t b : bindings) {
          out_.imports.push_back({.imported = "*", .local = std::string(text(b)), .source = source});
        }
      } else {
        std::optional<std::string> imported;
        if (is(k, "[")) {
          const std::uint32_t inner = k + 1;
          if ((tk(inner).kind == Tk::String || tk(inner).kind == Tk::Number) && tk(k).match == inner + 1) {
            imported = name_of(inner);
          } else {
            known = false;
          }
          k = skip(k);
          if (!is(k, ":")) {
            doubt_at(k);
            return;
          }
          k = pattern(k + 1, bindings);
        } else if (is_ident(k) && !is(k + 1, ":")) {
          imported = std::string(text(k));
          bindings.push_back(k);
          ++k;
        } else if ((is_ident(k) || tk(k).kind == Tk::String || tk(k).kind == Tk::Number) && is(k + 1, ":")) {
          imported = name_of(k);
          k = pattern(k + 2, bindings);
        } else {
          doubt_at(k);
          return;
        }
        if (imported) {
          for (const std::uint32_t b : bindings) {
            out_.imports.push_back({.imported = *imported, .local = std::string(text(b)), .source = source});
          }
        }
      }
      sites.insert(sites.end(), bindings.begin(), bindings.end());
      if (is(k, "=")) k = element_end(k + 1, close);
      if (k < close && !is(k, ",")) {
        doubt_at(k);
        return;
      }
    }
    if (!known) unbound();
  }

  // The opener of the bracket group around the token at i, or kNone at the top level.
  std::uint32_t enclosing(std::uint32_t i) const {
    const std::uint16_t depth = tk(i).depth;
    if (depth == 0) return kNone;
    if (!parents_.empty()) return parents_[std::min<std::size_t>(i, parents_.size() - 1)];
    std::uint32_t j = i;
    while (j > 0) {
      --j;
      if (tk(j).depth < depth) return j;
      if (tk(j).kind == Tk::Punct && tk(j).match != kNone && tk(j).match < j) j = tk(j).match;
    }
    return kNone;
  }

  enum class Use { None, Whole, Unknown };

  // How the occurrence at i of a name bound to a whole module uses it.
  Use use_of(std::uint32_t i) const {
    if (after_dot(i)) return Use::None;  // a property name
    if (is(i + 1, ".") && (is_ident(i + 2) || tk(i + 2).kind == Tk::Private)) return Use::None;  // `m.a`
    if (is(i + 1, "[") && tk(i + 2).kind == Tk::String && tk(i + 1).match == i + 3) return Use::None;  // `m["a"]`
    if (is(i + 1, "=") && (starts_statement(i) || (i > 0 && is(i - 1, "=")))) return Use::Whole;  // written
    if (is(i + 1, "=>")) return Use::None;  // the parameter of an arrow function
    if (is(i + 1, "=") || is(i + 1, "?.")) return Use::Unknown;
    if (i == 0) return is(i + 1, "(") ? Use::Whole : Use::Unknown;
    const std::uint32_t b = i - 1;
    if (declares(b) || is_word(b, "function") || is_word(b, "class") || is_word(b, "import") ||
        is_word(b, "interface") || is_word(b, "type") || is_word(b, "enum") || is_word(b, "namespace")) {
      return Use::None;  // a declaration of the name elsewhere
    }
    if (is_word(b, "as")) return Use::Unknown;
    // An operand for certain.
    static constexpr std::string_view kValueBefore[] = {
        "=", "!", "&&", "||", "??", "?", "+", "-", "*", "==", "===", "!=", "!==", "${", "=>", "&", "|", ">=", "<=",
    };
    const bool operand_before =
        (tk(b).kind == Tk::Punct && std::ranges::find(kValueBefore, text(b)) != std::end(kValueBefore)) ||
        is_word(b, "return") || is_word(b, "new") || is_word(b, "await") || is_word(b, "throw") ||
        is_word(b, "typeof") || is_word(b, "instanceof") || is_word(b, "in") || is_word(b, "default") ||
        is_word(b, "case") || is_word(b, "void") || is_word(b, "delete") || is_word(b, "yield") ||
        is_word(b, "extends") ||
        (tk(b).kind == Tk::Punct && text(b) == "{" && (tk(b).flags & tf::kJsxBrace) != 0);
    if (operand_before && !is(i + 1, ":")) return Use::Whole;
    if (is(b, ":") || is(b, "<") || is(b, ">")) return typed_ ? Use::Unknown : (is(b, ":") ? Use::Whole : Use::Unknown);
    if (is(b, "(") || is(b, ",") || is(b, "[") || is(b, "{") || is(b, "...")) {
      if (is(b, "{") || is(b, ",")) {
        if (is(i + 1, ":")) return Use::None;  // a property key
      }
      const std::uint32_t open = enclosing(i);
      if (open == kNone) return Use::Unknown;
      if (is(i + 1, "=")) return Use::Unknown;  // a default in a pattern, or an assignment
      if (is(open, "{") && open > 0 && is_word(open - 1, "export")) return Use::Whole;  // `export { m }`
      if (is(open, "{") && open > 0 && (is_word(open - 1, "import") || is_word(open - 1, "type"))) return Use::None;
      return group_use(open);
    }
    if (is(i + 1, "(") && tk(i + 1).match != kNone) {
      // A call, unless it is a method definition `m() {}`.
      const std::uint32_t close = tk(i + 1).match;
      if (is(close + 1, "{") || (typed_ && is(close + 1, ":"))) return Use::None;  // a method's name
      return Use::Whole;
    }
    if (starts_statement(i) && (is(i + 1, ";") || statement_break(i + 1))) return Use::Whole;
    return Use::Unknown;
  }

  // Whether the bracket group at `open` holds parameters (`(a) =>`, `function f(a) {`, `m(a) {}`).
  bool parameters(std::uint32_t open) const {
    if (!is(open, "(")) return false;
    const std::uint32_t close = tk(open).match;
    if ((tk(close).flags & tf::kControl) != 0) return false;
    return is(close + 1, "=>") || is(close + 1, "{") || (typed_ && is(close + 1, ":"));
  }

  // How a name directly inside the group at `open` (an element, argument or shorthand property)
  // is used: bound when the group is a pattern, a value otherwise.
  Use group_use(std::uint32_t open) const {
    for (int steps = 0; steps < 32; ++steps) {
      if (is(open, "${") || (tk(open).flags & tf::kJsxBrace) != 0) return Use::Whole;
      if (is(open, "(")) return parameters(open) ? Use::None : Use::Whole;
      const std::uint32_t close = tk(open).match;
      if (close == kNone) return Use::Unknown;
      if (is(close + 1, "=")) {
        if (open > 0 && (declares(open - 1) || (is(open - 1, ",") && declaration_list(open)))) return Use::None;
        return Use::Unknown;  // an assignment to a pattern, or a default of one
      }
      if (is(close + 1, ")") || is(close + 1, ",") || is(close + 1, "]") || is(close + 1, "}") ||
          (is(close + 1, ":") && typed_)) {
        const std::uint32_t outer = enclosing(open);
        if (outer == kNone) return Use::Unknown;
        if (is(outer, "(")) return parameters(outer) ? Use::None : Use::Whole;
        if (is(close + 1, ":")) return Use::Unknown;
        open = outer;
        continue;
      }
      if (is(open, "{") && (is(close + 1, ";") || statement_break(close + 1))) return Use::Whole;
      return is(open, "[") || is(open, "{") ? Use::Whole : Use::Unknown;
    }
    return Use::Unknown;
  }

  // For each name: whether some reference to it uses the value itself rather than a member of it.
  std::vector<bool> used_whole(const std::vector<std::string>& names, std::vector<std::uint32_t>& sites) {
    std::vector<bool> whole(names.size(), false);
    for (const std::string_view jsx : jsx_names_) {
      const auto found = std::ranges::lower_bound(names, jsx);
      if (found != names.end() && *found == jsx) {
        doubt("a required namespace used in JSX", 0);
        return whole;
      }
    }
    std::ranges::sort(sites);
    // The bracket around each token, for the questions asked of every occurrence.
    parents_.assign(tokens_.size(), kNone);
    std::vector<std::uint32_t> open;
    for (std::uint32_t i = 0; i < tokens_.size(); ++i) {
      const Token& t = tokens_[i];
      const bool closer = t.kind == Tk::Punct && t.match != kNone && t.match < i;
      if (closer && !open.empty()) open.pop_back();
      parents_[i] = open.empty() ? kNone : open.back();
      if (t.kind == Tk::Punct && t.match != kNone && t.match > i) open.push_back(i);
    }
    // A cheap first test: the lengths and first letters of the names.
    std::uint64_t lengths = 0;
    std::array<bool, 256> firsts{};
    for (const std::string& name : names) {
      lengths |= std::uint64_t{1} << std::min<std::size_t>(name.size(), 63);
      firsts[static_cast<unsigned char>(name[0])] = true;
    }
    const std::uint32_t end = static_cast<std::uint32_t>(tokens_.size() - 1);
    for (std::uint32_t i = 0; i < end; ++i) {
      const Token& t = tokens_[i];
      if (t.kind != Tk::Ident || ((lengths >> std::min<std::uint32_t>(t.end - t.start, 63)) & 1) == 0 ||
          !firsts[static_cast<unsigned char>(s_[t.start])]) {
        continue;
      }
      const auto found = std::ranges::lower_bound(names, text(i));
      if (found == names.end() || *found != text(i)) continue;
      const auto k = static_cast<std::size_t>(found - names.begin());
      if (whole[k] || std::ranges::binary_search(sites, i)) continue;
      switch (use_of(i)) {
        case Use::None: break;
        case Use::Whole: whole[k] = true; break;
        case Use::Unknown:
          doubt("a use of a required namespace the scan does not read", tk(i).start);
          return whole;
      }
    }
    return whole;
  }

  // --- CommonJS exports ---------------------------------------------------------------------------

  enum class TargetKind { None, Whole, Named };
  struct Target {
    TargetKind kind = TargetKind::None;
    std::string name;
  };

  // The member access that starts at j, when it is one of the CommonJS targets; `next` is set to the
  // token after it.
  Target target_at(std::uint32_t j, std::string_view alias, std::uint32_t& next) {
    const auto member = [&](std::uint32_t k, std::uint32_t& after) -> std::optional<std::string> {
      if (is(k, ".") && (is_ident(k + 1))) {
        after = k + 2;
        return std::string(text(k + 1));
      }
      if (is(k, "[") && tk(k + 1).kind == Tk::String && tk(k).match == k + 2) {
        after = k + 3;
        return string_literal_value(text(k + 1));
      }
      return std::nullopt;
    };
    if (!is_ident(j)) return {};
    std::uint32_t after = 0;
    const std::optional<std::string> first = member(j + 1, after);
    if (!first) return {};
    const std::string_view object = text(j);
    if (object == "module" && *first == "exports") {
      std::uint32_t after2 = 0;
      if (const std::optional<std::string> second = member(after, after2)) {
        next = after2;
        return {TargetKind::Named, *second};
      }
      next = after;
      return {TargetKind::Whole, {}};
    }
    if (object == "exports" || (!alias.empty() && object == alias)) {
      next = after;
      return {TargetKind::Named, *first};
    }
    return {};
  }

  struct Assignment {
    std::vector<Target> targets;
    std::uint32_t value = kNone;  // first token of the value
    std::uint32_t end = 0;        // token after the statement's expression
  };

  Assignment assignment(std::uint32_t begin, std::uint32_t end, std::string_view alias) {
    Assignment result;
    std::uint32_t j = begin;
    while (j < end) {
      if (is_word(j, "exports") && is(j + 1, "=")) {
        j += 2;
        continue;
      }
      std::uint32_t next = 0;
      const Target target = target_at(j, alias, next);
      if (target.kind == TargetKind::None || !is(next, "=")) break;
      result.targets.push_back(target);
      j = next + 1;
    }
    if (!result.targets.empty()) result.value = j;
    result.end = end;
    while (result.end > begin && (is(result.end - 1, ";"))) --result.end;
    return result;
  }

  // The value from `value` to `end` (exclusive), when it is one token or one of the require forms.
  struct Passed {
    std::string source;
    std::optional<std::string> member;
  };

  std::optional<Passed> passed_module(std::uint32_t value, std::uint32_t end) {
    if (!is_word(value, "require") || !is(value + 1, "(") || !single_string_argument(value + 1)) return std::nullopt;
    const std::uint32_t after = tk(value + 1).match + 1;
    Passed passed{string_literal_value(text(value + 2)), std::nullopt};
    if (after == end) return passed;
    if (is(after, ".") && is_ident(after + 1) && after + 2 == end) {
      passed.member = std::string(text(after + 1));
      return passed;
    }
    if (is(after, "[") && tk(after + 1).kind == Tk::String && tk(after).match == after + 2 && after + 3 == end) {
      passed.member = string_literal_value(text(after + 1));
      return passed;
    }
    return std::nullopt;
  }

  void push_unique(ExportRecord record) {
    if (std::ranges::find(out_.exports, record) == out_.exports.end()) out_.exports.push_back(std::move(record));
  }

  // Values the scan reads only in part: wrapped in parentheses or type assertions.
  bool wrapped(std::uint32_t value, std::uint32_t end) {
    if (is(value, "(") && is(tk(value).match + 1, "=>")) return false;  // an arrow function
    if (is(value, "(") || is(value, "<")) return true;
    for (std::uint32_t j = value; j < end; j = skip(j)) {
      if (tk(j).depth == tk(value).depth &&
          (is_word(j, "as") || is_word(j, "satisfies") || (is(j, "!") && j + 1 == end))) {
        return j != value;
      }
    }
    return false;
  }

  // What an exported value [value, end) names: a binding when it is one identifier other than
  // `this`, `true`, `false` and `null`; a keyword-like one (`undefined`, `arguments`, `super`)
  // makes the scan unsure.
  enum class ValueName { None, Name, Doubted };
  ValueName value_name(std::uint32_t value, std::uint32_t end) {
    if (end != value + 1 || !is_ident(value) || is_word(value, "this") || is_word(value, "true") ||
        is_word(value, "false") || is_word(value, "null")) {
      return ValueName::None;
    }
    if (is_word(value, "undefined") || is_word(value, "arguments") || is_word(value, "super")) {
      doubt("a keyword-like CommonJS export value", tk(value).start);
      return ValueName::Doubted;
    }
    return ValueName::Name;
  }

  void add_named(const std::string& name, std::uint32_t value, std::uint32_t end) {
    if (wrapped(value, end)) {
      doubt("a wrapped CommonJS export value", tk(value).start);
      return;
    }
    if (const std::optional<Passed> passed = passed_module(value, end)) {
      push_unique({.exported = name, .local = passed->member ? *passed->member : "*", .source = passed->source});
      return;
    }
    if (const ValueName bound = value_name(value, end); bound != ValueName::None) {
      if (bound == ValueName::Name) push_unique({.exported = name, .local = std::string(text(value))});
      return;
    }
    push_unique({.exported = name});
  }

  void add_whole(std::uint32_t value, std::uint32_t end) {
    if (wrapped(value, end)) {
      doubt("a wrapped CommonJS export value", tk(value).start);
      return;
    }
    if (const ValueName bound = value_name(value, end); bound != ValueName::None) {
      if (bound == ValueName::Name) push_unique({.exported = "default", .local = std::string(text(value))});
      return;
    }
    push_unique({.exported = "default"});
    if (const std::optional<Passed> passed = passed_module(value, end)) {
      if (passed->member) {
        push_unique({.exported = "default", .local = *passed->member, .source = passed->source});
      } else {
        push_unique({.exported = "*", .source = passed->source});
        push_unique({.exported = "default", .local = "default", .source = passed->source});
      }
      return;
    }
    if (is(value, "{") && tk(value).match + 1 == end) add_object_members(value);
  }

  void add_object_members(std::uint32_t open) {
    const std::uint32_t close = tk(open).match;
    std::uint32_t k = open + 1;
    while (k < close && !out_.unsure) {
      if (is(k, ",")) {
        ++k;
        continue;
      }
      const std::uint32_t e = element_end(k, close);
      if (is(k, "...")) {
        if (const std::optional<Passed> passed = passed_module(k + 1, e); passed && !passed->member) {
          push_unique({.exported = "*", .source = passed->source});
        }
        k = e;
        continue;
      }
      std::optional<std::string> key;
      std::uint32_t value = kNone;
      if (is(k, "[")) {
        const std::uint32_t inner = k + 1;
        if ((tk(inner).kind == Tk::String || tk(inner).kind == Tk::Number) && tk(k).match == inner + 1 &&
            is(inner + 2, ":")) {
          key = name_of(inner);
          value = inner + 3;
        }
      } else if ((is_ident(k) || tk(k).kind == Tk::String || tk(k).kind == Tk::Number) && is(k + 1, ":")) {
        key = name_of(k);
        value = k + 2;
      } else if (is_ident(k) && k + 1 == e) {
        key = std::string(text(k));  // shorthand
        value = k;
      } else if (is_ident(k) || is(k, "*") || is(k, "[") || tk(k).kind == Tk::String || tk(k).kind == Tk::Number) {
        // A method (`a() {}`, `async a() {}`, `get a() {}`, `*a() {}`): a property of that name.
        std::uint32_t m = k;
        while ((is_word(m, "async") || is_word(m, "get") || is_word(m, "set")) && !is(m + 1, "(")) ++m;
        if (is(m, "*")) ++m;
        std::uint32_t paren = m + 1;
        if (is(m, "[")) {
          const std::uint32_t inner = m + 1;
          if ((tk(inner).kind == Tk::String || tk(inner).kind == Tk::Number) && tk(m).match == inner + 1) {
            key = name_of(inner);
          }
          paren = tk(m).match + 1;
        } else if (is_ident(m) || tk(m).kind == Tk::String || tk(m).kind == Tk::Number) {
          key = name_of(m);
        } else {
          doubt("an object member the scan does not read", tk(k).start);
          return;
        }
        if (is(paren, "<")) {
          doubt("an object member the scan does not read", tk(k).start);
          return;
        }
        if (!is(paren, "(") || tk(paren).match + 1 >= e || !is(tk(paren).match + 1, "{") ||
            tk(tk(paren).match + 1).match + 1 != e) {
          if (!(is(tk(paren).match + 1, ":"))) {
            doubt("an object member the scan does not read", tk(k).start);
            return;
          }
        }
        if (key) push_unique({.exported = *key});
        key.reset();
      } else {
        doubt("an object member the scan does not read", tk(k).start);
        return;
      }
      if (key) add_named(*key, value, e);
      k = e;
    }
  }

  // The top-level declarator `alias = { ... }` of the declaration [begin, end), or kNone.
  std::uint32_t alias_object(std::uint32_t begin, std::uint32_t end, std::string_view alias) {
    if (alias.empty()) return kNone;
    if (!(is_word(begin, "const") || is_word(begin, "let") || is_word(begin, "var"))) return kNone;
    const std::uint16_t depth = tk(begin).depth;
    for (std::uint32_t j = begin + 1; j < end; j = skip(j)) {
      if (tk(j).depth != depth) continue;
      if (!(j == begin + 1 || is(j - 1, ","))) continue;
      if (!is_word(j, alias)) continue;
      std::uint32_t v = j + 1;
      if (is(v, ":")) v = type_end(v + 1);
      if (!is(v, "=")) continue;
      ++v;
      std::uint32_t e = v;
      while (e < end && !(tk(e).depth == depth && (is(e, ",") || is(e, ";")))) e = skip(e);
      if (wrapped(v, e)) {
        doubt("a wrapped CommonJS export value", tk(v).start);
        return kNone;
      }
      if (is(v, "{") && tk(v).match + 1 == e) return v;
    }
    return kNone;
  }

  // The name module.exports is assigned from (`module.exports = api`, `export = api`), or empty.
  std::string module_exports_alias(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& statements) {
    for (const auto& [begin, end] : statements) {
      std::uint32_t value = kNone;
      if (is_word(begin, "export")) {
        if (is(begin + 1, "=")) value = begin + 2;
      } else if (!is_word(begin, "const") && !is_word(begin, "let") && !is_word(begin, "var")) {
        const Assignment a = assignment(begin, end, {});
        if (a.value != kNone &&
            std::ranges::any_of(a.targets, [](const Target& t) { return t.kind == TargetKind::Whole; })) {
          value = a.value;
        }
      }
      if (value == kNone) continue;
      if (statement_value_end(value, end) == value + 1 && is_ident(value)) {
        const std::string_view name = text(value);
        if (name == "this" || name == "undefined" || name == "null" || name == "true" || name == "false" ||
            name == "arguments" || name == "super") {
          doubt("a keyword-like module.exports value", tk(value).start);
          return {};
        }
        return std::string(name);
      }
    }
    return {};
  }

  void commonjs_exports(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& statements,
                        const std::string& alias) {
    for (const auto& [begin, end] : statements) {
      if (out_.unsure) return;
      if (is_word(begin, "export")) {
        if (is_word(begin + 1, "import")) {
          for (const auto& [at, record] : export_imports_) {
            if (at == begin) push_unique({.exported = record.first, .local = "*", .source = record.second});
          }
          continue;
        }
        add_whole(begin + 2, statement_value_end(begin + 2, end));  // `export = value`
        continue;
      }
      if (const std::uint32_t object = alias_object(begin, end, alias); object != kNone) add_object_members(object);
      if (is_word(begin, "const") || is_word(begin, "let") || is_word(begin, "var")) continue;
      const Assignment a = assignment(begin, end, alias);
      if (a.value == kNone) continue;
      const std::uint32_t e = statement_value_end(a.value, end);
      if (sequence(a.value, e)) return;
      for (const Target& target : a.targets) {
        if (target.kind == TargetKind::Whole) {
          add_whole(a.value, e);
        } else {
          add_named(target.name, a.value, e);
          push_unique({.exported = "default"});
        }
      }
    }
    const bool named_default = std::ranges::any_of(
        out_.exports, [](const ExportRecord& r) { return r.exported == "default" && r.local && !r.source; });
    if (named_default) {
      std::erase_if(out_.exports, [](const ExportRecord& r) { return r.exported == "default" && !r.local && !r.source; });
    }
  }

  // Whether the value [value, end) is a comma expression (then the statement assigns nothing).
  bool sequence(std::uint32_t value, std::uint32_t end) {
    for (std::uint32_t j = value; j < end; j = skip(j)) {
      if (tk(j).depth == tk(value).depth && is(j, ",")) {
        doubt("a comma expression in a CommonJS export", tk(j).start);
        return true;
      }
    }
    return false;
  }

  // The token after the value that starts at `value` in the statement ending before `end`.
  std::uint32_t statement_value_end(std::uint32_t value, std::uint32_t end) const {
    while (end > value && is(end - 1, ";")) --end;
    return end;
  }

  // --- dynamic imports ---------------------------------------------------------------------------

  void dynamic_imports() {
    std::size_t count = 0;
    for (const std::uint32_t i : words_) {
      if (!is_word(i, "import") || !is(i + 1, "(") || after_dot(i)) continue;
      const std::uint32_t close = tk(i + 1).match;
      const std::uint32_t after = close + 1;
      if (typed_ && i > 0) {
        // `import("m")` of a type: `typeof import("m")`, `x: import("m").T`, `type T = import("m")`.
        if (is_word(i - 1, "typeof")) {
          doubt("`typeof import()`", tk(i).start);
          return;
        }
        const bool member_after = is(after, ".") && is_ident(after + 1) && !is(after + 2, "(");
        const std::uint32_t b = i - 1;
        if (is(b, ":") || is(b, "<") || is(b, "|") || is(b, "&") || is_word(b, "extends") || is_word(b, "keyof") ||
            is_word(b, "infer") || is_word(b, "as") || is_word(b, "satisfies") || is_word(b, "is")) {
          doubt("an import() in what may be a type", tk(i).start);
          return;
        }
        if (is(b, "=") && b >= 2 && (is_word(b - 2, "type") || is(b - 1, ">"))) {
          doubt("an import() in what may be a type", tk(i).start);
          return;
        }
        if (member_after && !(is_word(b, "await") || is(b, "(") || is_word(b, "return"))) {
          doubt("an import() in what may be a type", tk(i).start);
          return;
        }
      }
      if (tk(i + 2).kind != Tk::String || !(close == i + 3 || is(i + 3, ","))) continue;
      out_.imports.push_back({.imported = "*",
                              .local = fmt::format("__dynamic_import_{}", count),
                              .source = string_literal_value(text(i + 2)),
                              .is_dynamic = true});
      ++count;
    }
  }

  std::string_view s_;
  std::size_t n_;
  std::size_t p_ = 0;
  bool newline_ = false;
  bool jsx_;
  bool typed_;
  int jsx_depth_ = 0;
  ModuleSurface& out_;
  // Buffers kept by the thread from file to file.
  struct Buffers {
    TokenArray tokens;
    std::vector<Open> stack;
    std::vector<std::uint32_t> words;
    std::vector<std::uint64_t> table;
  };
  static Buffers& buffers() {
    static thread_local Buffers b;
    return b;
  }

 public:
  // The buffers are kept by the thread for the next file, unless a large file made them large
  // (some 20 bytes per byte of text): then they are let go.
  ~SurfaceScanner() {
    constexpr std::size_t kKeptTokens = std::size_t{1} << 18;
    if (tokens_.capacity() > kKeptTokens) tokens_.release();
    if (table_.capacity() > kKeptTokens) std::vector<std::uint64_t>().swap(table_);
    if (words_.capacity() > kKeptTokens) std::vector<std::uint32_t>().swap(words_);
    if (stack_.capacity() > kKeptTokens) std::vector<Open>().swap(stack_);
  }

 private:
  Buffers& buffers_ = buffers();
  TokenArray& tokens_ = buffers_.tokens;
  std::vector<Open>& stack_ = buffers_.stack;
  // The identifiers that the walks start from (import, export, require, module, exports, if,
  // const, let, var), in token order.
  std::vector<std::uint32_t>& words_ = buffers_.words;
  std::vector<std::uint64_t>& table_ = buffers_.table;  // open addressing, 0 for an empty slot
  std::uint64_t table_mask_ = 0;
  std::vector<std::uint64_t> hashes_;
  std::vector<std::string_view> jsx_names_;
  std::vector<std::uint32_t> parents_;  // built for used_whole only
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pending_export_assignments_;
  std::vector<std::pair<std::uint32_t, std::pair<std::string, std::string>>> export_imports_;
};

std::vector<std::uint32_t> statement_starts(std::string_view text, syntax::Language language, std::uint32_t spacing) {
  ModuleSurface unused;
  SurfaceScanner scanner(text, language, unused);
  return scanner.statement_starts(spacing);
}

ModuleSurface scan_module_surface(std::string_view text, syntax::Language language) {
  ModuleSurface surface;
  SurfaceScanner scanner(text, language, surface);
  scanner.run();
  if (surface.unsure) {
    surface.imports.clear();
    surface.exports.clear();
  }
  return surface;
}

}  // namespace talvek::semantic

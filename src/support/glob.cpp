// Glob patterns: parsed into tokens, then compiled either into a shortcut for a common shape
// (a literal, `*.ext`, `dir/**`, `**/name`, ...) or into a bit-parallel NFA over pattern
// positions, which matches in time linear in the path whatever the pattern.
#include "support/glob.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "support/text.hpp"

namespace talvek {

namespace {

// A character of a pattern or a path: a Unicode scalar value, or kOpaque + b for a byte b that
// does not start a valid UTF-8 sequence. Opaque characters lie above every scalar value, so no
// literal or class range of valid text contains them.
constexpr char32_t kOpaque = 0x110000;

struct Decoded {
  char32_t ch;
  std::uint32_t size;
};

// Decodes the character at `p` (p < end) strictly: no overlong forms, surrogates or values
// above U+10FFFF; anything else is one opaque byte.
inline Decoded decode_char(const unsigned char* p, const unsigned char* end) {
  const unsigned b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  const auto avail = static_cast<std::size_t>(end - p);
  const auto cont = [&](std::size_t k) { return k < avail && (p[k] & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (cont(1)) return {((b0 & 0x1Fu) << 6) | (p[1] & 0x3Fu), 2};
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (cont(1) && cont(2)) {
      const char32_t ch = ((b0 & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (ch >= 0x800 && (ch < 0xD800 || ch > 0xDFFF)) return {ch, 3};
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (cont(1) && cont(2) && cont(3)) {
      const char32_t ch =
          ((b0 & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
      if (ch >= 0x10000 && ch <= 0x10FFFF) return {ch, 4};
    }
  }
  return {kOpaque + b0, 1};
}

void append_char(std::string& out, char32_t ch) {
  if (ch >= kOpaque) {
    out.push_back(static_cast<char>(ch - kOpaque));
  } else {
    append_utf8(out, static_cast<std::uint32_t>(ch));
  }
}

std::string char_text(char32_t ch) {
  std::string out;
  append_char(out, ch);
  return out;
}

// `[:name:]` inside a class, ASCII only (as in the C locale).
struct PosixClass {
  std::string_view name;
  bool (*contains)(char32_t);
};

constexpr bool is_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char32_t c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char32_t c) { return is_upper(c) || is_lower(c); }
constexpr bool is_graph(char32_t c) { return c > 0x20 && c < 0x7F; }

constexpr std::array<PosixClass, 12> kPosixClasses{{
    {"alnum", [](char32_t c) { return is_alpha(c) || is_digit(c); }},
    {"alpha", [](char32_t c) { return is_alpha(c); }},
    {"blank", [](char32_t c) { return c == ' ' || c == '\t'; }},
    {"cntrl", [](char32_t c) { return c < 0x20 || c == 0x7F; }},
    {"digit", [](char32_t c) { return is_digit(c); }},
    {"graph", [](char32_t c) { return is_graph(c); }},
    {"lower", [](char32_t c) { return is_lower(c); }},
    {"print", [](char32_t c) { return is_graph(c) || c == ' '; }},
    {"punct", [](char32_t c) { return is_graph(c) && !is_alpha(c) && !is_digit(c); }},
    {"space", [](char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }},
    {"upper", [](char32_t c) { return is_upper(c); }},
    {"xdigit", [](char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }},
}};

struct CharClass {
  bool negated = false;
  std::uint16_t posix = 0;  // bit i: kPosixClasses[i]
  std::vector<std::pair<char32_t, char32_t>> ranges;

  bool accepts(char32_t ch, bool literal_separator) const {
    if (literal_separator && ch == '/') return false;
    bool in = std::any_of(ranges.begin(), ranges.end(), [&](const auto& r) { return r.first <= ch && ch <= r.second; });
    for (std::size_t i = 0; i < kPosixClasses.size() && !in; ++i) {
      if ((posix >> i) & 1u) in = kPosixClasses[i].contains(ch);
    }
    return in != negated;
  }
  // Whether the answer for characters outside ASCII depends on the character.
  bool depends_on_non_ascii() const {
    return std::any_of(ranges.begin(), ranges.end(), [](const auto& r) { return r.second >= 0x80; });
  }
};

enum class TokenKind : std::uint8_t {
  Literal,
  Any,              // ?
  Star,             // *
  RecursivePrefix,  // a leading `**/`: zero or more leading components, (.*/)?
  RecursiveSuffix,  // a trailing `/**`: /.*
  RecursiveInner,   // an inner `/**/`: /(.*/)?
  Class,
  Alternates,
};

struct Token {
  TokenKind kind;
  char32_t ch = 0;                           // Literal
  CharClass cls;                             // Class
  std::vector<std::vector<Token>> branches;  // Alternates
};

using Tokens = std::vector<Token>;

class Parser {
 public:
  Parser(std::string_view pattern, GlobOptions options) : pattern_(pattern), options_(options) {
    const auto* p = reinterpret_cast<const unsigned char*>(pattern.data());
    const auto* end = p + pattern.size();
    while (p < end) {
      const Decoded d = decode_char(p, end);
      chars_.push_back(d.ch);
      p += d.size;
    }
  }

  TextResult<Tokens> parse() {
    groups_.emplace_back().emplace_back();
    while (pos_ < chars_.size()) {
      const char32_t c = chars_[pos_++];
      switch (c) {
        case '?':
          push({.kind = TokenKind::Any});
          break;
        case '*':
          parse_star();
          break;
        case '[':
          TALVEK_TRY_VOID(parse_class());
          break;
        case '\\':
          if (pos_ == chars_.size()) return error("dangling '\\'");
          push_literal(chars_[pos_++]);
          break;
        case '{':
          if (options_.alternates) {
            groups_.emplace_back().emplace_back();
          } else {
            push_literal(c);
          }
          break;
        case ',':
          if (in_group()) {
            groups_.back().emplace_back();
          } else {
            push_literal(c);
          }
          break;
        case '}':
          if (in_group()) {
            std::vector<Tokens> branches = std::move(groups_.back());
            groups_.pop_back();
            push({.kind = TokenKind::Alternates, .branches = std::move(branches)});
          } else {
            push_literal(c);
          }
          break;
        default:
          push_literal(c);
      }
    }
    if (in_group()) return error("unclosed alternate group; missing '}'");
    return std::move(groups_.front().front());
  }

 private:
  std::unexpected<std::string> error(std::string_view reason) const {
    return std::unexpected(fmt::format("error parsing glob '{}': {}", pattern_, reason));
  }

  bool in_group() const { return groups_.size() > 1; }
  Tokens& current() { return groups_.back().back(); }
  void push(Token token) { current().push_back(std::move(token)); }
  void push_literal(char32_t c) { push({.kind = TokenKind::Literal, .ch = c}); }
  // The next character, or kEnd.
  char32_t peek() const { return pos_ < chars_.size() ? chars_[pos_] : kEnd; }
  static constexpr char32_t kEnd = 0xFFFFFFFF;

  // Called after the first `*`. A `**` is recursive only as a whole component: at the start
  // (or the start of an alternative) before '/' or the end, or after '/' before '/', the end,
  // or the end of an alternative. Anywhere else it is a plain `*`.
  void parse_star() {
    const char32_t prev = pos_ >= 2 ? chars_[pos_ - 2] : kEnd;
    if (peek() != U'*') {
      push({.kind = TokenKind::Star});
      return;
    }
    ++pos_;
    if (current().empty()) {
      if (peek() != kEnd && peek() != U'/') {
        push({.kind = TokenKind::Star});
        return;
      }
      push({.kind = TokenKind::RecursivePrefix});
      if (peek() != kEnd) ++pos_;  // the '/'
      return;
    }
    if (prev != U'/') {
      push({.kind = TokenKind::Star});
      return;
    }
    bool is_suffix = false;
    const char32_t next = peek();
    if (next == kEnd || ((next == U',' || next == U'}') && in_group())) {
      is_suffix = true;
    } else if (next == U'/') {
      ++pos_;
    } else {
      push({.kind = TokenKind::Star});
      return;
    }
    // The '/' before `**` belongs to the recursive token (unless an earlier one already took it).
    Token last = std::move(current().back());
    current().pop_back();
    if (last.kind == TokenKind::RecursivePrefix || last.kind == TokenKind::RecursiveSuffix) {
      push(std::move(last));
    } else {
      push({.kind = is_suffix ? TokenKind::RecursiveSuffix : TokenKind::RecursiveInner});
    }
  }

  // Called after '['. Characters inside are taken as they are (no escapes); a ']' right after
  // the opening (or the negation) and a '-' first or last are literal; `[:name:]` is a POSIX class.
  TextResult<void> parse_class() {
    CharClass cls;
    if (peek() == U'!' || peek() == U'^') {
      cls.negated = true;
      ++pos_;
    }
    bool first = true;
    bool in_range = false;
    while (true) {
      if (pos_ == chars_.size()) return error("unclosed character class; missing ']'");
      char32_t c = chars_[pos_++];
      bool escaped = false;
      if (c == U'\\' && options_.class_escapes && pos_ < chars_.size()) {
        c = chars_[pos_++];
        escaped = true;
      }
      if (c == U']' && !first && !escaped) break;
      if (c == U'[' && peek() == U':' && !escaped) {
        if (const auto posix = parse_posix_name()) {
          if (in_range) cls.ranges.emplace_back(U'-', U'-');
          cls.posix |= static_cast<std::uint16_t>(1u << *posix);
          in_range = false;
          first = false;
          continue;
        }
      }
      if (c == U'-' && !first && !escaped) {
        if (in_range) {
          TALVEK_TRY_VOID(close_range(cls, c));
          in_range = false;
        } else if (cls.posix != 0 && cls.ranges.empty()) {
          cls.ranges.emplace_back(c, c);  // a range cannot start at a POSIX class
        } else {
          in_range = true;
        }
      } else if (in_range) {
        TALVEK_TRY_VOID(close_range(cls, c));
        in_range = false;
      } else {
        cls.ranges.emplace_back(c, c);
      }
      first = false;
    }
    if (in_range) cls.ranges.emplace_back(U'-', U'-');
    push({.kind = TokenKind::Class, .cls = std::move(cls)});
    return {};
  }

  TextResult<void> close_range(CharClass& cls, char32_t end) const {
    auto& range = cls.ranges.back();
    range.second = end;
    if (range.second < range.first) {
      return error(fmt::format("invalid range; '{}' > '{}'", char_text(range.first), char_text(range.second)));
    }
    return {};
  }

  // At ":name:]" after a '[' inside a class: consumes it and returns the class's index when the
  // name is known; otherwise consumes nothing.
  std::optional<std::size_t> parse_posix_name() {
    std::string name;
    for (std::size_t i = pos_ + 1; i + 1 < chars_.size(); ++i) {
      if (chars_[i] == U':' && chars_[i + 1] == U']') {
        for (std::size_t k = 0; k < kPosixClasses.size(); ++k) {
          if (kPosixClasses[k].name == name) {
            pos_ = i + 2;
            return k;
          }
        }
        return std::nullopt;
      }
      if (chars_[i] < U'a' || chars_[i] > U'z') return std::nullopt;
      name.push_back(static_cast<char>(chars_[i]));
    }
    return std::nullopt;
  }

  std::string_view pattern_;
  GlobOptions options_;
  std::vector<char32_t> chars_;
  std::size_t pos_ = 0;
  // groups_[0] is the top level with one branch; every open `{` adds a group of branches.
  std::vector<std::vector<Tokens>> groups_;
};

// `**` written twice in a row where it is a plain star, `a***b` and the like: one star suffices.
void merge_stars(Tokens& tokens) {
  Tokens out;
  out.reserve(tokens.size());
  for (auto& token : tokens) {
    if (token.kind == TokenKind::Star && !out.empty() && out.back().kind == TokenKind::Star) continue;
    for (auto& branch : token.branches) merge_stars(branch);
    out.push_back(std::move(token));
  }
  tokens = std::move(out);
}

bool is_plain_literal(const Token& token) { return token.kind == TokenKind::Literal && token.ch < kOpaque; }

// Appends the text of tokens[begin, end) when all of them are literals of valid text.
bool literal_run(const Tokens& tokens, std::size_t begin, std::size_t end, std::string& out) {
  if (begin > end || end > tokens.size()) return false;
  for (std::size_t i = begin; i < end; ++i) {
    if (!is_plain_literal(tokens[i])) return false;
  }
  for (std::size_t i = begin; i < end; ++i) append_char(out, tokens[i].ch);
  return true;
}

constexpr std::size_t kStackWords = 16;  // NFAs of up to 1024 states run without allocating

// Pattern positions as a Thompson NFA laid out so that every consuming transition goes from a
// state s to s + 1. A state may also loop on a character (stars) and have epsilon edges, which
// only point forward. Sets of states are bitsets of `words` 64-bit words.
struct Nfa {
  struct Check {  // a state whose answer for a character outside ASCII must be computed
    std::uint32_t state;
    char32_t literal;  // or, when class_index is set, the class
    std::optional<std::uint32_t> class_index;
  };

  std::uint32_t words = 0;
  std::uint32_t size = 0;  // states; the last one accepts
  bool literal_separator = false;
  std::vector<std::uint64_t> ascii;      // [byte][0]: states that move on it, [byte][1]: states that loop on it
  std::vector<std::uint64_t> closure;    // [state]: the states reached from it by epsilon edges, itself included
  std::vector<std::uint64_t> epsilon;    // states with epsilon edges
  std::vector<std::uint64_t> moves_non_ascii;  // states that move on every valid character outside ASCII
  std::vector<std::uint64_t> moves_opaque;     // states that move on every opaque byte
  std::vector<std::uint64_t> loops;            // states with a loop (they loop on everything outside ASCII)
  std::vector<Check> checks;
  std::vector<CharClass> classes;

  bool run(std::string_view text, std::uint32_t start, std::uint32_t target) const {
    return words == 1 ? run_one_word(text, start, target) : run_words(text, start, target);
  }

 private:
  bool check_accepts(const Check& check, char32_t ch) const {
    return check.class_index ? classes[*check.class_index].accepts(ch, literal_separator) : check.literal == ch;
  }

  bool run_one_word(std::string_view text, std::uint32_t start, std::uint32_t target) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const std::uint64_t* table = ascii.data();
    const std::uint64_t* closures = closure.data();
    const std::uint64_t eps = epsilon[0];
    std::uint64_t cur = closures[start];
    while (p < end) {
      std::uint64_t move;
      std::uint64_t loop;
      if (*p < 0x80) {
        move = table[2 * *p];
        loop = table[2 * *p + 1];
        ++p;
      } else {
        const Decoded d = decode_char(p, end);
        p += d.size;
        move = d.ch >= kOpaque ? moves_opaque[0] : moves_non_ascii[0];
        for (const Check& check : checks) {
          if (check_accepts(check, d.ch)) move |= std::uint64_t{1} << check.state;
        }
        loop = loops[0];
      }
      std::uint64_t next = ((cur & move) << 1) | (cur & loop);
      for (std::uint64_t e = next & eps; e != 0; e &= e - 1) next |= closures[std::countr_zero(e)];
      if (next == 0) return false;
      cur = next;
    }
    return (cur >> target) & 1u;
  }

  bool run_words(std::string_view text, std::uint32_t start, std::uint32_t target) const {
    const std::size_t n = words;
    std::array<std::uint64_t, 3 * kStackWords> stack_buffer;
    std::vector<std::uint64_t> heap_buffer;
    std::uint64_t* buffer = stack_buffer.data();
    if (n > kStackWords) {
      heap_buffer.resize(3 * n);
      buffer = heap_buffer.data();
    }
    std::uint64_t* cur = buffer;
    std::uint64_t* next = buffer + n;
    std::uint64_t* moves = buffer + 2 * n;
    std::copy_n(closure.data() + start * n, n, cur);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
      const std::uint64_t* move;
      const std::uint64_t* loop;
      if (*p < 0x80) {
        move = ascii.data() + 2 * n * *p;
        loop = move + n;
        ++p;
      } else {
        const Decoded d = decode_char(p, end);
        p += d.size;
        std::copy_n((d.ch >= kOpaque ? moves_opaque : moves_non_ascii).data(), n, moves);
        for (const Check& check : checks) {
          if (check_accepts(check, d.ch)) moves[check.state / 64] |= std::uint64_t{1} << (check.state % 64);
        }
        move = moves;
        loop = loops.data();
      }
      std::uint64_t carry = 0;
      for (std::size_t w = 0; w < n; ++w) {
        const std::uint64_t moved = cur[w] & move[w];
        next[w] = (moved << 1) | carry | (cur[w] & loop[w]);
        carry = moved >> 63;
      }
      std::uint64_t any = 0;
      for (std::size_t w = 0; w < n; ++w) {
        for (std::uint64_t e = next[w] & epsilon[w]; e != 0; e &= e - 1) {
          const std::uint64_t* reached = closure.data() + (w * 64 + std::countr_zero(e)) * n;
          for (std::size_t k = 0; k < n; ++k) next[k] |= reached[k];
        }
        any |= next[w];
      }
      if (any == 0) return false;
      std::swap(cur, next);
    }
    return (cur[target / 64] >> (target % 64)) & 1u;
  }
};

class NfaBuilder {
 public:
  explicit NfaBuilder(GlobOptions options) : options_(options) {}

  Nfa build(const Tokens& tokens) {
    if (tokens.size() == 1 && tokens[0].kind == TokenKind::RecursivePrefix) {
      add_loop_state(/*crosses_separator=*/true);  // `**` alone matches everything, "" included
    } else {
      emit(tokens);
    }
    states_.push_back({});  // accepting
    return finish();
  }

 private:
  enum class Move : std::uint8_t { None, Literal, Any, Class };
  struct State {
    Move move = Move::None;
    char32_t literal = 0;
    std::uint32_t class_index = 0;
    bool loops = false;
    bool loop_crosses_separator = false;
    std::vector<std::uint32_t> epsilon;
  };

  std::uint32_t add(State state) {
    states_.push_back(std::move(state));
    return static_cast<std::uint32_t>(states_.size() - 1);
  }
  void add_literal(char32_t c) { add({.move = Move::Literal, .literal = c}); }
  // A state that loops and may also be left without consuming anything.
  std::uint32_t add_loop_state(bool crosses_separator) {
    const std::uint32_t s = add({.loops = true, .loop_crosses_separator = crosses_separator});
    states_[s].epsilon.push_back(s + 1);
    return s;
  }

  // (.*/)?: a state that skips the run, then one that loops on everything and leaves on '/'.
  void add_leading_directories() {
    const std::uint32_t skip = add({});
    const std::uint32_t run = add({.move = Move::Literal, .literal = U'/', .loops = true, .loop_crosses_separator = true});
    states_[skip].epsilon = {run, run + 1};
  }

  void emit(const Tokens& tokens) {
    for (const Token& token : tokens) {
      switch (token.kind) {
        case TokenKind::Literal:
          add_literal(token.ch);
          break;
        case TokenKind::Any:
          add({.move = Move::Any});
          break;
        case TokenKind::Class:
          classes_.push_back(token.cls);
          add({.move = Move::Class, .class_index = static_cast<std::uint32_t>(classes_.size() - 1)});
          break;
        case TokenKind::Star:
          add_loop_state(!options_.literal_separator);
          break;
        case TokenKind::RecursivePrefix:  // (.*/)?
          add_leading_directories();
          break;
        case TokenKind::RecursiveSuffix:  // /.*
          add_literal(U'/');
          add_loop_state(true);
          break;
        case TokenKind::RecursiveInner:  // /(.*/)?
          add_literal(U'/');
          add_leading_directories();
          break;
        case TokenKind::Alternates: {
          const std::uint32_t fork = add({});
          std::vector<std::uint32_t> joins;
          for (const Tokens& branch : token.branches) {
            states_[fork].epsilon.push_back(static_cast<std::uint32_t>(states_.size()));
            emit(branch);
            joins.push_back(add({}));
          }
          for (const std::uint32_t join : joins) states_[join].epsilon.push_back(static_cast<std::uint32_t>(states_.size()));
          break;
        }
      }
    }
  }

  bool moves_on(const State& state, char32_t c) const {
    switch (state.move) {
      case Move::None:
        return false;
      case Move::Literal:
        return state.literal == c;
      case Move::Any:
        return !(options_.literal_separator && c == U'/');
      case Move::Class:
        return classes_[state.class_index].accepts(c, options_.literal_separator);
    }
    return false;
  }

  Nfa finish() {
    Nfa nfa;
    const auto size = static_cast<std::uint32_t>(states_.size());
    const std::uint32_t n = (size + 63) / 64;
    nfa.words = n;
    nfa.size = size;
    nfa.literal_separator = options_.literal_separator;
    nfa.ascii.assign(std::size_t{128} * 2 * n, 0);
    nfa.closure.assign(std::size_t{size} * n, 0);
    nfa.epsilon.assign(n, 0);
    nfa.moves_non_ascii.assign(n, 0);
    nfa.moves_opaque.assign(n, 0);
    nfa.loops.assign(n, 0);
    const auto set = [](std::uint64_t* words, std::uint32_t s) { words[s / 64] |= std::uint64_t{1} << (s % 64); };
    for (std::uint32_t s = size; s-- > 0;) {
      const State& state = states_[s];
      std::uint64_t* reached = nfa.closure.data() + std::size_t{s} * n;
      set(reached, s);
      for (const std::uint32_t t : state.epsilon) {
        const std::uint64_t* more = nfa.closure.data() + std::size_t{t} * n;
        for (std::uint32_t w = 0; w < n; ++w) reached[w] |= more[w];
      }
      if (!state.epsilon.empty()) set(nfa.epsilon.data(), s);
      for (char32_t c = 0; c < 128; ++c) {
        if (moves_on(state, c)) set(nfa.ascii.data() + 2 * n * c, s);
        if (state.loops && (state.loop_crosses_separator || c != U'/')) set(nfa.ascii.data() + 2 * n * c + n, s);
      }
      if (state.loops) set(nfa.loops.data(), s);
      switch (state.move) {
        case Move::None:
          break;
        case Move::Literal:
          if (state.literal >= 0x80) nfa.checks.push_back({.state = s, .literal = state.literal});
          break;
        case Move::Any:
          set(nfa.moves_non_ascii.data(), s);
          set(nfa.moves_opaque.data(), s);
          break;
        case Move::Class: {
          const CharClass& cls = classes_[state.class_index];
          if (cls.depends_on_non_ascii()) {
            nfa.checks.push_back({.state = s, .literal = 0, .class_index = state.class_index});
          } else if (cls.negated) {
            set(nfa.moves_non_ascii.data(), s);
            set(nfa.moves_opaque.data(), s);
          }
          break;
        }
      }
    }
    nfa.classes = std::move(classes_);
    return nfa;
  }

  GlobOptions options_;
  std::vector<State> states_;
  std::vector<CharClass> classes_;
};

// The shapes with a shortcut, and what their two texts hold.
enum class Shape : std::uint8_t {
  Exact,              // `lit`: the path is `prefix`
  Everything,         // `**`
  PrefixStarSuffix,   // `pre*suf`: starts with `prefix`, ends with `suffix`, (sep) no '/' between
  UnderPrefix,        // `lit/**`: starts with `prefix` ("lit/")
  AnyDirLiteral,      // `**/lit`: is `prefix` ("lit") or ends with `suffix` ("/lit")
  AnyDirLiteralTree,  // `**/lit/**`: starts with `prefix` ("lit/") or contains `suffix` ("/lit/")
  AnyDirStarSuffix,   // `**/*suf`: ends with `suffix`
  General,            // the NFA between the literal `prefix` and `suffix`
};

}  // namespace

struct Glob::Program {
  std::string pattern;
  GlobOptions options;
  Shape shape = Shape::General;
  std::string prefix;
  std::string suffix;
  // General: the NFA runs over the bytes between prefix and suffix, from the state after the
  // prefix's literals to the state before the suffix's.
  Nfa nfa;
  std::uint32_t start_state = 0;
  std::uint32_t target_state = 0;

  bool matches(std::string_view path) const {
    switch (shape) {
      case Shape::Exact:
        return path == prefix;
      case Shape::Everything:
        return true;
      case Shape::PrefixStarSuffix: {
        if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix)) {
          return false;
        }
        if (!options.literal_separator) return true;
        const std::size_t middle = path.size() - prefix.size() - suffix.size();
        return middle == 0 || std::memchr(path.data() + prefix.size(), '/', middle) == nullptr;
      }
      case Shape::UnderPrefix:
        return path.starts_with(prefix);
      case Shape::AnyDirLiteral:
        return path == prefix || path.ends_with(suffix);
      case Shape::AnyDirLiteralTree:
        return path.starts_with(prefix) || path.find(suffix) != std::string_view::npos;
      case Shape::AnyDirStarSuffix:
        return path.ends_with(suffix);
      case Shape::General:
        if (path.size() < prefix.size() + suffix.size() || !path.starts_with(prefix) || !path.ends_with(suffix)) {
          return false;
        }
        return nfa.run(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()), start_state,
                       target_state);
    }
    return false;
  }
};

namespace {

// Recognises the shapes with a shortcut and fills in their texts.
bool take_shortcut(const Tokens& tokens, Glob::Program& program) {
  const std::size_t n = tokens.size();
  const auto is = [&](std::size_t i, TokenKind kind) { return i < n && tokens[i].kind == kind; };
  const auto take = [&](Shape shape, std::string prefix, std::string suffix) {
    program.shape = shape;
    program.prefix = std::move(prefix);
    program.suffix = std::move(suffix);
    return true;
  };
  std::string text;
  if (literal_run(tokens, 0, n, text)) return take(Shape::Exact, text, "");
  if (n == 1 && is(0, TokenKind::RecursivePrefix)) return take(Shape::Everything, "", "");
  const auto star = static_cast<std::size_t>(
      std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return t.kind == TokenKind::Star; }) -
      tokens.begin());
  std::string after;
  if (star < n && literal_run(tokens, 0, star, text) && literal_run(tokens, star + 1, n, after)) {
    return take(Shape::PrefixStarSuffix, text, after);
  }
  text.clear();
  if (is(n - 1, TokenKind::RecursiveSuffix) && literal_run(tokens, 0, n - 1, text)) {
    return take(Shape::UnderPrefix, text + "/", "");
  }
  if (!is(0, TokenKind::RecursivePrefix)) return false;
  text.clear();
  if (n >= 2 && literal_run(tokens, 1, n, text)) return take(Shape::AnyDirLiteral, text, "/" + text);
  text.clear();
  if (n >= 3 && is(n - 1, TokenKind::RecursiveSuffix) && literal_run(tokens, 1, n - 1, text)) {
    return take(Shape::AnyDirLiteralTree, text + "/", "/" + text + "/");
  }
  text.clear();
  if (is(1, TokenKind::Star) && literal_run(tokens, 2, n, text)) return take(Shape::AnyDirStarSuffix, "", text);
  return false;
}

// `shortcuts` false compiles every pattern into the NFA over the whole path.
TextResult<std::unique_ptr<Glob::Program>> build_program(std::string_view pattern, GlobOptions options,
                                                         bool shortcuts) {
  TALVEK_TRY(Tokens tokens, Parser(pattern, options).parse());
  merge_stars(tokens);
  auto program = std::make_unique<Glob::Program>();
  program->pattern = std::string(pattern);
  program->options = options;
  const std::size_t n = tokens.size();
  if (shortcuts && take_shortcut(tokens, *program)) return program;
  program->shape = Shape::General;
  program->nfa = NfaBuilder(options).build(tokens);
  std::size_t leading = 0;
  std::size_t trailing = 0;
  if (shortcuts) {
    while (leading < n && is_plain_literal(tokens[leading])) append_char(program->prefix, tokens[leading++].ch);
    while (trailing < n - leading && is_plain_literal(tokens[n - 1 - trailing])) ++trailing;
    literal_run(tokens, n - trailing, n, program->suffix);
  }
  // Each leading and trailing literal is one state, the first and the last before the accepting one.
  program->start_state = static_cast<std::uint32_t>(leading);
  program->target_state = static_cast<std::uint32_t>(program->nfa.size - 1 - trailing);
  return program;
}

}  // namespace

TextResult<Glob> Glob::compile(std::string_view pattern, GlobOptions options) {
  TALVEK_TRY(auto program, build_program(pattern, options, /*shortcuts=*/true));
  return Glob(std::move(program));
}

bool Glob::matches(std::string_view path) const { return program_ != nullptr && program_->matches(path); }

bool Glob::matches_without_shortcuts(std::string_view path) const {
  if (program_ == nullptr) return false;
  auto general = build_program(program_->pattern, program_->options, /*shortcuts=*/false);
  return general.has_value() && (*general)->matches(path);
}

const std::string& Glob::pattern() const {
  static const std::string kEmpty;
  return program_ != nullptr ? program_->pattern : kEmpty;
}

Glob::Glob(std::unique_ptr<Program> program) : program_(std::move(program)) {}
Glob::Glob(Glob&&) noexcept = default;
Glob& Glob::operator=(Glob&&) noexcept = default;
Glob::Glob(const Glob& other)
    : program_(other.program_ != nullptr ? std::make_unique<Program>(*other.program_) : nullptr) {}
Glob& Glob::operator=(const Glob& other) {
  if (this != &other) program_ = other.program_ != nullptr ? std::make_unique<Program>(*other.program_) : nullptr;
  return *this;
}
Glob::~Glob() = default;

}  // namespace talvek

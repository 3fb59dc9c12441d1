/*
 * Turns JSON text into a simdjson DOM and reads typed fields from it, with failures reported as
 * text. simdjson parses first; only when it rejects the text does a hand-written scan walk the
 * same bytes to find a position for the message. The field readers combine a lookup by key with a
 * conversion that yields the value or names the type found, and two templates decide what an
 * absent or null field means. The last function goes the other way and writes a string as JSON.
 */
#include "support/json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "support/text.hpp"

namespace talvek {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;

// Finds the first syntax error of a text simdjson has rejected, to name it with a position.
// It walks the grammar with an explicit stack, so deep nesting cannot overflow the call stack.
// Returns nullopt when it finds nothing wrong (simdjson's own limits: depth, number range).
class SyntaxErrorLocator {
 public:
  explicit SyntaxErrorLocator(std::string_view text) : s_(text) {}

  // `what` views a string literal, so a problem stays valid after the locator is gone. `offset` is
  // a byte index into the scanned text and may equal its size.
  struct Problem {
    std::string_view what;
    std::size_t offset;
  };

  // Each turn skips whitespace and handles one state; the stack holds the open brackets, and its
  // top tells objects from lists. For `[1,]` the bracket is pushed, the number ends before offset
  // 2, the comma is consumed, and the `]` at offset 3 comes back as "trailing comma".
  std::optional<Problem> run() {
    enum class State { Value, AfterValue, Key };
    State state = State::Value;
    for (;;) {
      skip_whitespace();
      switch (state) {
        case State::Value: {
          if (at_end()) return eof_problem();
          const char c = s_[i_];
          if (c == '{' || c == '[') {
            stack_.push_back(c);
            ++i_;
            skip_whitespace();
            if (at_end()) return eof_problem();
            const char close = c == '{' ? '}' : ']';
            // An empty container closes here, because the Value state would report its closing
            // bracket as "expected value". A non-empty list needs no state change: its first item
            // is read in the same state.
            if (s_[i_] == close) {
              stack_.pop_back();
              ++i_;
              state = State::AfterValue;
            } else if (c == '{') {
              state = State::Key;
            }
            continue;
          }
          std::optional<Problem> problem;
          if (c == '"') {
            problem = scan_string();
          } else if (c == '-' || is_digit(c)) {
            problem = scan_number();
          } else if (c == 't' || c == 'f' || c == 'n') {
            problem = scan_literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
          } else {
            return Problem{"expected value", i_};
          }
          if (problem) return problem;
          state = State::AfterValue;
          continue;
        }
        case State::Key: {
          if (at_end()) return eof_problem();
          if (s_[i_] != '"') return Problem{"key must be a string", i_};
          if (std::optional<Problem> problem = scan_string()) return problem;
          skip_whitespace();
          if (at_end()) return eof_problem();
          if (s_[i_] != ':') return Problem{"expected `:`", i_};
          ++i_;
          state = State::Value;
          continue;
        }
        case State::AfterValue: {
          if (stack_.empty()) {
            if (!at_end()) return Problem{"trailing characters", i_};
            return std::nullopt;
          }
          if (at_end()) return eof_problem();
          const bool in_object = stack_.back() == '{';
          const char close = in_object ? '}' : ']';
          const char c = s_[i_];
          if (c == close) {
            stack_.pop_back();
            ++i_;
            continue;
          }
          if (c != ',') return Problem{in_object ? "expected `,` or `}`" : "expected `,` or `]`", i_};
          ++i_;
          skip_whitespace();
          // At the end of the input this test is passed over, and the next state reports the
          // missing rest as an EOF problem.
          if (!at_end() && s_[i_] == close) return Problem{"trailing comma", i_};
          state = in_object ? State::Key : State::Value;
          continue;
        }
      }
    }
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
  bool at_end() const { return i_ >= s_.size(); }

  void skip_whitespace() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  Problem eof_problem() const {
    if (stack_.empty()) return {"EOF while parsing a value", s_.size()};
    return {stack_.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list", s_.size()};
  }

  // Checks only the word itself: in `truex` the word passes, and the `x` is then rejected by the
  // state after a value.
  std::optional<Problem> scan_literal(std::string_view word) {
    for (char expected : word) {
      if (at_end()) return Problem{"EOF while parsing a value", i_};
      if (s_[i_] != expected) return Problem{"expected ident", i_};
      ++i_;
    }
    return std::nullopt;
  }

  std::optional<Problem> scan_digits() {
    if (at_end()) return Problem{"EOF while parsing a value", i_};
    if (!is_digit(s_[i_])) return Problem{"invalid number", i_};
    while (!at_end() && is_digit(s_[i_])) ++i_;
    return std::nullopt;
  }

  std::optional<Problem> scan_number() {
    if (s_[i_] == '-') ++i_;
    // A leading zero stands alone as the integer part: for `01` the scan stops after the `0`, and
    // the `1` is reported as trailing characters.
    if (!at_end() && s_[i_] == '0') {
      ++i_;
    } else if (std::optional<Problem> problem = scan_digits()) {
      return problem;
    }
    if (!at_end() && s_[i_] == '.') {
      ++i_;
      if (std::optional<Problem> problem = scan_digits()) return problem;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (std::optional<Problem> problem = scan_digits()) return problem;
    }
    return std::nullopt;
  }

  // Four hex digits after `\u`; nullopt on a problem, which `problem` then holds.
  std::optional<unsigned> scan_hex4(std::optional<Problem>& problem) {
    unsigned value = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) {
        problem = Problem{"EOF while parsing a string", i_};
        return std::nullopt;
      }
      const char c = s_[i_];
      if (!is_hex(c)) {
        problem = Problem{"invalid escape", i_};
        return std::nullopt;
      }
      value = value * 16 + static_cast<unsigned>(is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10);
      ++i_;
    }
    return value;
  }

  // Expects `i_` on the opening quote and on success leaves it just past the closing one. UTF-8 is
  // checked over the whole content once the closing quote is found, so that problem names the
  // start of the content, not the bad byte.
  std::optional<Problem> scan_string() {
    ++i_;  // the opening quote
    const std::size_t content = i_;
    for (;;) {
      if (at_end()) return Problem{"EOF while parsing a string", i_};
      // The unsigned cast keeps bytes from 0x80 up out of the control-character test below; as a
      // signed char they would be negative.
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        if (!is_valid_utf8(s_.substr(content, i_ - content))) return Problem{"invalid UTF-8", content};
        ++i_;
        return std::nullopt;
      }
      if (c < 0x20) return Problem{"control character (\\u0000-\\u001F) found while parsing a string", i_};
      if (c != '\\') {
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return Problem{"EOF while parsing a string", i_};
      const char e = s_[i_];
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return Problem{"invalid escape", i_};
        ++i_;
        continue;
      }
      // `i_` stands on the `u`, so this is the backslash. Surrogate problems point at the first
      // escape even when the second one is at fault.
      const std::size_t escape = i_ - 1;
      ++i_;
      std::optional<Problem> problem;
      std::optional<unsigned> unit = scan_hex4(problem);
      if (!unit) return problem;
      if (*unit >= 0xDC00 && *unit <= 0xDFFF) return Problem{"unpaired surrogate in hex escape", escape};
      if (*unit >= 0xD800 && *unit <= 0xDBFF) {
        if (s_.substr(i_, 2) != "\\u") return Problem{"unpaired surrogate in hex escape", escape};
        i_ += 2;
        std::optional<unsigned> low = scan_hex4(problem);
        if (!low) return problem;
        if (*low < 0xDC00 || *low > 0xDFFF) return Problem{"unpaired surrogate in hex escape", escape};
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::vector<char> stack_;
};

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::string position_text(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const auto line = 1 + std::ranges::count(before, '\n');
  const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  return fmt::format("line {} column {}", line, offset - line_start + 1);
}

// `T` is deduced from the converter passed in. A null is filtered out before conversion, so the
// converter sees only values that are really there.
template <class T>
TextResult<std::optional<T>> optional_field(object obj, std::string_view key,
                                            TextResult<T> (*convert)(element)) {
  std::optional<element> value = json_find(obj, key);
  if (!value || value->is_null()) return std::optional<T>();
  TALVEK_TRY(T converted, convert(*value));
  return std::optional<T>(std::move(converted));
}

// Null counts as present here and goes to the converter, which rejects it as an invalid type; in
// this the two field templates differ.
template <class T>
TextResult<T> required_field(object obj, std::string_view key, TextResult<T> (*convert)(element)) {
  std::optional<element> value = json_find(obj, key);
  if (!value) return unexpected(fmt::format("missing field `{}`", key));
  return convert(*value);
}

}  // namespace

TextResult<JsonDocument> JsonDocument::parse(std::string_view text) {
  // Editors on Windows save package.json and tsconfig files with one; npm, Node's module loader
  // and TypeScript all skip it.
  if (text.starts_with(kUtf8ByteOrderMark)) text.remove_prefix(kUtf8ByteOrderMark.size());
  JsonDocument document;
  // The parser lives on the heap so that moving the document leaves it, and the tape `root_`
  // points into, at the same address.
  document.parser_ = std::make_unique<simdjson::dom::parser>();
  // The `true` lets simdjson copy the input into a padded buffer when needed, because a
  // string_view promises no readable bytes past its end.
  const simdjson::error_code error = document.parser_->parse(text.data(), text.size(), true).get(document.root_);
  if (error == simdjson::SUCCESS) return document;
  // Running out of memory or capacity says nothing about the grammar, so the text is not scanned a
  // second time.
  if (error == simdjson::MEMALLOC || error == simdjson::CAPACITY) return unexpected(std::string(simdjson::error_message(error)));
  if (std::optional<SyntaxErrorLocator::Problem> problem = SyntaxErrorLocator(text).run()) {
    return unexpected(fmt::format("{} at {}", problem->what, position_text(text, problem->offset)));
  }
  return unexpected(std::string(simdjson::error_message(error)));
}

std::string json_type_description(element value) {
  switch (value.type()) {
    case element_type::OBJECT:
      return "map";
    case element_type::ARRAY:
      return "sequence";
    case element_type::STRING:
      return "string " + debug_quoted(value.get_string().value_unsafe());
    case element_type::INT64:
      return fmt::format("integer `{}`", value.get_int64().value_unsafe());
    // simdjson uses this type only for integers too large for a signed 64-bit one, from
    // 9223372036854775808 up.
    case element_type::UINT64:
      return fmt::format("integer `{}`", value.get_uint64().value_unsafe());
    case element_type::DOUBLE:
      return fmt::format("floating point `{}`", float_text(value.get_double().value_unsafe()));
    case element_type::BOOL:
      return fmt::format("boolean `{}`", value.get_bool().value_unsafe());
    case element_type::NULL_VALUE:
      return "null";
  }
  return "unknown value";
}

std::string json_invalid_type(element found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_type_description(found), expected);
}

std::optional<element> json_find(object obj, std::string_view key) {
  element value;
  if (obj.at_key(key).get(value) != simdjson::SUCCESS) return std::nullopt;
  return value;
}

TextResult<object> json_root_object(const JsonDocument& document) { return json_as_object(document.root()); }

TextResult<std::string_view> json_as_string(element value) {
  std::string_view out;
  if (value.get(out) != simdjson::SUCCESS) return unexpected(json_invalid_type(value, "a string"));
  return out;
}

TextResult<object> json_as_object(element value) {
  object out;
  if (value.get(out) != simdjson::SUCCESS) return unexpected(json_invalid_type(value, "a map"));
  return out;
}

TextResult<simdjson::dom::array> json_as_array(element value) {
  simdjson::dom::array out;
  if (value.get(out) != simdjson::SUCCESS) return unexpected(json_invalid_type(value, "a sequence"));
  return out;
}

TextResult<bool> json_as_bool(element value) {
  bool out = false;
  if (value.get(out) != simdjson::SUCCESS) return unexpected(json_invalid_type(value, "a boolean"));
  return out;
}

// Copies each string, so the result, unlike the views from json_as_string, does not depend on the
// document.
TextResult<std::vector<std::string>> json_as_string_array(element value) {
  TALVEK_TRY(simdjson::dom::array items, json_as_array(value));
  std::vector<std::string> out;
  out.reserve(items.size());
  for (element item : items) {
    TALVEK_TRY(std::string_view text, json_as_string(item));
    out.emplace_back(text);
  }
  return out;
}

TextResult<std::string_view> json_required_string(object obj, std::string_view key) {
  return required_field(obj, key, &json_as_string);
}

TextResult<object> json_required_object(object obj, std::string_view key) {
  return required_field(obj, key, &json_as_object);
}

TextResult<simdjson::dom::array> json_required_array(object obj, std::string_view key) {
  return required_field(obj, key, &json_as_array);
}

TextResult<std::optional<std::string_view>> json_optional_string(object obj, std::string_view key) {
  return optional_field(obj, key, &json_as_string);
}

TextResult<std::optional<object>> json_optional_object(object obj, std::string_view key) {
  return optional_field(obj, key, &json_as_object);
}

TextResult<std::optional<simdjson::dom::array>> json_optional_array(object obj, std::string_view key) {
  return optional_field(obj, key, &json_as_array);
}

// Keeps an absent or null setting apart from an explicit false.
TextResult<std::optional<bool>> json_optional_bool(object obj, std::string_view key) {
  return optional_field(obj, key, &json_as_bool);
}

TextResult<std::optional<std::vector<std::string>>> json_optional_string_array(object obj, std::string_view key) {
  return optional_field(obj, key, &json_as_string_array);
}

// With the keys a, b, b, a the answer is b, as its repeat comes before that of a.
std::optional<std::string_view> json_first_duplicate_key(object obj) {
  // Configuration objects are small: compare pairwise below a handful of keys, hash above.
  constexpr std::size_t kPairwiseLimit = 16;
  if (obj.size() <= kPairwiseLimit) {
    // One slot per member is enough, as this branch is entered with at most 16 of them.
    std::string_view seen[kPairwiseLimit];
    std::size_t count = 0;
    for (simdjson::dom::key_value_pair member : obj) {
      if (std::find(seen, seen + count, member.key) != seen + count) return member.key;
      seen[count++] = member.key;
    }
    return std::nullopt;
  }
  std::unordered_set<std::string_view> seen;
  seen.reserve(obj.size());
  for (simdjson::dom::key_value_pair member : obj) {
    if (!seen.insert(member.key).second) return member.key;
  }
  return std::nullopt;
}

// The walk cannot stop at a match, since a later one may replace it. Null is tested only
// afterwards: `{"a":1,"a":null}` gives nullopt, not 1.
std::optional<simdjson::dom::element> json_find_last(simdjson::dom::object object, std::string_view key) {
  std::optional<simdjson::dom::element> found;
  for (simdjson::dom::key_value_pair member : object) {
    if (member.key == key) found = member.value;
  }
  if (found && found->is_null()) return std::nullopt;
  return found;
}

// `raw` must not view into `out`, whose buffer may move while it is appended to.
void append_json_string(std::string& out, std::string_view raw) {
  static constexpr char kHex[] = "0123456789abcdef";
  // An empty `lossy` means the input can be used as it is: invalid input has at least one U+FFFD
  // put in, so its converted form is not empty.
  const std::string lossy = is_valid_utf8(raw) ? std::string() : to_utf8_lossy(raw);
  const std::string_view text = lossy.empty() ? raw : std::string_view(lossy);
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace talvek

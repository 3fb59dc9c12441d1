#include "lockfile/json_scan.hpp"

#include "support/json.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace talvek::lockfile::json_scan {

namespace {

// ---- checks of the values the reader does not use ----------------------------------------------

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first quote or backslash at or after `p`, eight bytes at a time. A string's closing quote
// and the input's padding lie ahead, so every word read is inside the buffer.
const char* next_quote_or_backslash(const char* p) {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto bytes_equal_to = [](std::uint64_t word, char c) {
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(c));
    return (x - kOnes) & ~x & kHigh;  // exact for the lowest matching byte
  };
  for (;;) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (const std::uint64_t found = bytes_equal_to(word, '"') | bytes_equal_to(word, '\\')) {
      return p + std::countr_zero(found) / 8;
    }
    p += sizeof word;
  }
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four hex digits at `p` as a UTF-16 unit; stops at the first other byte (the closing quote at
// the latest), so it never reads past the string.
std::optional<unsigned> hex4(const char* p) {
  unsigned value = 0;
  for (int k = 0; k < 4; ++k) {
    const char c = p[k];
    unsigned digit;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The escapes of a string whose body starts at `p` (after the opening quote). simdjson's first
// stage has already found its closing quote and rejected raw control characters and bad UTF-8.
bool valid_string_body(const char* p) {
  for (;;) {
    p = next_quote_or_backslash(p);
    if (*p == '"') return true;
    ++p;
    switch (*p) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        ++p;
        continue;
      case 'u':
        break;
      default:
        return false;
    }
    const std::optional<unsigned> unit = hex4(p + 1);
    if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return false;
    p += 5;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      if (p[0] != '\\' || p[1] != 'u') return false;
      const std::optional<unsigned> low = hex4(p + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
      p += 6;
    }
  }
}

bool valid_number(std::string_view s) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// A scalar's raw token (simdjson includes the white space after it).
error_code check_scalar(od::value& value, od::json_type type) {
  std::string_view token = value.raw_json_token();
  while (!token.empty() && is_json_space(token.back())) token.remove_suffix(1);
  switch (type) {
    case od::json_type::string:
      return valid_string_body(token.data() + 1) ? SUCCESS : simdjson::STRING_ERROR;
    case od::json_type::number:
      return valid_number(token) ? SUCCESS : simdjson::NUMBER_ERROR;
    case od::json_type::boolean:
      return token == "true" || token == "false" ? SUCCESS : simdjson::T_ATOM_ERROR;
    case od::json_type::null:
      return token == "null" ? SUCCESS : simdjson::N_ATOM_ERROR;
    default:
      return simdjson::TAPE_ERROR;
  }
}

}  // namespace

// Walks a value that is not read, at nesting `depth` (the top level's members are at 2).
error_code check_value(od::value value, int depth) {
  od::json_type type;
  if (const error_code error = value.type().get(type)) return error;
  if (type == od::json_type::object) {
    if (depth >= kMaxJsonDepth) return simdjson::DEPTH_ERROR;  // before simdjson's last level
    od::object object;
    if (const error_code error = value.get_object().get(object)) return error;
    for (auto member : object) {
      od::field field;
      if (const error_code error = std::move(member).get(field)) return error;
      if (!valid_string_body(field.key().raw())) return simdjson::STRING_ERROR;
      if (const error_code error = check_value(field.value(), depth + 1)) return error;
    }
    return SUCCESS;
  }
  if (type == od::json_type::array) {
    if (depth >= kMaxJsonDepth) return simdjson::DEPTH_ERROR;  // before simdjson's last level
    od::array array;
    if (const error_code error = value.get_array().get(array)) return error;
    for (auto element : array) {
      od::value item;
      if (const error_code error = std::move(element).get(item)) return error;
      if (const error_code error = check_value(item, depth + 1)) return error;
    }
    return SUCCESS;
  }
  return check_scalar(value, type);
}

namespace {

// The body of a string (`body` follows the opening quote) as a view of the input, or nullopt when
// it has an escape and must be unescaped.
std::optional<std::string_view> plain_string(const char* body) {
  const char* p = next_quote_or_backslash(body);
  if (*p == '\\') return std::nullopt;
  return std::string_view(body, static_cast<std::size_t>(p - body));
}

}  // namespace

// A key's text: most keys have no escape and are read in place, the others through simdjson.
error_code key_text(od::field& field, std::string_view& out) {
  if (const std::optional<std::string_view> plain = plain_string(field.key().raw())) {
    out = *plain;
    return SUCCESS;
  }
  return field.unescaped_key().get(out);
}

// The text of a value known to be a string; one without escapes stays unconsumed (the iteration
// skips it) and is read in place.
error_code string_text(od::value& value, std::string_view& out) {
  if (const std::optional<std::string_view> plain = plain_string(value.raw_json_token().data() + 1)) {
    out = *plain;
    return SUCCESS;
  }
  return value.get_string().get(out);
}

// The string `value` holds, or nullopt (after checking it) when it holds something else.
error_code read_string(od::value& value, int depth, std::optional<std::string_view>& out) {
  out.reset();
  od::json_type type;
  if (const error_code error = value.type().get(type)) return error;
  if (type != od::json_type::string) return check_value(value, depth);
  std::string_view text;
  if (const error_code error = string_text(value, text)) return error;
  out = text;
  return SUCCESS;
}

std::optional<std::string> read_failure(error_code error, bool object_root, std::string_view text) {
  if (error == SUCCESS && object_root) return std::nullopt;
  // A top level that is not an object holds nothing to read, so only its syntax matters.
  TextResult<JsonDocument> strict = JsonDocument::parse(text);
  if (error == SUCCESS && strict) return std::nullopt;
  return strict ? std::string(simdjson::error_message(error)) : strict.error();
}

}  // namespace talvek::lockfile::json_scan

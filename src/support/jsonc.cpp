/*
 * Blanks comments and trailing commas in one pass over a copy of the text, overwriting in place so
 * that offsets never shift. Strings are stepped over whole, and a comma is remembered until the
 * next token shows whether it was trailing.
 */
#include "support/jsonc.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace talvek {

namespace {

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Blanks [begin, end) except line breaks.
void blank(std::string& text, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\n' && text[i] != '\r') text[i] = ' ';
  }
}

}  // namespace

TextResult<std::string> strip_json_comments(std::string_view input) {
  std::string out(input);
  const std::size_t n = out.size();
  // The last comma seen outside strings, while only whitespace and comments have followed it.
  std::size_t pending_comma = std::string::npos;
  std::size_t i = 0;
  while (i < n) {
    const char c = out[i];
    if (c == '"') {
      pending_comma = std::string::npos;
      // A backslash takes the byte after it along, so `i` may pass the end; each read of `out[i]`
      // tests `i < n` first.
      ++i;
      while (i < n && out[i] != '"') i += out[i] == '\\' ? 2 : 1;
      ++i;  // the closing quote (past the end when the string is unterminated)
      continue;
    }
    if (c == '#' || (c == '/' && i + 1 < n && out[i + 1] == '/')) {
      const std::size_t end = out.find('\n', i);
      const std::size_t stop = end == std::string::npos ? n : end;
      blank(out, i, stop);
      i = stop;
      continue;
    }
    if (c == '/' && i + 1 < n && out[i + 1] == '*') {
      const std::size_t close = out.find("*/", i + 2);
      if (close == std::string::npos) {
        const std::string_view before = input.substr(0, i);
        const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        return unexpected(fmt::format("unterminated block comment starting at line {} column {}",
                                      1 + std::ranges::count(before, '\n'), i - line_start + 1));
      }
      blank(out, i, close + 2);
      i = close + 2;
      continue;
    }
    if (is_json_whitespace(c)) {
      ++i;
      continue;
    }
    if ((c == '}' || c == ']') && pending_comma != std::string::npos) out[pending_comma] = ' ';
    // Only the newest comma is kept: `[1,,]` loses the second one, and the strict reader still
    // rejects the first.
    pending_comma = c == ',' ? i : std::string::npos;
    ++i;
  }
  return out;
}

}  // namespace talvek

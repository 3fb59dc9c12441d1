// JSON with comments (tsconfig, turbo.jsonc, rush.json): blanks the comments and trailing commas
// so that the strict JSON reader can take the rest.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace talvek {

// The text with every line comment (from `//` or `#` to the end of the line), block comment
// (`/* ... */`) and trailing comma (a comma followed only by whitespace and comments, then `}` or
// `]`) replaced by blanks. Line breaks inside block comments stay, and every other byte stays where
// it was, so the output has the input's length and every line and column keeps its place.
// Comment markers inside strings are text (a `\"` does not end a string).
// The one error: an unterminated block comment, "unterminated block comment starting at line L
// column C" (1-based, bytes). Everything else that is not JSON (an unterminated string, a stray `/`)
// is left in place for the JSON reader to reject.
[[nodiscard]] TextResult<std::string> strip_json_comments(std::string_view text);

}  // namespace talvek

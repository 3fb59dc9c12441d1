// Text helpers: UTF-8 checks, lossy conversion, and the debugging form of logged paths and lists.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace talvek {

bool is_valid_utf8(std::string_view bytes);

// Replaces every maximal invalid UTF-8 subsequence with U+FFFD (as the WHATWG decoder does).
std::string to_utf8_lossy(std::string_view bytes);

// The text in double quotes, with `\"`, `\\`, `\n`, `\r`, `\t`, `\0`, `\u{NN}` for other control
// characters, and `\xNN` for every byte that is not part of valid UTF-8.
std::string debug_quoted(std::string_view text);

// A path in its debugging form (the same as debug_quoted).
inline std::string debug_path(std::string_view path) { return debug_quoted(path); }

// `["a", "b"]`: every element in its debugging form, separated by a comma and a blank.
std::string debug_list(std::span<const std::string> items);
std::string debug_list(std::span<const std::string_view> items);

// A number as invalid-type messages print it: the shortest digits that read back to the same
// value, in positional notation, with at least one digit after the point ("1.0", "0.25").
std::string float_text(double value);

}  // namespace talvek

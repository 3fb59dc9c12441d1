// Text helpers: UTF-8 checks, lossy conversion, and the debugging form of logged paths and lists.
#pragma once

#include <span>
#include <cstdint>
#include <string>
#include <string_view>

namespace talvek {

bool is_valid_utf8(std::string_view bytes);

// Offset of the first byte that is not part of well-formed UTF-8, or npos when there is none.
// Runs of ASCII are skipped eight bytes at a time.
std::size_t first_invalid_utf8(std::string_view bytes);

// Length of the well-formed UTF-8 sequence starting at `i` (i < size), or 0 when there is none.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

// The text without Unicode white space (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) at either end; other bytes, valid
// UTF-8 or not, are kept.
std::string_view trim_white_space(std::string_view text);

// Replaces every maximal invalid UTF-8 subsequence with U+FFFD (as the WHATWG decoder does).
std::string to_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point`; a surrogate or a value past U+10FFFF as U+FFFD.
void append_utf8(std::string& out, std::uint32_t code_point);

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

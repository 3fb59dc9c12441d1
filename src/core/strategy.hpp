// The two analysis strategies a caller chooses: how a changed lockfile and a changed root
// tsconfig are treated.
#pragma once

#include <string_view>

#include "support/error.hpp"

namespace talvek {

enum class LockfileStrategy { None, Direct, Full };
enum class RootTsconfigStrategy { All, Aliases, None };

// Case-insensitive ("FULL" and "Full" mean Full); blanks around the word are not accepted.
// The error is the caller's message: "Invalid lockfile strategy '{text}'. Expected: none, direct, full".
[[nodiscard]] TextResult<LockfileStrategy> parse_lockfile_strategy(std::string_view text);
// "Invalid root tsconfig strategy '{text}'. Expected: all, aliases, none" on any other text.
[[nodiscard]] TextResult<RootTsconfigStrategy> parse_root_tsconfig_strategy(std::string_view text);

// Lower-cases `text` for comparison with ASCII keywords. Of all Unicode characters, only A-Z
// and U+212A KELVIN SIGN lower-case to ASCII letters (U+0130 becomes "i" followed by a combining
// dot), so comparing this result with an ASCII keyword answers exactly as full Unicode
// lower-casing would. Other characters are kept as they are.
std::string lower_case_for_keywords(std::string_view text);

}  // namespace talvek

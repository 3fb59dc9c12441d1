// Limits of what the semantic index reads.
#pragma once

#include <cstddef>

namespace talvek::semantic {

// A source file of more bytes is not read: a minified bundle or generated file costs its parse
// dozens of times its size in memory.
inline constexpr std::size_t kDefaultMaxSourceFileBytes = std::size_t{8} << 20;

}  // namespace talvek::semantic

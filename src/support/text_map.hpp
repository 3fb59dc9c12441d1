// A hash map keyed by text that can be looked up with a string_view, for the layers below
// semantic (which has its own of the same shape).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace talvek {

struct TransparentTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

template <class V>
using TextKeyedMap = std::unordered_map<std::string, V, TransparentTextHash, std::equal_to<>>;

}  // namespace talvek

#include "core/strategy.hpp"

#include <string>

#include <fmt/format.h>

namespace talvek {

std::string lower_case_for_keywords(std::string_view text) {
  constexpr std::string_view kKelvin = "\xE2\x84\xAA";  // U+212A
  constexpr std::string_view kDottedCapitalI = "\xC4\xB0";  // U+0130
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with(kKelvin)) {
      out.push_back('k');
      i += kKelvin.size();
    } else if (rest.starts_with(kDottedCapitalI)) {
      out += "i\xCC\x87";  // "i" + U+0307 COMBINING DOT ABOVE
      i += kDottedCapitalI.size();
    } else {
      const char c = text[i++];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return out;
}

TextResult<LockfileStrategy> parse_lockfile_strategy(std::string_view text) {
  const std::string lower = lower_case_for_keywords(text);
  if (lower == "none") return LockfileStrategy::None;
  if (lower == "direct") return LockfileStrategy::Direct;
  if (lower == "full") return LockfileStrategy::Full;
  return std::unexpected(fmt::format("Invalid lockfile strategy '{}'. Expected: none, direct, full", text));
}

TextResult<RootTsconfigStrategy> parse_root_tsconfig_strategy(std::string_view text) {
  const std::string lower = lower_case_for_keywords(text);
  if (lower == "all") return RootTsconfigStrategy::All;
  if (lower == "aliases") return RootTsconfigStrategy::Aliases;
  if (lower == "none") return RootTsconfigStrategy::None;
  return std::unexpected(fmt::format("Invalid root tsconfig strategy '{}'. Expected: all, aliases, none", text));
}

}  // namespace talvek

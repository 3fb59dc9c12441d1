// Helpers of the lockfile tests: a readable form of a record and text edits.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lockfile/parsed.hpp"

namespace talvek::testing {

// key → "version|integrity|name=range,..." ("-" for no integrity).
inline std::map<std::string, std::string> summary(const lockfile::ParsedLockfile& record) {
  std::map<std::string, std::string> out;
  for (const auto& [key, package] : record.packages) {
    std::string text = std::string(package.version) + "|" + std::string(package.integrity.value_or("-")) + "|";
    for (const auto& [name, range] : package.dependency_ranges) text += std::string(name) + "=" + std::string(range) + ",";
    out.emplace(key, text);
  }
  return out;
}

// `text` with every `from` replaced by `to`.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

}  // namespace talvek::testing

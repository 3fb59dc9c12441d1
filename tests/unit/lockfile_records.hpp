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

// key → the name of the entry's package.
inline std::map<std::string, std::string> names(const lockfile::ParsedLockfile& record) {
  std::map<std::string, std::string> out;
  for (const auto& [key, package] : record.packages) out.emplace(key, package.name);
  return out;
}

// A pnpm lockfile of version 9 in which `importer` depends on debug 4.3.4, which depends on ms 2.1.2.
inline std::string small_pnpm_lockfile(std::string_view importer) {
  return "lockfileVersion: '9.0'\nimporters:\n  " + std::string(importer) +
         ":\n    dependencies:\n      debug: {specifier: 4.3.4, version: 4.3.4}\n"
         "packages:\n  debug@4.3.4:\n    resolution: {integrity: sha512-D}\n  ms@2.1.2:\n    resolution: {integrity: sha512-M}\n"
         "snapshots:\n  debug@4.3.4:\n    dependencies:\n      ms: 2.1.2\n  ms@2.1.2: {}\n";
}

// `text` with every `from` replaced by `to`.
inline std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
  return text;
}

}  // namespace talvek::testing

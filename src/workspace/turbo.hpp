// The Turbo configuration file of the workspace root and its `globalDependencies`.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace talvek {

inline constexpr const char* kTurboLogTarget = "talvek::workspace::turbo";

// "turbo.json" in the root when it is a regular file, else "turbo.jsonc" when it is one, else none.
std::optional<std::string> find_turbo_config(const std::string& root);

// The `globalDependencies` of the configuration find_turbo_config names, in file order (empty when
// the key is absent). None without a configuration, or after one WARN when it cannot be read,
// stripped of comments or parsed (a null or non-array value, a non-string entry); the other file
// is then not tried.
std::optional<std::vector<std::string>> read_turbo_global_dependencies(const std::string& root);

}  // namespace talvek

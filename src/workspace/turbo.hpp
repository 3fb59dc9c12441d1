// The Turbo configuration file of the workspace root.
#pragma once

#include <optional>
#include <string>

namespace talvek {

inline constexpr const char* kTurboLogTarget = "talvek::workspace::turbo";

// "turbo.json" in the root when it is a regular file, else "turbo.jsonc" when it is one, else none.
std::optional<std::string> find_turbo_config(const std::string& root);

}  // namespace talvek

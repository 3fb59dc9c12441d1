#include "workspace/turbo.hpp"

#include "support/fs.hpp"
#include "support/paths.hpp"

namespace talvek {

std::optional<std::string> find_turbo_config(const std::string& root) {
  for (const char* name : {"turbo.json", "turbo.jsonc"}) {
    std::string path = join_path(root, name);
    if (is_regular_file(path)) return path;
  }
  return std::nullopt;
}

}  // namespace talvek

// Fuzz target for ignore files: the input is the file's text, a NUL byte and paths to match (one
// a line; a trailing '/' asks about a directory).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/ignore.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  talvek::IgnoreRules rules;
  std::vector<std::string> errors;
  rules.add_text(input.substr(0, split), &errors);
  if (split == std::string_view::npos) return 0;
  std::string_view paths = input.substr(split + 1);
  while (!paths.empty()) {
    const std::size_t end = paths.find('\n');
    std::string_view path = paths.substr(0, end);
    const bool is_dir = path.ends_with('/');
    if (is_dir) path.remove_suffix(1);
    if (!path.empty()) (void)rules.match(path, is_dir);
    if (end == std::string_view::npos) break;
    paths.remove_prefix(end + 1);
  }
  return 0;
}

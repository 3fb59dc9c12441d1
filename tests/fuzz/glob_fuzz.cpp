// Fuzz target for the glob compiler: the input is a pattern, a newline and paths (one a line).
// A compiled pattern must answer every path as the matcher without shortcuts does.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string_view pattern = input.substr(0, newline);
  auto glob = talvek::Glob::compile(pattern);
  if (!glob || newline == std::string_view::npos) return 0;
  std::string_view paths = input.substr(newline + 1);
  while (!paths.empty()) {
    const std::size_t end = paths.find('\n');
    const std::string_view path = paths.substr(0, end);
    if (glob->matches(path) != glob->matches_without_shortcuts(path)) {
      std::fprintf(stderr, "pattern %s and path %s: the two matchers differ\n", std::string(pattern).c_str(),
                   std::string(path).c_str());
      std::abort();
    }
    if (end == std::string_view::npos) break;
    paths.remove_prefix(end + 1);
  }
  return 0;
}

// Fuzz target for the reader of git's diff output: any text gives records without a crash, a
// sanitizer report or a hang (hunk headers count only at line starts, so time stays linear).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "git/diff.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::size_t unnamed = 0;
  (void)talvek::parse_diff(std::string_view(reinterpret_cast<const char*>(data), size), &unnamed);
  return 0;
}

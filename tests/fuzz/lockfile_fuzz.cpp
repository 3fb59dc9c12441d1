// Fuzz target for the lockfile readers: the first byte picks the format (npm, bun, yarn classic,
// yarn berry, pnpm), the rest is the file. Any text gives a record or an error value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lockfile/formats.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: (void)talvek::lockfile::parse_npm_lockfile(text); break;
    case 1: (void)talvek::lockfile::parse_bun_lockfile(text); break;
    case 2: (void)talvek::lockfile::parse_yarn_lockfile(text, std::vector<std::string>{}); break;
    case 3: {
      talvek::lockfile::ParsedLockfile record;
      (void)talvek::lockfile::read_yarn_berry_entries(text, record);
      break;
    }
    default: (void)talvek::lockfile::parse_pnpm_lockfile(text); break;
  }
  return 0;
}

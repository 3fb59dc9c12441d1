// Fuzz target for the configuration readers: the JSONC comment stripper (whose output must keep
// the input's length, so that offsets stay true) and tsconfig reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/tsconfig.hpp"
#include "support/jsonc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto stripped = talvek::strip_json_comments(text); stripped && stripped->size() != text.size()) std::abort();
  (void)talvek::parse_tsconfig_file(text);
  (void)talvek::parse_tsconfig_json(text);
  return 0;
}

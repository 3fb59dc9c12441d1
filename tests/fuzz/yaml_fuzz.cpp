// Fuzz target for the YAML reader: documents, aliases (bounded expansion) and nesting (bounded
// depth) give nodes or an error value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "support/yaml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto documents = talvek::parse_yaml_documents(text)) {
    for (const talvek::YamlNode& node : *documents) (void)node.dump();
  }
  (void)talvek::parse_yaml_single_mapping(text);
  return 0;
}

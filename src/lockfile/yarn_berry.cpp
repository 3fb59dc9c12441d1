#include <array>

#include <fmt/format.h>

#include "lockfile/formats.hpp"
#include "lockfile/yaml_tree.hpp"
#include "support/text.hpp"

namespace talvek::lockfile {

namespace {

// The members of a yarn.lock in the YAML format that are read.
const YamlShape& yarn_berry_shape() {
  static const YamlShape text{.keep_text = true};
  static const YamlShape ranges{.members = {{"*", &text}}};
  static const YamlShape entry{.members = {{"version", &text},
                                           {"resolution", &text},
                                           {"checksum", &text},
                                           {"dependencies", &ranges},
                                           {"optionalDependencies", &ranges},
                                           {"peerDependencies", &ranges}}};
  static const YamlShape metadata{.members = {{"cacheKey", &text}}};
  static const YamlShape root{.members = {{"__metadata", &metadata}, {"*", &entry}}};
  return root;
}

// The package name of an entry key's first descriptor ("@s/p@npm:^1.0.0, @s/p@npm:^1.1.0" → @s/p;
// "p@patch:p@npm%3A1.0.0#./fix.patch" → p); empty for a descriptor that starts with its protocol.
std::string_view descriptor_name(std::string_view key) {
  const std::string_view descriptor = trim_white_space(key.substr(0, key.find(',')));
  static constexpr std::array<std::string_view, 6> kProtocols = {"@npm:",  "@workspace:", "@patch:",
                                                                 "@file:", "@link:",      "@portal:"};
  for (const std::string_view protocol : kProtocols) {
    if (const std::size_t at = descriptor.rfind(protocol); at != std::string_view::npos) return descriptor.substr(0, at);
  }
  const std::size_t at = descriptor.rfind('@');
  if (at == std::string_view::npos || at == 0) return descriptor;
  return descriptor.substr(0, at);
}

// Builds the record from the root's members as they are read.
class YarnBerryRecordBuilder final : public YamlMemberSink {
 public:
  explicit YarnBerryRecordBuilder(ParsedLockfile& record) : record_(record) {}

  void restart() override {
    record_.cache_key.reset();
    record_.packages.clear();
  }

  void member(std::span<const std::string_view> keys, YamlValue&& value) override {
    if (keys.size() != 1) return;
    const std::string_view key = keys[0];
    if (key == "__metadata") {
      if (const YamlValue* cache_key = value.find("cacheKey")) record_.cache_key = std::string(yaml_scalar_text(*cache_key));
      return;
    }
    if (key.find('@') == std::string_view::npos || descriptor_name(key).empty()) return;
    LockfilePackage package{.name = descriptor_name(key)};
    if (const YamlValue* version = value.find("version")) package.version = yaml_scalar_text(*version);
    if (const YamlValue* checksum = value.find("checksum")) package.integrity = yaml_scalar_text(*checksum);
    // The key lists the descriptors that resolve to the instance, and one more descriptor
    // changes no instance: the resolution (the locator) names it.
    const YamlValue* resolution = value.find("resolution");
    std::string_view instance = resolution != nullptr ? yaml_scalar_text(*resolution) : std::string_view();
    if (instance.empty()) instance = key;
    // A workspace's own entry gives no edges: its dependencies are its manifest's, whose importers
    // the source analysis finds, and as edges they would reach every importer of the workspace.
    const bool workspace = instance.find("@workspace:") != std::string_view::npos;
    for (const std::string_view section : {"dependencies", "optionalDependencies", "peerDependencies"}) {
      const YamlValue* dependencies = workspace ? nullptr : value.find(section);
      if (dependencies == nullptr) continue;
      for (const auto& [name, range_value] : dependencies->members) {
        std::string_view range = yaml_scalar_text(range_value);
        if (range.starts_with("npm:")) range.remove_prefix(4);
        package.dependency_ranges.emplace_back(name, range);
      }
    }
    finish_ranges(package);
    record_.insert_stored(instance, std::move(package));
  }

 private:
  ParsedLockfile& record_;
};

}  // namespace

Result<void> read_yarn_berry_entries(std::string_view text, ParsedLockfile& record) {
  YarnBerryRecordBuilder builder(record);
  TextResult<std::vector<YamlValue>> documents = read_yaml_pruned(text, yarn_berry_shape(), record.arena, &builder, 1);
  if (!documents) return std::unexpected(AffectedError::parse(fmt::format("yarn berry lockfile: {}", documents.error())));
  if (documents->size() > 1) {
    return std::unexpected(AffectedError::parse(
        fmt::format("yarn berry lockfile: expected a single YAML document, found {}", documents->size())));
  }
  // A document that is not a mapping has no members: the record stays empty.
  return {};
}

}  // namespace talvek::lockfile

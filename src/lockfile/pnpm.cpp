#include <fmt/format.h>

#include "lockfile/formats.hpp"
#include "lockfile/yaml_tree.hpp"

namespace talvek::lockfile {

namespace {

// The members of pnpm-lock.yaml that are read; everything else is dropped while parsing.
const YamlShape& pnpm_shape() {
  static const YamlShape leaf;
  static const YamlShape section{.members = {{"*", &leaf}}};
  static const YamlShape importer{
      .members = {{"dependencies", &section}, {"devDependencies", &section}, {"optionalDependencies", &section}}};
  static const YamlShape importers{.members = {{"*", &importer}}};
  static const YamlShape resolution{.members = {{"integrity", &leaf}}};
  static const YamlShape package{
      .members = {{"dependencies", &section}, {"optionalDependencies", &section}, {"resolution", &resolution}}};
  static const YamlShape packages{.members = {{"*", &package}}};
  static const YamlShape snapshot{.members = {{"dependencies", &section}, {"optionalDependencies", &section}}};
  static const YamlShape snapshots{.members = {{"*", &snapshot}}};
  static const YamlShape root{.members = {{"importers", &importers}, {"packages", &packages}, {"snapshots", &snapshots}}};
  return root;
}

// The version in a package key: "/react-dom@18.2.0_react@18.2.0" and "react-dom@18.2.0(react@18.2.0)"
// both give 18.2.0; a key without a version "@" gives none.
std::string_view version_from_key(std::string_view key) {
  if (key.starts_with('/')) key.remove_prefix(1);
  key = key.substr(0, key.find('('));
  const std::size_t at = key.find('@', 1);
  if (at == std::string_view::npos || key.empty()) return {};
  const std::string_view version = key.substr(at + 1);
  return version.substr(0, version.find('_'));
}

// The string-valued members of an entry's "dependencies" and "optionalDependencies".
void append_ranges(const YamlValue& entry, LockfilePackage& package) {
  // An entry usually gets its ranges once; a key given again grows the vector as usual.
  if (package.dependency_ranges.empty()) {
    std::size_t count = 0;
    for (const std::string_view section : {"dependencies", "optionalDependencies"}) {
      if (const YamlValue* dependencies = entry.find(section)) count += dependencies->members.size();
    }
    package.dependency_ranges.reserve(count);
  }
  for (const std::string_view section : {"dependencies", "optionalDependencies"}) {
    const YamlValue* dependencies = entry.find(section);
    if (dependencies == nullptr) continue;
    for (const auto& [name, range] : dependencies->members) {
      if (range.is_string()) package.dependency_ranges.emplace_back(name, range.text);
    }
  }
}

// Builds the record from the members of "importers", "packages" and "snapshots", in any order.
// Lockfiles of version 9 keep each instance's dependencies under "snapshots", keyed like
// "packages" (with peer suffixes where the instance has peers): their edges join the entry of the
// same key, and an instance that only "snapshots" names becomes an entry of its own.
class PnpmRecordBuilder final : public YamlMemberSink {
 public:
  explicit PnpmRecordBuilder(ParsedLockfile& record) : record_(record) {}

  void restart() override {
    record_.direct_dependencies.clear();
    record_.packages.clear();
  }

  void member(std::span<const std::string_view> keys, YamlValue&& value) override {
    if (keys.size() == 2) add(keys[0], keys[1], value);
  }

  // The members of a document that no sink took.
  void add_document(const YamlValue& root) {
    for (const std::string_view section : {"importers", "packages", "snapshots"}) {
      if (const YamlValue* members = root.find(section)) {
        for (const auto& [key, value] : members->members) add(section, key, value);
      }
    }
  }

  void finish() {
    for (auto& [key, package] : record_.packages) finish_ranges(package);
  }

 private:
  void add(std::string_view section, std::string_view key, const YamlValue& value) {
    if (section == "importers") {
      for (const std::string_view dependency_section : kDependencySections) {
        if (const YamlValue* dependencies = value.find(dependency_section)) {
          for (const auto& [name, range] : dependencies->members) record_.direct_dependencies.emplace(name);
        }
      }
      return;
    }
    if (section != "packages" && section != "snapshots") return;
    LockfilePackage& package =
        record_.packages.try_emplace(key, LockfilePackage{.version = version_from_key(key)}).first->second;
    append_ranges(value, package);
    if (section == "packages") {
      package.integrity.reset();
      if (const YamlValue* resolution = value.find("resolution")) {
        if (const YamlValue* integrity = resolution->find("integrity"); integrity != nullptr && integrity->is_string()) {
          package.integrity = integrity->text;
        }
      }
    }
  }

  ParsedLockfile& record_;
};

}  // namespace

Result<ParsedLockfile> parse_pnpm_lockfile(std::string_view text) {
  ParsedLockfile record;
  PnpmRecordBuilder builder(record);
  // One document is read member by member; several are merged whole first.
  const bool several = may_hold_several_documents(text);
  TextResult<std::vector<YamlValue>> documents =
      read_yaml_pruned(text, pnpm_shape(), record.arena, several ? nullptr : &builder, 2);
  if (!documents) return std::unexpected(AffectedError::parse(fmt::format("pnpm lockfile: {}", documents.error())));
  if (documents->empty()) return std::unexpected(AffectedError::parse("pnpm lockfile: empty input"));
  YamlValue root = merge_yaml_documents(std::move(*documents));
  builder.add_document(root);
  builder.finish();
  return record;
}

}  // namespace talvek::lockfile

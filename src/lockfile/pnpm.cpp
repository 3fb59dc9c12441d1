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
  for (const std::string_view section : {"dependencies", "optionalDependencies"}) {
    const YamlValue* dependencies = entry.find(section);
    if (dependencies == nullptr) continue;
    for (const auto& [name, range] : dependencies->members) {
      if (range.is_string()) package.dependency_ranges.emplace_back(name, range.text);
    }
  }
}

}  // namespace

Result<ParsedLockfile> parse_pnpm_lockfile(std::string_view text) {
  ParsedLockfile record;
  TextResult<std::vector<YamlValue>> documents = read_yaml_pruned(text, pnpm_shape(), record.arena);
  if (!documents) return std::unexpected(AffectedError::parse(fmt::format("pnpm lockfile: {}", documents.error())));
  if (documents->empty()) return std::unexpected(AffectedError::parse("pnpm lockfile: empty input"));
  YamlValue root = std::move(documents->front());
  for (std::size_t i = 1; i < documents->size(); ++i) merge_yaml(root, std::move((*documents)[i]));
  documents->clear();

  if (const YamlValue* importers = root.find("importers")) {
    for (const auto& [id, importer] : importers->members) {
      for (const std::string_view section : kDependencySections) {
        if (const YamlValue* dependencies = importer.find(section)) {
          for (const auto& [name, value] : dependencies->members) record.direct_dependencies.emplace(name);
        }
      }
    }
  }
  if (const YamlValue* packages = root.find("packages")) {
    record.packages.reserve(packages->members.size());
    for (const auto& [key, entry] : packages->members) {
      LockfilePackage package{.version = version_from_key(key)};
      append_ranges(entry, package);
      if (const YamlValue* resolution = entry.find("resolution")) {
        if (const YamlValue* integrity = resolution->find("integrity"); integrity != nullptr && integrity->is_string()) {
          package.integrity = integrity->text;
        }
      }
      finish_ranges(package);
      record.insert_stored(key, std::move(package));
    }
  }
  // Lockfiles of version 9 keep each instance's dependencies under "snapshots", keyed like
  // "packages" (with peer suffixes where the instance has peers). Their edges join the entry of the
  // same key; an instance that only "snapshots" names becomes an entry of its own.
  if (const YamlValue* snapshots = root.find("snapshots")) {
    for (const auto& [key, entry] : snapshots->members) {
      const auto found = record.packages.find(key);
      LockfilePackage* package = nullptr;
      if (found != record.packages.end()) {
        package = &found->second;
      } else {
        package = &record.packages.emplace(key, LockfilePackage{.version = version_from_key(key)}).first->second;
      }
      append_ranges(entry, *package);
      finish_ranges(*package);
    }
  }
  return record;
}

}  // namespace talvek::lockfile

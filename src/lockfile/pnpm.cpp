#include <algorithm>
#include <iterator>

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
  static const YamlShape package{.members = {{"name", &leaf},
                                             {"version", &leaf},
                                             {"dependencies", &section},
                                             {"optionalDependencies", &section},
                                             {"resolution", &resolution}}};
  static const YamlShape packages{.members = {{"*", &package}}};
  static const YamlShape snapshot{.members = {{"dependencies", &section}, {"optionalDependencies", &section}}};
  static const YamlShape snapshots{.members = {{"*", &snapshot}}};
  // A lockfile of one project before version 9 has no "importers": its dependency sections
  // stand at the top level.
  static const YamlShape root{.members = {{"importers", &importers},
                                          {"packages", &packages},
                                          {"snapshots", &snapshots},
                                          {"dependencies", &section},
                                          {"devDependencies", &section},
                                          {"optionalDependencies", &section}}};
  return root;
}

bool is_dependency_section(std::string_view name) {
  return std::ranges::find(kDependencySections, name) != std::end(kDependencySections);
}

struct KeyParts {
  std::string_view name;
  std::string_view version;  // empty when the key gives none
};

// The name and version of a package key in the forms of the lockfile versions: "/debug/4.3.4",
// "/@babel/core/7.20.0" and "/react-dom/17.0.2_react@17.0.2" (5: the version after a "/", peers
// after "_"), "/react-dom@17.0.2(react@17.0.2)" (6) and "react-dom@17.0.2(react@17.0.2)" (9).
KeyParts key_parts(std::string_view key) {
  if (key.starts_with('/')) key.remove_prefix(1);
  std::size_t from = 0;
  if (key.starts_with('@')) {
    const std::size_t scope_end = key.find('/');
    if (scope_end == std::string_view::npos) return {key, {}};
    from = scope_end + 1;
  }
  const std::size_t end = key.find_first_of("@/(", from);
  if (end == std::string_view::npos || key[end] == '(') return {key.substr(0, end), {}};
  std::string_view version = key.substr(end + 1);
  version = version.substr(0, version.find('('));
  return {key.substr(0, end), version.substr(0, version.find('_'))};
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

// Builds the record from the members of "importers" (or the top-level dependency sections),
// "packages" and "snapshots", in any order. Lockfiles of version 9 keep each instance's
// dependencies under "snapshots", keyed like "packages" (with peer suffixes where the instance has
// peers): their edges join the entry of the same key, and an instance that only "snapshots" names
// becomes an entry of its own.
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
    for (const std::string_view section :
         {"importers", "packages", "snapshots", "dependencies", "devDependencies", "optionalDependencies"}) {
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
    if (is_dependency_section(section)) {
      record_.direct_dependencies.emplace(key);
      return;
    }
    if (section != "packages" && section != "snapshots") return;
    const KeyParts parts = key_parts(key);
    LockfilePackage& package =
        record_.packages.try_emplace(key, LockfilePackage{.name = parts.name, .version = parts.version})
            .first->second;
    append_ranges(value, package);
    if (section == "packages") {
      // Entries of git, tarball and directory sources name their package and version themselves.
      if (const YamlValue* name = value.find("name"); name != nullptr && name->is_string()) package.name = name->text;
      if (const YamlValue* version = value.find("version"); version != nullptr && version->is_string()) {
        package.version = version->text;
      }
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

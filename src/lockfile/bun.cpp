// bun.lock: JSON with comments and trailing commas, blanked by the JSONC stripper and then read
// through simdjson's On-Demand reader, which checks every value it does not use so that text
// which is still not JSON fails wherever it stands.
#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lockfile/formats.hpp"
#include "lockfile/json_scan.hpp"
#include "support/jsonc.hpp"

namespace talvek::lockfile {

namespace {

using namespace json_scan;  // NOLINT(google-build-using-namespace)

// ---- the record ----------------------------------------------------------------------------------

using Names = std::vector<std::string_view>;

// The keys of a workspace's three dependency sections; a later occurrence of a section replaces
// the earlier, as it would in a parsed object.
error_code read_workspace(od::value& value, int depth, std::array<Names, std::size(kDependencySections)>& sections) {
  for (Names& names : sections) names.clear();
  return for_each_member(value, depth, [&](std::string_view key, od::value& item) {
    std::size_t section = 0;
    while (section < sections.size() && key != kDependencySections[section]) ++section;
    if (section == sections.size()) return check_value(item, depth + 1);
    Names& names = sections[section];
    names.clear();
    return for_each_member(item, depth + 1, [&](std::string_view name, od::value& range) {
      names.push_back(name);
      return check_value(range, depth + 2);
    });
  });
}

// Each member of "workspaces" gives its sections' keys; a later duplicate member replaces the earlier.
error_code read_workspaces(od::value& value, int depth, std::unordered_map<std::string_view, Names>& direct) {
  direct.clear();
  std::array<Names, std::size(kDependencySections)> sections;
  return for_each_member(value, depth, [&](std::string_view key, od::value& item) {
    if (const error_code error = read_workspace(item, depth + 1, sections)) return error;
    Names& names = direct[key];
    names.clear();
    for (const Names& section : sections) names.insert(names.end(), section.begin(), section.end());
    return SUCCESS;
  });
}

// An integrity value among an entry's elements: sha1-, sha256-, sha384- or sha512- followed by the digest.
bool is_integrity(std::string_view text) {
  if (text.size() > 4 && text.starts_with("sha1-")) return true;
  return text.size() > 6 && (text.starts_with("sha256-") || text.starts_with("sha384-") || text.starts_with("sha512-"));
}

// The string members of an object of ranges (at nesting `depth`); other members are checked.
error_code read_ranges(od::value& value, int depth, ParsedLockfile& record, LockfilePackage& package) {
  return for_each_member(value, depth, [&](std::string_view name, od::value& item) {
    std::optional<std::string_view> range;
    if (const error_code error = read_string(item, depth + 1, range)) return error;
    if (range) package.dependency_ranges.emplace_back(record.store(name), record.store(*range));
    return SUCCESS;
  });
}

// One "packages" member's array: the first element is the version text; every later object
// element gives ranges (its string members, and those of its "dependencies" and
// "optionalDependencies"); the first later integrity-looking string is the integrity.
error_code read_entry(od::array& array, int depth, ParsedLockfile& record, LockfilePackage& package) {
  bool first = true;
  std::optional<std::string_view> integrity;
  for (auto element : array) {
    od::value item;
    if (const error_code error = std::move(element).get(item)) return error;
    od::json_type type;
    if (const error_code error = item.type().get(type)) return error;
    if (first) {
      first = false;
      std::optional<std::string_view> version;
      if (const error_code error = read_string(item, depth + 1, version)) return error;
      if (version) package.version = record.store(*version);
      continue;
    }
    if (type == od::json_type::string) {
      std::string_view text;
      if (const error_code error = string_text(item, text)) return error;
      if (!integrity && is_integrity(text)) integrity = record.store(text);
      continue;
    }
    const error_code error = for_each_member(item, depth + 1, [&](std::string_view name, od::value& member) {
      od::json_type member_type;
      if (const error_code type_error = member.type().get(member_type)) return type_error;
      // bun writes the ranges inside the entry's "dependencies" and "optionalDependencies".
      if (member_type == od::json_type::object && (name == "dependencies" || name == "optionalDependencies")) {
        return read_ranges(member, depth + 2, record, package);
      }
      std::optional<std::string_view> range;
      if (const error_code range_error = read_string(member, depth + 2, range)) return range_error;
      if (range) package.dependency_ranges.emplace_back(record.store(name), record.store(*range));
      return SUCCESS;
    });
    if (error) return error;
  }
  package.integrity = integrity;
  finish_ranges(package);
  return SUCCESS;
}

// The package of a "packages" key, the last name of its path: an instance nested below the
// packages that need it has their names in front ("debug/ms" is an ms below debug, "@a/b/@c/d" a
// @c/d below @a/b). The dependents of the name lead to the packages above it.
std::string_view name_from_path_key(std::string_view key) {
  const std::size_t last = key.rfind('/');
  if (last == std::string_view::npos || last == 0) return key;
  const std::size_t before = key.rfind('/', last - 1);
  const std::size_t start = before == std::string_view::npos ? 0 : before + 1;
  return key[start] == '@' ? key.substr(start) : key.substr(last + 1);
}

// Each member of "packages" whose value is an array is an entry (the map is sized for `text_size`); a later duplicate key replaces
// the earlier (and removes it when its value is not an array).
error_code read_packages(od::value& value, int depth, std::size_t text_size, ParsedLockfile& record) {
  record.packages.clear();
  record.packages.reserve(text_size / 256);  // an entry takes a few hundred bytes of text
  return for_each_member(value, depth, [&](std::string_view key, od::value& item) {
    od::json_type entry_type;
    if (const error_code error = item.type().get(entry_type)) return error;
    if (entry_type != od::json_type::array) {
      record.packages.erase(key);
      return check_value(item, depth + 1);
    }
    od::array array;
    if (const error_code error = item.get_array().get(array)) return error;
    LockfilePackage package;
    if (const error_code error = read_entry(array, depth + 1, record, package)) return error;
    const std::string_view stored = record.store(key);
    package.name = name_from_path_key(stored);
    record.insert_stored(stored, std::move(package));
    return SUCCESS;
  });
}

// The record of a document whose top level is an object; `object_root` false (and nothing read)
// for any other top level.
error_code read_document(simdjson::padded_string_view json, ParsedLockfile& record, bool& object_root) {
  od::parser parser;
  od::document document;
  if (const error_code error = parser.iterate(json).get(document)) return error;
  od::json_type root_type;
  if (const error_code error = document.type().get(root_type)) return error;
  object_root = root_type == od::json_type::object;
  if (!object_root) return SUCCESS;

  std::unordered_map<std::string_view, Names> direct;
  const error_code error = for_each_root_member(document, [&](std::string_view key, od::value& value) {
    if (key == "workspaces") return read_workspaces(value, 2, direct);
    if (key == "packages") return read_packages(value, 2, json.size(), record);
    return check_value(value, 2);
  });
  if (error) return error;
  // Past the end of the top level, the location is out of bounds unless more text follows.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return simdjson::TRAILING_CONTENT;
  for (const auto& [workspace, names] : direct) {
    for (std::string_view name : names) record.direct_dependencies.emplace(name);
  }
  return SUCCESS;
}

}  // namespace

Result<ParsedLockfile> parse_bun_lockfile(std::string_view text) {
  TextResult<std::string> stripped = strip_json_comments(text);
  if (!stripped) return unexpected(AffectedError::parse(fmt::format("bun lockfile: {}", stripped.error())));
  std::string& json = *stripped;
  const std::size_t length = json.size();
  ParsedLockfile record;
  bool object_root = true;
  // The padding simdjson reads past the end, in the stripped text's own buffer.
  json.append(simdjson::SIMDJSON_PADDING, ' ');
  const error_code error =
      read_document(simdjson::padded_string_view(std::string_view(json.data(), length), json.size()), record, object_root);
  json.resize(length);
  // The stripper keeps every position, so a syntax error names its place in the file.
  const std::optional<std::string> failure = read_failure(error, object_root, json);
  if (!failure) return record;
  return unexpected(AffectedError::parse(fmt::format("bun lockfile: {}", *failure)));
}

}  // namespace talvek::lockfile

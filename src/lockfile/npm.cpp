// package-lock.json through simdjson's On-Demand reader: one look at the top level for
// "lockfileVersion", then one pass that reads "packages" (versions 2 and 3) or the nested
// "dependencies" (version 1) and checks every value it does not use, so that text which is not
// JSON fails wherever it stands.
#include <simdjson.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "lockfile/formats.hpp"
#include "lockfile/json_scan.hpp"

namespace talvek::lockfile {

namespace {

using namespace json_scan;  // NOLINT(google-build-using-namespace)
// The nested "dependencies" objects of version 1 below this level are not read.
constexpr int kMaxNestedLevel = 64;

// ---- the entries ---------------------------------------------------------------------------------

using Ranges = std::vector<std::pair<std::string_view, std::string_view>>;

// The members of a range section: each name with its value if a string, else empty. A later
// occurrence of the same section replaces the earlier, as it would in a parsed object.
error_code read_ranges(od::value& value, int depth, Ranges& out) {
  out.clear();
  return for_each_member(value, depth, [&](std::string_view name, od::value& item) {
    std::optional<std::string_view> range;
    if (const error_code error = read_string(item, depth + 1, range)) return error;
    out.emplace_back(name, range.value_or(std::string_view()));
    return SUCCESS;
  });
}

// What one entry object says, as views of the input (or of the parser's buffer for escaped text)
// until they are stored.
struct EntryFields {
  std::string_view version;
  std::optional<std::string_view> integrity;
  std::array<Ranges, std::size(kDependencySections)> sections;  // reused from entry to entry

  void clear() {
    version = {};
    integrity.reset();
    for (Ranges& ranges : sections) ranges.clear();
  }
};

// "version", "integrity" and the three dependency sections of a "packages" member; anything
// else, and a member that is not an object, reads as absent.
error_code read_entry_fields(od::value& value, int depth, EntryFields& fields) {
  fields.clear();
  return for_each_member(value, depth, [&](std::string_view key, od::value& item) -> error_code {
    if (key == "version" || key == "integrity") {
      std::optional<std::string_view> text;
      if (const error_code error = read_string(item, depth + 1, text)) return error;
      if (key == "version") {
        fields.version = text.value_or(std::string_view());
      } else {
        fields.integrity = text;
      }
      return SUCCESS;
    }
    for (std::size_t i = 0; i < fields.sections.size(); ++i) {
      if (key == kDependencySections[i]) return read_ranges(item, depth + 1, fields.sections[i]);
    }
    return check_value(item, depth + 1);
  });
}

// The sections' names, in section order (duplicates are harmless: they go into a set).
std::vector<std::string_view> section_names(const EntryFields& fields) {
  std::vector<std::string_view> names;
  for (const Ranges& ranges : fields.sections) {
    for (const auto& [name, range] : ranges) names.push_back(name);
  }
  return names;
}

LockfilePackage stored_package(ParsedLockfile& record, std::string_view version,
                               std::optional<std::string_view> integrity, std::span<const Ranges> sections) {
  LockfilePackage package;
  package.version = record.store(version);
  if (integrity) package.integrity = record.store(*integrity);
  std::size_t count = 0;
  for (const Ranges& ranges : sections) count += ranges.size();
  package.dependency_ranges.reserve(count);
  for (const Ranges& ranges : sections) {
    for (const auto& [name, range] : ranges) package.dependency_ranges.emplace_back(record.store(name), record.store(range));
  }
  finish_ranges(package);
  return package;
}

// Versions 2 and 3. Each member key without "node_modules/" (the root "" and the workspace
// members) gives direct dependencies; a later duplicate key replaces the earlier one's.
class PackagesReader {
 public:
  // `text_size` sizes the map: an entry takes a few hundred bytes of text.
  PackagesReader(ParsedLockfile& record, std::size_t text_size) : record_(record), expected_entries_(text_size / 256) {}

  error_code read(od::value& value, int depth) {
    record_.packages.clear();
    record_.packages.reserve(expected_entries_);
    direct_.clear();
    return for_each_member(value, depth, [&](std::string_view key, od::value& item) {
      if (const error_code error = read_entry_fields(item, depth + 1, fields_)) return error;
      if (key.find("node_modules/") == std::string_view::npos) direct_[key] = section_names(fields_);
      if (!package_name_from_key(key).empty()) {
        record_.insert_stored(record_.store(key),
                              stored_package(record_, fields_.version, fields_.integrity, fields_.sections));
      }
      return SUCCESS;
    });
  }

  void finish() {
    for (const auto& [key, names] : direct_) {
      for (std::string_view name : names) record_.direct_dependencies.emplace(name);
    }
  }

 private:
  ParsedLockfile& record_;
  std::size_t expected_entries_;
  EntryFields fields_;
  std::unordered_map<std::string_view, std::vector<std::string_view>> direct_;
};

// Version 1: the nested "dependencies" objects, read depth first. Each entry is keyed by its
// place in the tree as versions 2 and 3 write it ("node_modules/a/node_modules/b" for a b nested
// below a), so that every instance compares with the instance at the same place. As the reader
// meets the nesting before the end of an entry, entries wait in `pending_` (keys stored, the rest
// as views of the input) and only the last of each key (a repeated member) is stored.
class NestedReader {
 public:
  explicit NestedReader(ParsedLockfile& record) : record_(record) {}

  error_code read_top(od::value& value, int depth) {
    pending_.clear();
    record_.direct_dependencies.clear();
    path_.clear();
    return read_level(value, depth, 0);
  }

  void finish() {
    record_.packages.reserve(pending_.size());
    for (auto entry = pending_.rbegin(); entry != pending_.rend(); ++entry) {
      if (record_.packages.contains(entry->key)) continue;  // replaced by a later entry
      for (auto& [name, range] : entry->ranges) {
        name = record_.store(name);
        range = record_.store(range);
      }
      LockfilePackage package;
      package.version = record_.store(entry->version);
      if (entry->integrity) package.integrity = record_.store(*entry->integrity);
      package.dependency_ranges = std::move(entry->ranges);
      finish_ranges(package);
      record_.insert_stored(entry->key, std::move(package));
    }
  }

 private:
  struct Pending {
    std::string_view key;  // stored in the record's arena
    std::string_view version;
    std::optional<std::string_view> integrity;
    Ranges ranges;
  };

  error_code read_level(od::value& value, int depth, int level) {
    if (level > kMaxNestedLevel) return check_value(value, depth);
    return for_each_member(value, depth, [&](std::string_view name, od::value& item) {
      if (level == 0) record_.direct_dependencies.emplace(name);
      return read_member(name, item, depth + 1, level);
    });
  }

  // One member of a "dependencies" object; `path_` is the key of the entry it is nested in,
  // followed by "/" (empty at the top). The reference to its pending entry is taken afresh after
  // each nested read, which may grow `pending_`.
  error_code read_member(std::string_view name, od::value& value, int depth, int level) {
    od::json_type type;
    if (const error_code error = value.type().get(type)) return error;
    if (type != od::json_type::object) return check_value(value, depth);
    od::object object;
    if (const error_code error = value.get_object().get(object)) return error;
    const std::size_t outer = path_.size();
    path_.append("node_modules/").append(name);
    const std::size_t slot = pending_.size();
    pending_.push_back({record_.store(path_), {}, {}, {}});
    for (auto member : object) {
      od::field field;
      if (const error_code error = std::move(member).get(field)) return error;
      std::string_view key;
      if (const error_code error = key_text(field, key)) return error;
      od::value& item = field.value();
      if (key == "version" || key == "integrity") {
        std::optional<std::string_view> text;
        if (const error_code error = read_string(item, depth + 1, text)) return error;
        if (key == "version") {
          pending_[slot].version = text.value_or(std::string_view());
        } else {
          pending_[slot].integrity = text;
        }
      } else if (key == "requires") {
        if (const error_code error = read_ranges(item, depth + 1, pending_[slot].ranges)) return error;
      } else if (key == "dependencies") {
        pending_.resize(slot + 1);  // a later "dependencies" replaces the earlier
        path_.push_back('/');
        const error_code error = read_level(item, depth + 1, level + 1);
        path_.pop_back();
        if (error) return error;
      } else if (const error_code error = check_value(item, depth + 1)) {
        return error;
      }
    }
    path_.resize(outer);
    return SUCCESS;
  }

  ParsedLockfile& record_;
  std::vector<Pending> pending_;
  std::string path_;
};

// "lockfileVersion" as an unsigned integer (the last occurrence counts), without reading the rest.
error_code read_lockfile_version(od::document& document, std::optional<std::uint64_t>& version) {
  return for_each_root_member(document, [&](std::string_view key, od::value& value) {
    if (key != "lockfileVersion") return SUCCESS;
    std::uint64_t number;
    if (value.get_uint64().get(number) == SUCCESS) {
      version = number;
    } else {
      version.reset();
    }
    return SUCCESS;
  });
}

// The record of a document whose top level is an object; `object_root` false (and nothing read)
// for any other top level.
error_code read_document(const simdjson::padded_string& padded, ParsedLockfile& record, bool& object_root) {
  od::parser parser;
  od::document document;
  if (const error_code error = parser.iterate(padded).get(document)) return error;
  od::json_type root_type;
  if (const error_code error = document.type().get(root_type)) return error;
  object_root = root_type == od::json_type::object;
  if (!object_root) return SUCCESS;

  std::optional<std::uint64_t> version;
  if (const error_code error = read_lockfile_version(document, version)) return error;
  const bool flat = version && *version >= 2;
  document.rewind();

  PackagesReader packages(record, padded.size());
  NestedReader nested(record);
  const error_code error = for_each_root_member(document, [&](std::string_view key, od::value& value) {
    if (flat && key == "packages") return packages.read(value, 2);
    if (!flat && key == "dependencies") return nested.read_top(value, 2);
    return check_value(value, 2);
  });
  if (error) return error;
  // Past the end of the top level, the location is out of bounds unless more text follows.
  if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) return simdjson::TRAILING_CONTENT;
  if (flat) {
    packages.finish();
  } else {
    nested.finish();
  }
  return SUCCESS;
}

}  // namespace

Result<ParsedLockfile> parse_npm_lockfile(std::string_view text) {
  ParsedLockfile record;
  bool object_root = true;
  error_code error;
  {
    const simdjson::padded_string padded(text.data(), text.size());
    error = padded.data() == nullptr ? simdjson::MEMALLOC : read_document(padded, record, object_root);
  }
  const std::optional<std::string> failure = read_failure(error, object_root, text);
  if (!failure) return record;
  return unexpected(AffectedError::parse(fmt::format("npm lockfile: {}", *failure)));
}

}  // namespace talvek::lockfile

// yarn.lock: the direct dependencies of the workspace's manifests, then the entries of either the
// YAML format (any "__metadata:" in the text) or the classic line format, read here line by line.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "lockfile/formats.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace talvek::lockfile {

namespace {

// One or more descriptors (optional quote, optional "@", a name, "@", a range, optional quote),
// separated by commas, then a colon. Inside quotes a range may hold anything but a quote, as
// yarn quotes ranges with spaces and colons ("readable-stream@2 || 3", "a@npm:b@^1"). The
// descriptor list is the whole match but its colon, so a match needs no capture (which keeps RE2
// on its fast path).
const RE2& header_pattern() {
  static const RE2 pattern(
      R"re(^(?:"@?[^@"\s]+@[^"]*"|"?@?[^@"\s]+@[^":\s]+"?)(?:,\s*(?:"@?[^@"\s]+@[^"]*"|"?@?[^@"\s]+@[^":\s]+"?))*:)re");
  return pattern;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view unquote(std::string_view text) {
  while (text.starts_with('"')) text.remove_prefix(1);
  while (text.ends_with('"')) text.remove_suffix(1);
  return text;
}

// The package name of a header's first descriptor: `"@s/b@^1.0.0", "@s/b@^1.1.0"` → @s/b,
// `foo@npm:bar@^1.0.0` → foo.
std::string_view descriptor_name(std::string_view header) {
  const std::string_view first = unquote(trim_white_space(header.substr(0, header.find(','))));
  return first.substr(0, first.find('@', 1));
}

// The keys of a manifest's dependency sections (the last of a repeated section); a text that is
// not JSON adds nothing.
void add_manifest_dependencies(const std::string& manifest, ParsedLockfile& record) {
  TextResult<JsonDocument> document = JsonDocument::parse(manifest);
  if (!document) return;
  simdjson::dom::object root;
  if (document->root().get_object().get(root) != simdjson::SUCCESS) return;
  for (std::string_view section_name : kDependencySections) {
    std::optional<simdjson::dom::element> section = json_find_last(root, section_name);
    simdjson::dom::object dependencies;
    if (!section || section->get_object().get(dependencies) != simdjson::SUCCESS) continue;
    for (const simdjson::dom::key_value_pair member : dependencies) record.direct_dependencies.emplace(member.key);
  }
}

// The classic format: headers open entries, indented lines fill them, and a blank line, a
// comment or the next header ends them.
class ClassicReader {
 public:
  explicit ClassicReader(ParsedLockfile& record) : record_(record) {}

  void read(std::string_view text) {
    record_.packages.reserve(text.size() / 256);  // an entry takes a few hundred bytes
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      read_line(line);
    }
    finish_entry();
  }

 private:
  void read_line(std::string_view line) {
    if (trim_white_space(line).empty() || line.starts_with('#')) {
      finish_entry();
      return;
    }
    if (!is_blank(line.front())) {
      finish_entry();
      re2::StringPiece header;
      if (header_pattern().Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::ANCHOR_START, &header, 1)) {
        key_ = std::string_view(header.data(), header.size() - 1);
      }
      return;
    }
    if (key_) read_field(trim_white_space(line));
  }

  void read_field(std::string_view line) {
    if (line.starts_with("version ")) {
      while (line.starts_with("version ")) line.remove_prefix(std::string_view("version ").size());
      package_.version = record_.store(unquote(line));
      return;
    }
    const bool block_header = line == "dependencies:" || line == "optionalDependencies:";
    if (in_block_ || block_header) {
      in_block_ = block_header || read_dependency(line);
      return;
    }
    if (line.starts_with("integrity ")) {
      package_.integrity = record_.store(unquote(line.substr(std::string_view("integrity ").size())));
      return;
    }
    if (line.starts_with("resolved ")) {
      resolved_ = unquote(line.substr(std::string_view("resolved ").size()));
      return;
    }
    in_block_ = false;
  }

  // One line inside a dependency block: `name range` or `"name" range`. False (the block ends)
  // for a line that ends with ":" or cannot be split.
  bool read_dependency(std::string_view line) {
    if (line.ends_with(':')) return false;
    std::string_view name;
    std::string_view range;
    if (line.starts_with('"')) {
      const std::size_t close = line.find('"', 1);
      if (close == std::string_view::npos) return false;
      name = line.substr(1, close - 1);
      range = unquote(trim_white_space(line.substr(close + 1)));
    } else {
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) return false;
      name = unquote(line.substr(0, space));
      range = unquote(line.substr(space + 1));
    }
    ranges_.emplace_back(record_.store(name), record_.store(range));
    return true;
  }

  // The entry is keyed by the instance it locks, "{name}@{version} {resolved}": its header lists
  // the descriptors that resolve to it, and one more descriptor changes no instance.
  void finish_entry() {
    if (key_) {
      package_.dependency_ranges.assign(ranges_.begin(), ranges_.end());
      finish_ranges(package_);
      package_.name = record_.store(descriptor_name(*key_));
      instance_key_.assign(package_.name).append("@").append(package_.version);
      if (resolved_) instance_key_.append(" ").append(*resolved_);
      record_.insert_stored(record_.store(instance_key_), std::move(package_));
    }
    key_.reset();
    resolved_.reset();
    package_ = {};
    ranges_.clear();
    in_block_ = false;
  }

  ParsedLockfile& record_;
  std::optional<std::string_view> key_;       // the open entry's header, a view into the text
  std::optional<std::string_view> resolved_;  // its "resolved" field, a view into the text
  std::string instance_key_;
  LockfilePackage package_;
  // The open entry's ranges, copied out at its end (one allocation of the exact size).
  std::vector<std::pair<std::string_view, std::string_view>> ranges_;
  bool in_block_ = false;
};

// The 1-based number of the first line that is a merge conflict marker ("<<<<<<< ", "=======",
// ">>>>>>> " at the start of a line), if any: the classic reader would skip the markers and read
// both sides of the conflict as entries.
std::optional<std::size_t> conflict_marker_line(std::string_view text) {
  std::size_t first = std::string_view::npos;
  for (const std::string_view marker : {"<<<<<<<", "=======", ">>>>>>>"}) {
    for (std::size_t at = text.find(marker); at != std::string_view::npos && at < first; at = text.find(marker, at + 1)) {
      const std::size_t after = at + marker.size();
      const bool line_start = at == 0 || text[at - 1] == '\n';
      const bool marker_end = after == text.size() || text[after] == ' ' || text[after] == '\r' || text[after] == '\n';
      if (line_start && marker_end) first = at;
    }
  }
  if (first == std::string_view::npos) return std::nullopt;
  return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(first), '\n')) + 1;
}

}  // namespace

Result<ParsedLockfile> parse_yarn_lockfile(std::string_view text, const std::vector<std::string>& manifests) {
  if (const std::optional<std::size_t> line = conflict_marker_line(text)) {
    return std::unexpected(AffectedError::parse(fmt::format("yarn lockfile: merge conflict marker on line {}", *line)));
  }
  ParsedLockfile record;
  for (const std::string& manifest : manifests) add_manifest_dependencies(manifest, record);
  if (text.find("__metadata:") != std::string_view::npos) {
    TALVEK_TRY_VOID(read_yarn_berry_entries(text, record));
    return record;
  }
  ClassicReader(record).read(text);
  return record;
}

}  // namespace talvek::lockfile

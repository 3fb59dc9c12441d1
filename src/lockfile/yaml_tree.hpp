// YAML lockfiles read into a tree of only the members a reader asks for, straight from libyaml's
// events: the bulk of a large lockfile (resolutions, engines, flags) is never stored.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "lockfile/parsed.hpp"
#include "support/error.hpp"

namespace talvek::lockfile {

struct YamlValue {
  enum class Kind : std::uint8_t { Null, String, OtherScalar, Sequence, Mapping };

  Kind kind = Kind::Null;
  // String: the value. OtherScalar: as YAML writes it out ("true", "5"). A kept collection whose
  // members are not kept: its text in the document, trimmed, when the shape asks for it.
  std::string_view text;
  // Mapping: the kept members in document order, each key once.
  std::vector<std::pair<std::string_view, YamlValue>> members;

  // Out of line: the members hold vectors of this type, and some compilers instantiate their
  // destructors where this type is still incomplete.
  YamlValue();
  ~YamlValue();
  YamlValue(const YamlValue&);
  YamlValue(YamlValue&&) noexcept;
  YamlValue& operator=(const YamlValue&);
  YamlValue& operator=(YamlValue&&) noexcept;

  bool is_mapping() const { return kind == Kind::Mapping; }
  bool is_string() const { return kind == Kind::String; }
  // The member `key`, else null.
  const YamlValue* find(std::string_view key) const;
};

// Which members of a mapping are kept, and what of them. A member without a shape is dropped
// with everything under it; a shape without members keeps only the kind (and, with
// `keep_text`, the text) of its value.
struct YamlShape {
  // The key "*" stands for any key not matched by an earlier entry.
  std::vector<std::pair<std::string_view, const YamlShape*>> members;
  bool keep_text = false;

  const YamlShape* member(std::string_view key) const;
};

// Takes the members found at one depth below each document's root (depth 1: the root's own
// members) as they are read, so that a large mapping is never held whole.
class YamlMemberSink {
 public:
  virtual ~YamlMemberSink() = default;
  // The stream is read again from its start: forget every member received so far.
  virtual void restart() = 0;
  // `keys`: the keys from the root down to the member's own, in document order.
  virtual void member(std::span<const std::string_view> keys, YamlValue&& value) = 0;
};

// Every document of `text`, each pruned to `shape`, strings stored in `arena`. A key repeated in
// one mapping is merged into its first occurrence as merge_yaml merges documents (members handed
// to a sink are not: the sink receives each occurrence). Streams with anchors or aliases are read
// through the full tree of support/yaml.hpp and pruned after (the sink is restarted first).
// With a sink, the members at `sink_depth` go to it and are missing from the documents returned.
// Errors: the YAML reader's message.
[[nodiscard]] TextResult<std::vector<YamlValue>> read_yaml_pruned(std::string_view text, const YamlShape& shape,
                                                                  TextArena& arena, YamlMemberSink* sink = nullptr,
                                                                  std::size_t sink_depth = 1);

// Whether `text` may hold more than one document: some line starts with a document marker
// ("---" or "...", then a blank or the line's end). Without one it holds at most one.
bool may_hold_several_documents(std::string_view text);

// `later` merged into `earlier`: a null `later` keeps `earlier`; two mappings merge member by
// member (new keys appended); anything else replaces `earlier`.
void merge_yaml(YamlValue& earlier, YamlValue&& later);

// The documents merged in order with merge_yaml (in one pass over each mapping, however many
// documents repeat its keys); an empty list gives null.
YamlValue merge_yaml_documents(std::vector<YamlValue>&& documents);

// A value as text: strings themselves, other scalars as YAML writes them, kept collection text.
std::string_view yaml_scalar_text(const YamlValue& value);

}  // namespace talvek::lockfile

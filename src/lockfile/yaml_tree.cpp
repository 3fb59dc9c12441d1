#include "lockfile/yaml_tree.hpp"

#include <yaml.h>

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "support/text.hpp"
#include "support/yaml.hpp"

namespace talvek::lockfile {

YamlValue::YamlValue() = default;
YamlValue::~YamlValue() = default;
YamlValue::YamlValue(const YamlValue&) = default;
YamlValue::YamlValue(YamlValue&&) noexcept = default;
YamlValue& YamlValue::operator=(const YamlValue&) = default;
YamlValue& YamlValue::operator=(YamlValue&&) noexcept = default;

namespace {

// Lockfiles nest a few levels. Deeper text is refused: libyaml's scanner looks at every open flow
// level for each token it reads, so a deep text costs time in proportion to its depth (a 20 MB
// text of 1,000 open brackets at a time took 35 s).
constexpr std::size_t kMaxDepth = 64;

using Members = std::vector<std::pair<std::string_view, YamlValue>>;

// `later` over `earlier` without looking inside: true when two mappings were concatenated, whose
// repeated keys are then for the caller to merge.
bool merge_shallow(YamlValue& earlier, YamlValue&& later) {
  if (later.kind == YamlValue::Kind::Null) return false;
  if (earlier.is_mapping() && later.is_mapping()) {
    // No exact reserve: a mapping that many documents or repeated keys extend grows geometrically.
    for (auto& member : later.members) earlier.members.push_back(std::move(member));
    return true;
  }
  earlier = std::move(later);
  return false;
}

// Merges every repeated key into its first occurrence, keeping the order of first occurrences.
// Every occurrence is concatenated first and each merged mapping is then merged in turn once, so
// a key repeated m times costs m appends, not m passes over a growing mapping.
void merge_repeated_keys(Members& members) {
  if (members.size() < 2) return;
  Members unique;
  unique.reserve(members.size());
  std::vector<bool> concatenated;
  const auto merge_or_append = [&](std::size_t found, std::pair<std::string_view, YamlValue>& member) {
    if (found < unique.size()) {
      if (merge_shallow(unique[found].second, std::move(member.second))) concatenated[found] = true;
    } else {
      unique.push_back(std::move(member));
      concatenated.push_back(false);
    }
  };
  if (members.size() <= 8) {
    for (auto& member : members) {
      std::size_t found = 0;
      while (found < unique.size() && unique[found].first != member.first) ++found;
      merge_or_append(found, member);
    }
  } else {
    std::unordered_map<std::string_view, std::size_t> positions;
    positions.reserve(members.size());
    bool repeated = false;
    for (const auto& member : members) repeated |= !positions.emplace(member.first, positions.size()).second;
    if (!repeated) return;
    positions.clear();
    for (auto& member : members) {
      const auto [at, added] = positions.emplace(member.first, unique.size());
      merge_or_append(added ? unique.size() : at->second, member);
    }
  }
  for (std::size_t i = 0; i < unique.size(); ++i) {
    if (concatenated[i]) merge_repeated_keys(unique[i].second.members);
  }
  members = std::move(unique);
}

void set_scalar(YamlValue& value, std::string_view text, bool plain, std::string_view tag, TextArena& arena) {
  switch (yaml_scalar_kind(text, plain, tag)) {
    case YamlScalarKind::Null:
      value.kind = YamlValue::Kind::Null;
      return;
    case YamlScalarKind::String:
      value.kind = YamlValue::Kind::String;
      value.text = arena.store(text);
      return;
    default:
      value.kind = YamlValue::Kind::OtherScalar;
      value.text = arena.store(yaml_scalar_canonical_text(text, plain, tag));
      return;
  }
}

std::string_view event_text(const yaml_char_t* bytes, std::size_t length) {
  return {reinterpret_cast<const char*>(bytes), length};
}

std::string_view event_tag(const yaml_char_t* tag) {
  return tag == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(tag));
}

// Builds the pruned documents from the events; gives up (needs_tree) at the first anchor or alias.
class PrunedBuilder {
 public:
  PrunedBuilder(std::string_view text, const YamlShape& shape, TextArena& arena, YamlMemberSink* sink,
                std::size_t sink_depth)
      : text_(text), shape_(shape), arena_(arena), sink_(sink), sink_depth_(sink_depth) {}

  bool needs_tree() const { return needs_tree_; }
  const std::optional<std::string>& error() const { return error_; }
  std::vector<YamlValue> take_documents() { return std::move(documents_); }

  void handle(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_ALIAS_EVENT:
        needs_tree_ = true;
        return;
      case YAML_SCALAR_EVENT:
        if (event.data.scalar.anchor != nullptr) needs_tree_ = true;
        if (skip_depth_ == 0) scalar(event);
        return;
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT: {
        const bool mapping = event.type == YAML_MAPPING_START_EVENT;
        if ((mapping ? event.data.mapping_start.anchor : event.data.sequence_start.anchor) != nullptr) {
          needs_tree_ = true;
        }
        if (frames_.size() + skip_depth_ >= kMaxDepth) {
          error_ = fmt::format("nesting deeper than {} levels at line {} column {}", kMaxDepth,
                               event.start_mark.line + 1, event.start_mark.column + 1);
          return;
        }
        if (skip_depth_ > 0) {
          ++skip_depth_;
          return;
        }
        start_collection(event, mapping);
        return;
      }
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        if (skip_depth_ > 0) {
          if (--skip_depth_ == 0) {
            if (skipped_ != nullptr) {
              const std::size_t end = std::min<std::size_t>(event.end_mark.index, text_.size());
              skipped_->text = arena_.store(trim_white_space(text_.substr(skipped_start_, end - skipped_start_)));
            }
            if (skipped_member_) member_done();
          }
          return;
        }
        merge_repeated_keys(frames_.back().value->members);
        // Growth leaves up to half of a vector unused; across a large lockfile that is much of the tree.
        frames_.back().value->members.shrink_to_fit();
        frames_.pop_back();
        if (!frames_.empty()) member_done();
        return;
      default:
        return;
    }
  }

 private:
  struct Frame {
    YamlValue* value = nullptr;  // a kept mapping with kept members
    const YamlShape* shape = nullptr;
    bool has_key = false;
    const YamlShape* value_shape = nullptr;  // the pending member's shape; null: the member is dropped
  };
  struct Slot {
    YamlValue* value = nullptr;  // null: dropped
    const YamlShape* shape = nullptr;
  };

  // Where the node that starts now goes. Keys are taken here (a non-scalar key is dropped with its value).
  Slot next_slot(bool scalar_key_candidate, std::string_view key) {
    if (frames_.empty()) return {&documents_.emplace_back(), &shape_};
    Frame& frame = frames_.back();
    if (!frame.has_key) {
      frame.has_key = true;
      frame.value_shape = nullptr;
      if (scalar_key_candidate) {
        if (const YamlShape* member = frame.shape->member(key)) {
          frame.value->members.emplace_back(arena_.store(key), YamlValue{});
          frame.value_shape = member;
        }
      }
      return {};  // the key itself is never a value
    }
    frame.has_key = false;
    if (frame.value_shape == nullptr) return {};
    return {&frame.value->members.back().second, frame.value_shape};
  }

  void scalar(const yaml_event_t& event) {
    const std::string_view value = event_text(event.data.scalar.value, event.data.scalar.length);
    const bool is_key = !frames_.empty() && !frames_.back().has_key;
    const Slot slot = next_slot(true, value);
    if (is_key || slot.value == nullptr) return;
    set_scalar(*slot.value, value, event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE,
               event_tag(event.data.scalar.tag), arena_);
    member_done();
  }

  // A member of the frame on top is complete: at the sink's depth it leaves the tree for the sink.
  void member_done() {
    if (sink_ == nullptr || frames_.size() != sink_depth_) return;
    keys_.clear();
    for (const Frame& frame : frames_) keys_.push_back(frame.value->members.back().first);
    Members& members = frames_.back().value->members;
    sink_->member(keys_, std::move(members.back().second));
    members.pop_back();
  }

  void start_collection(const yaml_event_t& event, bool mapping) {
    const bool is_key = !frames_.empty() && !frames_.back().has_key;
    const Slot slot = next_slot(false, {});
    if (is_key || slot.value == nullptr) {
      skip(nullptr, false, event);
      return;
    }
    slot.value->kind = mapping ? YamlValue::Kind::Mapping : YamlValue::Kind::Sequence;
    if (mapping && !slot.shape->members.empty()) {
      frames_.push_back({.value = slot.value, .shape = slot.shape});
      return;
    }
    skip(slot.shape->keep_text ? slot.value : nullptr, !frames_.empty(), event);
  }

  void skip(YamlValue* text_target, bool kept_member, const yaml_event_t& event) {
    skip_depth_ = 1;
    skipped_ = text_target;
    skipped_member_ = kept_member;
    skipped_start_ = std::min<std::size_t>(event.start_mark.index, text_.size());
  }

  std::string_view text_;
  const YamlShape& shape_;
  TextArena& arena_;
  std::vector<YamlValue> documents_;
  std::vector<Frame> frames_;
  std::size_t skip_depth_ = 0;
  YamlValue* skipped_ = nullptr;
  bool skipped_member_ = false;  // the skipped collection is a kept member's value
  std::size_t skipped_start_ = 0;
  bool needs_tree_ = false;
  std::optional<std::string> error_;
  YamlMemberSink* sink_;
  std::size_t sink_depth_;
  std::vector<std::string_view> keys_;
};

// Hands the members at `depth` below `value` to the sink, removing them; `keys` holds the path so far.
void drain_into(YamlValue& value, std::size_t depth, std::vector<std::string_view>& keys, YamlMemberSink& sink) {
  for (auto& [key, member] : value.members) {
    keys.push_back(key);
    if (depth == 1) {
      sink.member(keys, std::move(member));
    } else {
      drain_into(member, depth - 1, keys, sink);
    }
    keys.pop_back();
  }
  if (depth == 1) value.members.clear();
}

YamlValue prune(const YamlNode& node, const YamlShape& shape, TextArena& arena) {
  YamlValue value;
  switch (node.kind) {
    case YamlNode::Kind::Scalar:
      set_scalar(value, node.text, node.plain, node.tag, arena);
      return value;
    case YamlNode::Kind::Sequence:
      value.kind = YamlValue::Kind::Sequence;
      break;
    case YamlNode::Kind::Mapping:
      value.kind = YamlValue::Kind::Mapping;
      if (shape.members.empty()) break;
      for (const auto& [key, member] : node.entries) {
        if (const YamlShape* member_shape = shape.member(key)) {
          value.members.emplace_back(arena.store(key), prune(member, *member_shape, arena));
        }
      }
      merge_repeated_keys(value.members);
      return value;
  }
  if (shape.keep_text) value.text = arena.store(node.dump());
  return value;
}

}  // namespace

const YamlValue* YamlValue::find(std::string_view key) const {
  for (const auto& [member_key, member] : members) {
    if (member_key == key) return &member;
  }
  return nullptr;
}

const YamlShape* YamlShape::member(std::string_view key) const {
  for (const auto& [member_key, shape] : members) {
    if (member_key == key || member_key == "*") return shape;
  }
  return nullptr;
}

TextResult<std::vector<YamlValue>> read_yaml_pruned(std::string_view text, const YamlShape& shape, TextArena& arena,
                                                    YamlMemberSink* sink, std::size_t sink_depth) {
  {
    YamlEventReader reader(text);
    PrunedBuilder builder(text, shape, arena, sink, sink_depth);
    for (;;) {
      TALVEK_TRY(const yaml_event_t* event, reader.next());
      if (event->type == YAML_STREAM_END_EVENT) break;
      builder.handle(*event);
      if (builder.error()) return std::unexpected(*builder.error());
      if (builder.needs_tree()) break;
    }
    if (!builder.needs_tree()) return builder.take_documents();
  }
  TALVEK_TRY(const std::vector<YamlNode> nodes, parse_yaml_documents(text, kYamlAliasNodeLimit, kMaxDepth));
  std::vector<YamlValue> documents;
  documents.reserve(nodes.size());
  for (const YamlNode& node : nodes) documents.push_back(prune(node, shape, arena));
  if (sink != nullptr) {
    sink->restart();
    std::vector<std::string_view> keys;
    for (YamlValue& document : documents) drain_into(document, sink_depth, keys, *sink);
  }
  return documents;
}

bool may_hold_several_documents(std::string_view text) {
  for (std::size_t line = 0; line < text.size();) {
    const std::string_view rest = text.substr(line);
    if (rest.starts_with("---") || rest.starts_with("...")) {
      if (rest.size() == 3 || rest[3] == ' ' || rest[3] == '\t' || rest[3] == '\r' || rest[3] == '\n') return true;
    }
    const std::size_t newline = text.find('\n', line);
    if (newline == std::string_view::npos) break;
    line = newline + 1;
  }
  return false;
}

void merge_yaml(YamlValue& earlier, YamlValue&& later) {
  if (merge_shallow(earlier, std::move(later))) merge_repeated_keys(earlier.members);
}

YamlValue merge_yaml_documents(std::vector<YamlValue>&& documents) {
  YamlValue merged;
  bool concatenated = false;
  for (YamlValue& document : documents) {
    const bool null = document.kind == YamlValue::Kind::Null;
    if (merge_shallow(merged, std::move(document))) {
      concatenated = true;
    } else if (!null) {
      concatenated = false;  // replaced by a document whose keys are merged already
    }
  }
  documents.clear();
  if (concatenated) merge_repeated_keys(merged.members);
  return merged;
}

std::string_view yaml_scalar_text(const YamlValue& value) {
  return value.kind == YamlValue::Kind::Null ? std::string_view("null") : value.text;
}

}  // namespace talvek::lockfile

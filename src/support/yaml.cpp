#include "support/yaml.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <unordered_map>

#include "support/text.hpp"

namespace talvek {

YamlNode::YamlNode() = default;
YamlNode::~YamlNode() = default;
YamlNode::YamlNode(const YamlNode&) = default;
YamlNode::YamlNode(YamlNode&&) noexcept = default;
YamlNode& YamlNode::operator=(const YamlNode&) = default;
YamlNode& YamlNode::operator=(YamlNode&&) noexcept = default;

namespace {

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";

std::string position_text(std::size_t line, std::size_t column) {
  return fmt::format("line {} column {}", line, column);
}

std::string mark_text(const yaml_mark_t& mark) { return position_text(mark.line + 1, mark.column + 1); }

std::string offset_position_text(std::string_view text, std::size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  const std::size_t newline = before.rfind('\n');
  const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  return position_text(1 + std::ranges::count(before, '\n'), before.size() - line_start + 1);
}

std::string parser_error_text(const yaml_parser_t& parser, std::string_view text) {
  const char* problem = parser.problem != nullptr ? parser.problem : "unknown problem";
  switch (parser.error) {
    case YAML_MEMORY_ERROR:
      return "out of memory while parsing YAML";
    case YAML_READER_ERROR:
      return fmt::format("{} at {}", problem, offset_position_text(text, parser.problem_offset));
    default:
      break;
  }
  std::string out = fmt::format("{} at {}", problem, mark_text(parser.problem_mark));
  if (parser.context != nullptr) out += fmt::format(", {} at {}", parser.context, mark_text(parser.context_mark));
  return out;
}

bool all_of_digits(std::string_view s, std::string_view digits) {
  return !s.empty() && std::ranges::all_of(s, [&](char c) { return digits.find(c) != std::string_view::npos; });
}

constexpr std::string_view kDecimal = "0123456789";

std::optional<std::string> integer_text(std::string_view s) {
  int base = 10;
  std::string_view digits = s;
  if (s.starts_with("0o")) {
    base = 8;
    digits.remove_prefix(2);
    if (!all_of_digits(digits, "01234567")) return std::nullopt;
  } else if (s.starts_with("0x")) {
    base = 16;
    digits.remove_prefix(2);
    if (!all_of_digits(digits, "0123456789abcdefABCDEF")) return std::nullopt;
  } else {
    std::string_view unsigned_part = s;
    if (unsigned_part.starts_with('-') || unsigned_part.starts_with('+')) unsigned_part.remove_prefix(1);
    if (!all_of_digits(unsigned_part, kDecimal)) return std::nullopt;
    if (digits.starts_with('+')) digits.remove_prefix(1);
  }
  const char* const end = digits.data() + digits.size();
  const auto read = [&](auto value) -> std::optional<std::string> {
    const auto [ptr, ec] = std::from_chars(digits.data(), end, value, base);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return fmt::format("{}", value);
  };
  if (std::optional<std::string> text = read(std::int64_t{0})) return text;
  return read(std::uint64_t{0});  // out of range of both: a float
}

std::optional<std::string> float_scalar_text(std::string_view s) {
  std::string_view body = s;
  const bool negative = body.starts_with('-');
  if (negative || body.starts_with('+')) body.remove_prefix(1);
  if (body == ".inf" || body == ".Inf" || body == ".INF") return negative ? "-inf" : "inf";
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return "NaN";
  // [0-9]* (\.[0-9]*)? ([eE][-+]?[0-9]+)? with at least one digit before the exponent.
  std::size_t i = 0;
  std::size_t mantissa_digits = 0;
  while (i < body.size() && kDecimal.find(body[i]) != std::string_view::npos) ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && kDecimal.find(body[i]) != std::string_view::npos) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (!all_of_digits(body.substr(i), kDecimal)) return std::nullopt;
    i = body.size();
  }
  if (i != body.size()) return std::nullopt;
  double value = 0;
  const std::string_view number = s.starts_with('+') ? s.substr(1) : s;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Out of range (1e400) reads as a string rather than as a made-up value.
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return float_text(value);
}

void dump_into(const YamlNode& node, std::string& out) {
  if (!node.tag.empty()) {
    if (node.tag.starts_with(kCoreTagPrefix)) {
      out += "!!";
      out += std::string_view(node.tag).substr(kCoreTagPrefix.size());
    } else {
      out += "!<" + node.tag + ">";
    }
    out += ' ';
  }
  switch (node.kind) {
    case YamlNode::Kind::Scalar:
      if (!node.plain) {
        out += debug_quoted(node.text);
      } else {
        out += node.text.empty() ? "()" : node.text;
      }
      return;
    case YamlNode::Kind::Sequence:
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i != 0) out += ", ";
        dump_into(node.items[i], out);
      }
      out += ']';
      return;
    case YamlNode::Kind::Mapping:
      out += '{';
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        if (i != 0) out += ", ";
        out += node.entries[i].first;
        out += ": ";
        dump_into(node.entries[i].second, out);
      }
      out += '}';
      return;
  }
}

// Builds the trees of a stream from its events, resolving aliases.
class TreeBuilder {
 public:
  TreeBuilder(std::size_t alias_node_limit, std::size_t max_depth)
      : alias_node_limit_(alias_node_limit), max_depth_(max_depth) {}

  TextResult<void> handle(const yaml_event_t& event) {
    switch (event.type) {
      case YAML_DOCUMENT_END_EVENT:
        anchors_.clear();
        return {};
      case YAML_SCALAR_EVENT: {
        YamlNode node = start_node(YamlNode::Kind::Scalar, event, event.data.scalar.tag);
        node.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        return finish(std::move(node), 1, event.data.scalar.anchor);
      }
      case YAML_SEQUENCE_START_EVENT:
        return open(start_node(YamlNode::Kind::Sequence, event, event.data.sequence_start.tag),
                    event.data.sequence_start.anchor);
      case YAML_MAPPING_START_EVENT:
        return open(start_node(YamlNode::Kind::Mapping, event, event.data.mapping_start.tag),
                    event.data.mapping_start.anchor);
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        Frame frame = std::move(open_.back());
        open_.pop_back();
        return finish(std::move(frame.node), frame.size, frame.anchor);
      }
      case YAML_ALIAS_EVENT:
        return alias(event);
      default:
        return {};
    }
  }

  std::vector<YamlNode> take_documents() { return std::move(documents_); }

 private:
  struct Frame {
    YamlNode node;
    std::string anchor;
    std::string key;
    bool has_key = false;
    std::size_t size = 1;  // nodes in the subtree so far, keys included
  };
  struct Anchored {
    YamlNode node;
    std::size_t size = 0;
  };

  static YamlNode start_node(YamlNode::Kind kind, const yaml_event_t& event, const yaml_char_t* tag) {
    YamlNode node;
    node.kind = kind;
    node.line = static_cast<std::uint32_t>(event.start_mark.line + 1);
    node.column = static_cast<std::uint32_t>(event.start_mark.column + 1);
    if (tag != nullptr) node.tag = reinterpret_cast<const char*>(tag);
    return node;
  }

  static const char* anchor_name(const yaml_char_t* anchor) {
    return anchor != nullptr ? reinterpret_cast<const char*>(anchor) : nullptr;
  }

  TextResult<void> open(YamlNode node, const yaml_char_t* anchor) {
    if (open_.size() >= max_depth_) {
      return unexpected(fmt::format("nesting deeper than {} levels at {}", max_depth_, position_text(node.line, node.column)));
    }
    Frame& frame = open_.emplace_back();
    frame.node = std::move(node);
    if (anchor != nullptr) frame.anchor = anchor_name(anchor);
    return {};
  }

  TextResult<void> alias(const yaml_event_t& event) {
    const std::string_view name = anchor_name(event.data.alias.anchor);
    const std::string where = position_text(event.start_mark.line + 1, event.start_mark.column + 1);
    const auto found = anchors_.find(std::string(name));
    if (found == anchors_.end()) return unexpected(fmt::format("unknown anchor `{}` at {}", name, where));
    TALVEK_TRY_VOID(count_copies(found->second.size, where));
    YamlNode copy = found->second.node;
    copy.line = static_cast<std::uint32_t>(event.start_mark.line + 1);
    copy.column = static_cast<std::uint32_t>(event.start_mark.column + 1);
    return attach(std::move(copy), found->second.size);
  }

  // Anchors keep a copy of their node and aliases copy it again; both count against the limit.
  TextResult<void> count_copies(std::size_t nodes, const std::string& where) {
    copied_nodes_ += nodes;
    if (copied_nodes_ > alias_node_limit_) {
      return unexpected(fmt::format("too many nodes from alias expansion (more than {}) at {}", alias_node_limit_, where));
    }
    return {};
  }

  TextResult<void> finish(YamlNode node, std::size_t size, const yaml_char_t* anchor) {
    return finish(std::move(node), size, anchor != nullptr ? std::string(anchor_name(anchor)) : std::string());
  }

  TextResult<void> finish(YamlNode node, std::size_t size, const std::string& anchor) {
    if (!anchor.empty()) {
      TALVEK_TRY_VOID(count_copies(size, position_text(node.line, node.column)));
      Anchored& anchored = anchors_[anchor];
      anchored.size = size;
      anchored.node = node;
    }
    return attach(std::move(node), size);
  }

  TextResult<void> attach(YamlNode node, std::size_t size) {
    if (open_.empty()) {
      documents_.push_back(std::move(node));
      return {};
    }
    Frame& parent = open_.back();
    parent.size += size;
    if (parent.node.kind == YamlNode::Kind::Sequence) {
      parent.node.items.push_back(std::move(node));
    } else if (!parent.has_key) {
      if (node.kind != YamlNode::Kind::Scalar) {
        return unexpected(fmt::format("unsupported non-scalar mapping key at {}", position_text(node.line, node.column)));
      }
      parent.key = std::move(node.text);
      parent.has_key = true;
    } else {
      parent.node.entries.emplace_back(std::move(parent.key), std::move(node));
      parent.key.clear();
      parent.has_key = false;
    }
    return {};
  }

  std::size_t alias_node_limit_;
  std::size_t max_depth_;
  std::size_t copied_nodes_ = 0;
  std::vector<Frame> open_;
  std::vector<YamlNode> documents_;
  std::unordered_map<std::string, Anchored> anchors_;
};

}  // namespace

bool YamlNode::is_null() const {
  if (kind != Kind::Scalar) return false;
  if (!tag.empty()) return tag == "tag:yaml.org,2002:null";
  return plain && (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL");
}

const YamlNode* YamlNode::find(std::string_view key) const {
  for (const auto& [entry_key, value] : entries) {
    if (entry_key == key) return &value;
  }
  return nullptr;
}

std::string YamlNode::type_description() const {
  if (kind == Kind::Mapping) return "map";
  if (kind == Kind::Sequence) return "sequence";
  if (is_null()) return "null";
  const bool typed = tag.empty() ? plain : tag.starts_with(kCoreTagPrefix) && !tag.ends_with(":str");
  if (typed) {
    if (text == "true" || text == "True" || text == "TRUE") return "boolean `true`";
    if (text == "false" || text == "False" || text == "FALSE") return "boolean `false`";
    if (std::optional<std::string> value = integer_text(text)) return fmt::format("integer `{}`", *value);
    if (std::optional<std::string> value = float_scalar_text(text)) return fmt::format("floating point `{}`", *value);
  }
  return "string " + debug_quoted(text);
}

std::string YamlNode::dump() const {
  std::string out;
  dump_into(*this, out);
  return out;
}

std::string yaml_invalid_type(const YamlNode& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found.type_description(), expected);
}

TextResult<std::string_view> yaml_string(const YamlNode& node) {
  if (!node.is_scalar() || node.is_null()) return unexpected(yaml_invalid_type(node, "a string"));
  return std::string_view(node.text);
}

TextResult<std::vector<std::string>> yaml_string_sequence(const YamlNode& node) {
  if (!node.is_sequence()) return unexpected(yaml_invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(node.items.size());
  for (const YamlNode& item : node.items) {
    TALVEK_TRY(std::string_view text, yaml_string(item));
    out.emplace_back(text);
  }
  return out;
}

struct YamlEventReader::State {
  std::string_view text;
  yaml_parser_t parser{};
  yaml_event_t event{};
  bool ok = false;
  bool has_event = false;

  void release_event() {
    if (has_event) yaml_event_delete(&event);
    has_event = false;
  }
};

YamlEventReader::YamlEventReader(std::string_view text) : state_(std::make_unique<State>()) {
  state_->text = text;
  state_->ok = yaml_parser_initialize(&state_->parser) != 0;
  if (state_->ok) {
    yaml_parser_set_input_string(&state_->parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
}

YamlEventReader::~YamlEventReader() {
  state_->release_event();
  if (state_->ok) yaml_parser_delete(&state_->parser);
}

TextResult<const yaml_event_s*> YamlEventReader::next() {
  if (!state_->ok) return unexpected(std::string("out of memory while parsing YAML"));
  state_->release_event();
  if (yaml_parser_parse(&state_->parser, &state_->event) == 0) {
    return unexpected(parser_error_text(state_->parser, state_->text));
  }
  state_->has_event = true;
  return &state_->event;
}

YamlScalarKind yaml_scalar_kind(std::string_view text, bool plain, std::string_view tag) {
  if (!tag.empty()) {
    if (!tag.starts_with(kCoreTagPrefix)) return YamlScalarKind::String;
    const std::string_view name = tag.substr(kCoreTagPrefix.size());
    if (name == "null") return YamlScalarKind::Null;
    if (name == "str") return YamlScalarKind::String;
  } else if (!plain) {
    return YamlScalarKind::String;
  } else if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return YamlScalarKind::Null;
  }
  if (text == "true" || text == "True" || text == "TRUE" || text == "false" || text == "False" || text == "FALSE") {
    return YamlScalarKind::Boolean;
  }
  // Most scalars of large documents are names and versions: only these can start a number.
  const char first = text.empty() ? '\0' : text.front();
  if (!((first >= '0' && first <= '9') || first == '-' || first == '+' || first == '.')) return YamlScalarKind::String;
  if (integer_text(text)) return YamlScalarKind::Integer;
  if (float_scalar_text(text)) return YamlScalarKind::Float;
  return YamlScalarKind::String;
}

std::string yaml_scalar_canonical_text(std::string_view text, bool plain, std::string_view tag) {
  switch (yaml_scalar_kind(text, plain, tag)) {
    case YamlScalarKind::Null: return "null";
    case YamlScalarKind::Boolean: return text.front() == 't' || text.front() == 'T' ? "true" : "false";
    case YamlScalarKind::Integer: return integer_text(text).value_or(std::string(text));
    case YamlScalarKind::Float: return float_scalar_text(text).value_or(std::string(text));
    case YamlScalarKind::String: break;
  }
  return std::string(text);
}

TextResult<std::vector<YamlNode>> parse_yaml_documents(std::string_view text, std::size_t alias_node_limit,
                                                       std::size_t max_depth) {
  YamlEventReader reader(text);
  TreeBuilder builder(alias_node_limit, max_depth);
  for (;;) {
    TALVEK_TRY(const yaml_event_t* event, reader.next());
    if (event->type == YAML_STREAM_END_EVENT) break;
    TALVEK_TRY_VOID(builder.handle(*event));
  }
  return builder.take_documents();
}

TextResult<YamlNode> parse_yaml_single_mapping(std::string_view text) {
  TALVEK_TRY(std::vector<YamlNode> documents, parse_yaml_documents(text));
  if (documents.empty()) return unexpected(std::string("expected a YAML document, found an empty stream"));
  if (documents.size() > 1) {
    return unexpected(fmt::format("expected a single YAML document, found {}", documents.size()));
  }
  if (!documents.front().is_mapping()) return unexpected(yaml_invalid_type(documents.front(), "a map"));
  return std::move(documents.front());
}

}  // namespace talvek

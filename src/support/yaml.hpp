// YAML through libyaml's event parser into a small DOM of our own (pnpm-workspace.yaml, pnpm lockfiles).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/error.hpp"

struct yaml_event_s;

namespace talvek {

// One node. Aliases are resolved into copies, so the tree holds only these three kinds.
struct YamlNode {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };

  Kind kind = Kind::Scalar;
  // Scalars: written without quotes and without block style (only such a scalar can mean null,
  // a boolean or a number).
  bool plain = false;
  // Where the node starts, 1-based.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  // Scalars: the value after unescaping and folding.
  std::string text;
  // The explicit tag with its handle expanded ("tag:yaml.org,2002:str" for `!!str`), else empty.
  std::string tag;
  // Sequences: the items.
  std::vector<YamlNode> items;
  // Mappings: (key, value) in document order; keys must be scalars; a repeated key is kept.
  std::vector<std::pair<std::string, YamlNode>> entries;

  // Out of line: the members hold vectors of this type, and some compilers instantiate their
  // destructors where this type is still incomplete.
  YamlNode();
  ~YamlNode();
  YamlNode(const YamlNode&);
  YamlNode(YamlNode&&) noexcept;
  YamlNode& operator=(const YamlNode&);
  YamlNode& operator=(YamlNode&&) noexcept;

  bool is_scalar() const { return kind == Kind::Scalar; }
  bool is_sequence() const { return kind == Kind::Sequence; }
  bool is_mapping() const { return kind == Kind::Mapping; }

  // A plain untagged "", "~", "null", "Null" or "NULL", or any scalar tagged `!!null`.
  bool is_null() const;

  // The value of the first entry with that key; null for a missing key and for a node that is not a mapping.
  const YamlNode* find(std::string_view key) const;

  // As invalid-type messages name the node: "map", "sequence", "null", "boolean `true`",
  // "integer `5`", "floating point `1.5`" (plain scalars of the YAML 1.2 core schema), else
  // "string \"x\"" in the debugging form of support/text.hpp.
  std::string type_description() const;

  // A compact one-line form for tests and debugging: plain scalars bare (the empty one as `()`),
  // other scalars in their debugging form, `[a, b]`, `{k: v, k2: v2}`, a tag as `!!str ` or `!<tag> ` before the node.
  std::string dump() const;
};

// "invalid type: {found.type_description()}, expected {expected}".
std::string yaml_invalid_type(const YamlNode& found, std::string_view expected);

// The text of a scalar that is not null (any non-null scalar reads as a string, `5` as "5"),
// else "invalid type: ..., expected a string".
[[nodiscard]] TextResult<std::string_view> yaml_string(const YamlNode& node);

// A sequence of such strings: else "invalid type: ..., expected a sequence" (null included), or
// the invalid type of the first item that is not a string.
[[nodiscard]] TextResult<std::vector<std::string>> yaml_string_sequence(const YamlNode& node);

// Nodes that anchors and aliases may copy over the whole stream before parsing stops: an anchor
// keeps a copy of its node and every alias copies it again, so a few lines could otherwise expand
// into billions of nodes. Nodes read from the text itself are not counted; the text's length bounds them.
inline constexpr std::size_t kYamlAliasNodeLimit = 1'000'000;

// Deeper nesting is refused: the tree's destructor and copies recurse once per level.
inline constexpr std::size_t kYamlMaxDepth = 1024;

// Every document of the stream, in order; an empty stream (or one holding only comments) has none.
// Errors: libyaml's problem with its 1-based position and context, e.g. "did not find expected
// key at line 3 column 1, while parsing a block mapping at line 1 column 1"; "unsupported non-scalar
// mapping key at line L column C"; "unknown anchor `a` at line L column C"; "too many nodes from
// alias expansion (more than N) at line L column C"; "nesting deeper than {max_depth} levels at line L column C".
// Anchors are local to their document; an alias inside its own anchored node is an unknown anchor.
// The YAML 1.1 merge key `<<` is an ordinary key.
[[nodiscard]] TextResult<std::vector<YamlNode>> parse_yaml_documents(std::string_view text,
                                                                     std::size_t alias_node_limit = kYamlAliasNodeLimit,
                                                                     std::size_t max_depth = kYamlMaxDepth);

// Exactly one document whose top level is a mapping: else "expected a YAML document, found an
// empty stream", "expected a single YAML document, found {n}", or "invalid type: ..., expected a map".
[[nodiscard]] TextResult<YamlNode> parse_yaml_single_mapping(std::string_view text);

// How the YAML 1.2 core schema reads a scalar. Tagged scalars go by their core tag (`!!str` is a
// string; an unknown tag reads as a string); untagged plain ones by their text; quoted ones are strings.
enum class YamlScalarKind : std::uint8_t { Null, Boolean, Integer, Float, String };
YamlScalarKind yaml_scalar_kind(std::string_view text, bool plain, std::string_view tag);

// A scalar that is not a string as YAML would write it out: "null", "true", "false", an integer in
// decimal ("16" for `0x10`), a float as float_text writes it. Strings: the text itself.
std::string yaml_scalar_canonical_text(std::string_view text, bool plain, std::string_view tag);

// libyaml's events one at a time, for readers that keep only a part of a large stream. The event
// returned stays valid until the next call. Errors read as parse_yaml_documents describes.
class YamlEventReader {
 public:
  explicit YamlEventReader(std::string_view text);
  ~YamlEventReader();
  YamlEventReader(const YamlEventReader&) = delete;
  YamlEventReader& operator=(const YamlEventReader&) = delete;

  [[nodiscard]] TextResult<const yaml_event_s*> next();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace talvek

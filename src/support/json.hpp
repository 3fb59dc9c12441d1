// Strict JSON (RFC 8259) through simdjson's DOM, and typed readers of object fields whose error
// texts read "missing field `name`" and "invalid type: integer `5`, expected a string".
#pragma once

#include <simdjson.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace talvek {

// A parsed document: owns the parser, which keeps its own padded copy of the input and the tape
// the elements point into, so elements and the string views they hand out live as long as the
// document, whatever happens to the text it was parsed from. Movable, not copyable.
class JsonDocument {
 public:
  // One UTF-8 byte-order mark at the very start is skipped (RFC 8259 allows a reader to); one
  // anywhere else is an error. A syntax error reads like "expected value at line 3 column 5" (line
  // and column 1-based, counted in bytes after the skipped mark; at the end of the input the column
  // is one past the last byte). Where no position can be named (nesting too deep, a number out of
  // range) the text is simdjson's message.
  [[nodiscard]] static TextResult<JsonDocument> parse(std::string_view text);

  simdjson::dom::element root() const { return root_; }

 private:
  JsonDocument() = default;

  std::unique_ptr<simdjson::dom::parser> parser_;
  simdjson::dom::element root_;
};

// The kind and value of an element as invalid-type messages name it: "map", "sequence",
// "string \"x\"" (in the debugging form of support/text.hpp), "integer `5`", "floating point `1.5`",
// "boolean `true`", "null".
std::string json_type_description(simdjson::dom::element element);

// "invalid type: {json_type_description(found)}, expected {expected}".
std::string json_invalid_type(simdjson::dom::element found, std::string_view expected);

// Key lookup takes the FIRST member with that key; json_first_duplicate_key finds the others.
// Absent → nullopt. A null value is returned as an element (callers of the optional readers
// below never see it).
std::optional<simdjson::dom::element> json_find(simdjson::dom::object object, std::string_view key);

// The LAST member with that key, as TypeScript reads its configuration files. Absent or null → nullopt.
std::optional<simdjson::dom::element> json_find_last(simdjson::dom::object object, std::string_view key);

// Appends `text` as a JSON string: quotes, escapes for `"`, `\` and control characters, and
// bytes that are not valid UTF-8 replaced by U+FFFD so that the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// The top level as an object, else "invalid type: sequence, expected a map" and the like.
[[nodiscard]] TextResult<simdjson::dom::object> json_root_object(const JsonDocument& document);

// Element conversions: the value, else "invalid type: ..., expected a string / a map / a sequence / a boolean".
[[nodiscard]] TextResult<std::string_view> json_as_string(simdjson::dom::element element);
[[nodiscard]] TextResult<simdjson::dom::object> json_as_object(simdjson::dom::element element);
[[nodiscard]] TextResult<simdjson::dom::array> json_as_array(simdjson::dom::element element);
[[nodiscard]] TextResult<bool> json_as_bool(simdjson::dom::element element);
// Every element must be a string: else the invalid type of the first one that is not.
[[nodiscard]] TextResult<std::vector<std::string>> json_as_string_array(simdjson::dom::element element);

// Required fields: absent → "missing field `{key}`"; present with the wrong type (null included)
// → "invalid type: ..., expected ...".
[[nodiscard]] TextResult<std::string_view> json_required_string(simdjson::dom::object object, std::string_view key);
[[nodiscard]] TextResult<simdjson::dom::object> json_required_object(simdjson::dom::object object,
                                                                     std::string_view key);
[[nodiscard]] TextResult<simdjson::dom::array> json_required_array(simdjson::dom::object object,
                                                                   std::string_view key);

// Optional fields: absent or null → nullopt; the wrong type → "invalid type: ..., expected ...".
[[nodiscard]] TextResult<std::optional<std::string_view>> json_optional_string(simdjson::dom::object object,
                                                                               std::string_view key);
[[nodiscard]] TextResult<std::optional<simdjson::dom::object>> json_optional_object(simdjson::dom::object object,
                                                                                    std::string_view key);
[[nodiscard]] TextResult<std::optional<simdjson::dom::array>> json_optional_array(simdjson::dom::object object,
                                                                                  std::string_view key);
[[nodiscard]] TextResult<std::optional<bool>> json_optional_bool(simdjson::dom::object object, std::string_view key);
// A sequence of strings; an element of another type (null included) → its invalid type, expected "a string".
[[nodiscard]] TextResult<std::optional<std::vector<std::string>>> json_optional_string_array(
    simdjson::dom::object object, std::string_view key);

// The first key that occurs a second time in the object (in the order of its second occurrence), if any.
std::optional<std::string_view> json_first_duplicate_key(simdjson::dom::object object);

}  // namespace talvek

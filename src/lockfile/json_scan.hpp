// Reading JSON lockfiles with simdjson's On-Demand API while checking every value that is not
// used, so that text which is not JSON fails wherever it stands (On-Demand alone validates only
// what it visits). Strings without escapes are read in place.
#pragma once

#include <simdjson.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace talvek::lockfile::json_scan {

namespace od = simdjson::ondemand;
using simdjson::error_code;
using simdjson::SUCCESS;

// Containers nested deeper than this fail, as they do in simdjson's DOM.
inline constexpr int kMaxJsonDepth = 1024;

// Walks a value that is not read, at nesting `depth` (the top level's members are at 2).
error_code check_value(od::value value, int depth);

// A key's text: most keys have no escape and are read in place, the others through simdjson.
error_code key_text(od::field& field, std::string_view& out);

// The text of a value known to be a string.
error_code string_text(od::value& value, std::string_view& out);

// The string `value` holds, or nullopt (after checking it) when it holds something else.
error_code read_string(od::value& value, int depth, std::optional<std::string_view>& out);

// After a read of `text` that ended with `error` (`object_root`: the top level was an object):
// nothing when the record is good (also for JSON whose top level holds nothing to read), else the
// message: the first syntax error with its position, or simdjson's message.
std::optional<std::string> read_failure(error_code error, bool object_root, std::string_view text);

// Calls `visit(key, value)` for each member of `object`, in text order, until one returns an error.
template <class Visit>
error_code for_each_member(od::object& object, Visit&& visit) {
  for (auto member : object) {
    od::field field;
    if (const error_code error = std::move(member).get(field)) return error;
    std::string_view key;
    if (const error_code error = key_text(field, key)) return error;
    if (const error_code error = visit(key, field.value())) return error;
  }
  return SUCCESS;
}

// The same for the object `value` at nesting `depth`; a value that is not an object is checked
// and visits nothing.
template <class Visit>
error_code for_each_member(od::value& value, int depth, Visit&& visit) {
  od::json_type type;
  if (const error_code error = value.type().get(type)) return error;
  if (type != od::json_type::object) return check_value(value, depth);
  od::object object;
  if (const error_code error = value.get_object().get(object)) return error;
  return for_each_member(object, std::forward<Visit>(visit));
}

// The same for the top level of `document`, which must be an object.
template <class Visit>
error_code for_each_root_member(od::document& document, Visit&& visit) {
  od::object object;
  if (const error_code error = document.get_object().get(object)) return error;
  return for_each_member(object, std::forward<Visit>(visit));
}

}  // namespace talvek::lockfile::json_scan

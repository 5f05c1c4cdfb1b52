#pragma once
// JSON at the edges: one strict parser and one description of a value for
// error texts.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace base {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The description of a value in error texts: "null", "sequence", "map", or a
// kind word followed by the value ("boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"abc\"").
std::string describe_json(const Json& value);

// "invalid type: " + describe_json(value) + ", expected " + expected.
std::string invalid_type(const Json& value, std::string_view expected);

// Arrays and objects nested deeper than this are always refused: copies and
// destruction of a value recurse once per level.
inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;

// What parse_json_strict refuses beyond the JSON grammar.
struct JsonRules {
  enum class Duplicates {
    refuse,              // a key repeated in any object fails
    refuse_at_top_level, // only in the outermost object; elsewhere the last one stays
    keep_last,           // nowhere: a generic value keeps the last of a repeated key
  };
  Duplicates duplicates = Duplicates::refuse;
  // Deepest nesting of arrays and objects allowed; 0 or more than
  // JSON_DEPTH_LIMIT: JSON_DEPTH_LIMIT.
  std::size_t max_depth = 0;
};

// What a number too large for a double becomes: a failure of the whole text,
// or the largest double of its sign (for readers that ignore such values).
enum class HugeNumbers { reject, saturate };

// Exactly one JSON value, optionally surrounded by space, tab, LF or CR.
// A byte-order mark, trailing text, a NUL byte, a repeated key and nesting
// deeper than the rules allow fail.
Result<Json> parse_json_strict(std::string_view text, JsonRules rules = {},
                               HugeNumbers huge = HugeNumbers::reject);

// A generic value as the service sends it (an answer, a pushed event): the
// strict grammar, with the last of a repeated key kept in every object.
Result<Json> parse_json_value(std::string_view text, std::size_t max_depth = 0);

// The value, or null when absent.
template <class T>
OrderedJson or_null(const std::optional<T>& v) {
  if (v) return *v;
  return nullptr;
}

// A JSON string literal for `text`: only the quotation mark, the reverse solidus
// and control characters are escaped (short forms where JSON has them,
// \u00xx lower-case otherwise); everything else, non-ASCII included, as is.
std::string json_quote(std::string_view text);

}  // namespace base

/*
 * Parses JSON text with rules the nlohmann parser lacks, and formats values for error texts.
 * parse_json_strict first runs scan_json_text over the raw bytes. That pass refuses NUL bytes and
 * nesting past the limit, and it records the numbers no double can hold. Those spans are then
 * refused, or rewritten to the largest double of their sign, before the library parser sees the
 * text. During the parse, a callback keeps one key set per open object, and the first repeated key
 * found becomes the error.
 */
#include "base/json.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

namespace base {
namespace {

// NaN and the infinities are named. Other values use the shortest round-trip form from to_chars,
// with ".0" added when there is no point or exponent: 2.0 gives "2.0", while "1e+300" stays as it
// is.
std::string float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, ec == std::errc() ? end : buf);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `token` is a number by the JSON grammar.
bool is_json_number(std::string_view t) {
  // An optional minus comes first, then a lone 0 or a run of digits, then an optional fraction and
  // an optional exponent, each needing at least one digit. Anything left over fails, so "01", "1."
  // and "-" are refused.
  std::size_t i = 0;
  auto digits = [&] {
    std::size_t start = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Whether a JSON number is too large in magnitude for a double.
bool overflows_double(std::string_view t) {
  double value = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range is either overflow or underflow: the decimal order tells.
  std::string_view digits = t.substr(t[0] == '-' ? 1 : 0);
  auto e = digits.find_first_of("eE");
  std::string_view mantissa = digits.substr(0, e);
  long long order = 0;
  auto point = mantissa.find('.');
  std::string_view whole = mantissa.substr(0, point);
  std::size_t lead = whole.find_first_not_of('0');
  if (lead != std::string_view::npos) {
    // The order is the count of integer digits after leading zeros, or, when the integer part is
    // zero, minus the count of zeros right after the point: "12.5" gives 2 and "0.004" gives -2.
    order = static_cast<long long>(whole.size() - lead);
  } else if (point != std::string_view::npos) {
    std::string_view fraction = mantissa.substr(point + 1);
    std::size_t first = fraction.find_first_not_of('0');
    if (first == std::string_view::npos) return false;  // zero
    order = -static_cast<long long>(first);
  } else {
    return false;
  }
  long long exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view ex = digits.substr(e + 1);
    bool negative = !ex.empty() && ex[0] == '-';
    if (!ex.empty() && (ex[0] == '-' || ex[0] == '+')) ex.remove_prefix(1);
    // Capping the exponent at 1e9 keeps a long digit run from overflowing long long without
    // changing the sign of the sum below.
    for (char c : ex) exponent = std::min<long long>(exponent * 10 + (c - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  // A sum above zero means a magnitude of at least 1, so the range error was an overflow. "1e400"
  // gives 1 + 400, while "0.001e-400" gives -2 - 400 and counts as underflow.
  return order + exponent > 0;
}

struct Scan {
  std::optional<std::string> failure;
  // Numbers too large for a double: offset and length.
  std::vector<std::pair<std::size_t, std::size_t>> huge;
};

// One pass over the text outside the parser: what it would mishandle (a NUL
// byte ends its input early, deep nesting costs stack later, huge numbers
// fail it).
Scan scan_json_text(std::string_view text, std::size_t max_depth) {
  Scan scan;
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Checked before the string state, so a NUL fails even inside a string.
    if (c == '\0') {
      scan.failure = "not valid JSON";
      return scan;
    }
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) {
        scan.failure = "recursion limit exceeded";
        return scan;
      }
    } else if (c == ']' || c == '}') {
      if (depth > 0) --depth;
    } else if (c == '-' || is_digit(c)) {
      // A token is the run of number characters from here. A token that is not a JSON number is
      // left for the parser to refuse. Setting i to end - 1 resumes the loop right after the
      // token.
      std::size_t end = text.find_first_not_of("0123456789+-.eE", i);
      if (end == std::string_view::npos) end = text.size();
      std::string_view token = text.substr(i, end - i);
      if (is_json_number(token) && overflows_double(token)) scan.huge.emplace_back(i, end - i);
      i = end - 1;
    }
  }
  return scan;
}

}  // namespace

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
    case Json::value_t::string: return "string " + debug_string(v.get_ref<const std::string&>());
    default: return "bytes";
  }
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected);
}

Result<Json> parse_json_strict(std::string_view text, JsonRules rules, HugeNumbers huge) {
  std::size_t max_depth = rules.max_depth == 0 ? JSON_DEPTH_LIMIT
                                               : std::min(rules.max_depth, JSON_DEPTH_LIMIT);
  Scan scan = scan_json_text(text, max_depth);
  if (scan.failure) return error(*scan.failure);
  std::string saturated;
  if (!scan.huge.empty()) {
    if (huge == HugeNumbers::reject) return error("number out of range");
    // `from` walks the original text because the spans are offsets into it, in text order.
    // `saturated` outlives the parse, since `text` views it from here on.
    std::size_t from = 0;
    for (auto [at, length] : scan.huge) {
      saturated.append(text.substr(from, at - from));
      saturated += text[at] == '-' ? "-1.7976931348623157e308" : "1.7976931348623157e308";
      from = at + length;
    }
    saturated.append(text.substr(from));
    text = saturated;
  }
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
    return error("byte-order mark before the value");

  // One entry per open object: its keys so far, and whether they are watched.
  struct Open {
    std::set<std::string> keys;
    bool watched;
  };
  std::vector<Open> objects;
  std::string duplicate;
  const bool everywhere = rules.duplicates == JsonRules::Duplicates::refuse;
  const bool at_top = rules.duplicates == JsonRules::Duplicates::refuse_at_top_level;
  auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      // With refuse, every object is watched; with refuse_at_top_level, only an object at depth 0;
      // with keep_last, none, so keys are never collected.
      case Json::parse_event_t::object_start:
        // `depth` counts the containers around this one.
        objects.push_back(Open{{}, everywhere || (at_top && depth == 0)});
        break;
      case Json::parse_event_t::object_end: objects.pop_back(); break;
      case Json::parse_event_t::key:
        // The set's insert returns false on a repeat; only the first repeated key is kept for the
        // message.
        if (objects.back().watched && !objects.back().keys.insert(parsed.get<std::string>()).second &&
            duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default: break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (value.is_discarded()) return error("not valid JSON");
  // A repeated key is reported only after the whole text parsed, so a grammar error takes
  // precedence.
  if (!duplicate.empty()) return error("duplicate field `" + duplicate + "`");
  return value;
}

Result<Json> parse_json_value(std::string_view text, std::size_t max_depth) {
  return parse_json_strict(text, {JsonRules::Duplicates::keep_last, max_depth});
}

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          static const char hex[] = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace base

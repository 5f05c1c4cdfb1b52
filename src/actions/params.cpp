/*
 * Reads an action's parameters out of a JSON object without being strict about their types.
 * value_at hands back a shared null for a missing key or a non-object, and param_text,
 * param_number and param_bool turn whatever sits there into trimmed text, a finite number, a bool,
 * or nothing. read_decimal checks the whole number grammar by hand before std::from_chars converts
 * it, so from_chars never sees a leading "+" or trailing text. action_detail picks, per action
 * type, the params that make the log's short detail, and every result passes through shorten_text
 * with a limit of 300 characters.
 */
#include "actions/params.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/ascii.h"
#include "base/utf8.h"

namespace actions {
namespace {

// Returns a reference, never a copy: a function-local static null stands in for a missing key or a
// non-object, so callers can test its type without further checks.
const base::Json& value_at(const base::Json& params, std::string_view key) {
  static const base::Json null_value;
  if (!params.is_object()) return null_value;
  auto it = params.find(key);
  return it == params.end() ? null_value : *it;
}

// A decimal floating-point number: sign, digits with an optional point, an
// optional exponent; nothing else.
std::optional<double> read_decimal(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point count, so "5." and ".5" pass while ".", "+" or "" fail
  // here.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars rejects a leading '+', so it is dropped and a '-' is left for from_chars; text is
  // not empty here because at least one digit was seen.
  std::string_view body = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  // A value too large for a double, such as "1e999", gives no number rather than a clamped one.
  if (ec == std::errc::result_out_of_range) return std::nullopt;
  return value;
}

// llround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
long long round_half_away(double v) { return static_cast<long long>(std::llround(v)); }

}  // namespace

std::string number_text(double value, bool whole_plain) {
  // The 1e15 bound keeps the cast well inside long long; 3.0 gives "3", while 3.5 or 1e20 go to
  // the JSON writer.
  if (whole_plain && std::trunc(value) == value && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return base::Json(value).dump();
}

std::string param_text(const base::Json& params, std::string_view key, std::size_t max) {
  const base::Json& v = value_at(params, key);
  std::string text;
  // Only strings are trimmed; numbers and bools become their JSON text (true gives "true", 7 gives
  // "7"), and arrays, objects and null stay empty.
  if (v.is_string()) text = std::string(base::trim_unicode(v.get_ref<const std::string&>()));
  else if (v.is_number() || v.is_boolean()) text = v.dump();
  // The cut counts characters, so a multi-byte character is never split.
  return std::string(base::utf8_prefix(text, max));
}

std::optional<double> param_number(const base::Json& params, std::string_view key) {
  const base::Json& v = value_at(params, key);
  std::optional<double> n;
  if (v.is_number()) {
    n = v.get<double>();
  } else if (v.is_string()) {
    std::string_view text = base::trim_unicode(v.get_ref<const std::string&>());
    while (!text.empty() && text.back() == '%') text.remove_suffix(1);
    n = read_decimal(base::trim_unicode(text));
  }
  // Guards both paths, so no caller receives infinity or NaN.
  if (n && !std::isfinite(*n)) return std::nullopt;
  return n;
}

std::optional<bool> param_bool(const base::Json& params, std::string_view key) {
  const base::Json& v = value_at(params, key);
  if (v.is_boolean()) return v.get<bool>();
  // An unsigned value above the int64 maximum gives no answer instead of true.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return u != 0;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  if (v.is_string()) {
    // Lower-cased after trimming, so " YES " is true; any other word, such as "y", gives no
    // answer.
    std::string word = base::to_lower_unicode(base::trim_unicode(v.get_ref<const std::string&>()));
    if (word == "1" || word == "on" || word == "yes" || word == "true") return true;
    if (word == "0" || word == "no" || word == "off" || word == "false") return false;
  }
  return std::nullopt;
}

std::string shorten_text(std::string_view text, std::size_t max) {
  // Text within the limit is returned whole; a longer one keeps max characters plus the ellipsis,
  // max + 1 characters in all.
  if (base::utf8_length(text) <= max) return std::string(text);
  return std::string(base::utf8_prefix(text, max)) + "\u2026";
}

bool is_web_link(std::string_view text) {
  if (!base::ascii_istarts_with(text, "https://") && !base::ascii_istarts_with(text, "http://"))
    return false;
  // This limit counts bytes, unlike the character limits elsewhere; the scheme test ignores ASCII
  // case.
  if (text.size() > 2000) return false;
  return !base::has_unicode_space(text);
}

// An unknown type, or params that yield nothing, give an empty detail.
std::string action_detail(std::string_view type, const base::Json& params) {
  std::string raw;
  if (type == "ring") {
    if (auto s = param_number(params, "seconds"))
      raw = std::to_string(round_half_away(std::clamp(*s, 5.0, 120.0))) + " s";
  } else if (type == "media") {
    raw = param_text(params, "command", 20);
    // Replacing bytes is enough because '_' never occurs inside a multi-byte UTF-8 character:
    // "play_pause" shows as "play/pause".
    for (char& c : raw)
      if (c == '_') c = '/';
  } else if (type == "speak") {
    raw = param_text(params, "text", 80);
  } else if (type == "notify") {
    raw = param_text(params, "title", 80);
    if (raw.empty()) raw = param_text(params, "message", 80);
  } else if (type == "ask" || type == "ask_text" || type == "ask_number") {
    raw = param_text(params, "message", 80);
    if (raw.empty()) raw = param_text(params, "title", 80);
  } else if (type == "open_url") {
    raw = param_text(params, "url", 120);
  } else if (type == "open_app") {
    raw = param_text(params, "app", 80);
  } else if (type == "clipboard") {
    raw = param_text(params, "text", 60);
  } else if (type == "set_volume") {
    if (auto level = param_number(params, "level")) {
      // A readable level wins over mute when both are given; 150 shows as "100%" and 49.5 as
      // "50%".
      raw = std::to_string(round_half_away(std::clamp(*level, 0.0, 100.0))) + "%";
    } else if (auto mute = param_bool(params, "mute")) {
      raw = *mute ? "mute" : "unmute";
    }
  } else if (type == "get_values") {
    const base::Json& fields = value_at(params, "fields");
    if (fields.is_array()) {
      for (const auto& f : fields) {
        if (!f.is_string()) continue;
        if (!raw.empty()) raw += ", ";
        // Non-string fields are skipped; the joined list has no limit of its own until the final
        // shortening.
        raw += f.get<std::string>();
      }
    }
  } else if (type == "run_command") {
    // One character more than the limit, so a longer command shows its cut.
    raw = param_text(params, "command", 301);
  }
  // Every detail ends at 300 characters; a longer one gets the ellipsis.
  return shorten_text(raw, 300);
}

}  // namespace actions

/*
 * Converts the JSON payload of a command call into typed arguments. Each public reader pairs a
 * converter with required or optional: lookup finds the key, the converter checks the JSON type
 * and range, and any failure comes back as one error text naming the key and the command. A bytes
 * payload fails every lookup, and a payload that is not an object behaves as if every key were
 * missing.
 */
#include "app/args.h"

#include <charconv>
#include <limits>

namespace app {
namespace {

using base::Json;

std::string wrap(const Call& call, std::string_view key, const std::string& what) {
  return "invalid args `" + std::string(key) + "` for command `" + call.cmd + "`: " + what;
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + base::describe_json(value) + ", expected " + std::string(expected);
}

// The value under the key; nullptr when an optional argument is absent.
base::Result<const Json*> lookup(const Call& call, std::string_view key, bool optional) {
  // Checked first, so a bytes payload fails even for optional keys instead of reading as absent.
  if (call.bytes_payload)
    return base::error(wrap(call, key,
                            "command " + call.cmd + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload"));
  const Json* value = nullptr;
  if (call.payload.is_object()) {
    auto it = call.payload.find(key);
    if (it != call.payload.end()) value = &*it;
  }
  // For an optional key, both a missing key and an explicit null give nullptr; a required key
  // holding null passes through here and is then rejected by its converter's type check.
  if (optional && (!value || value->is_null())) return static_cast<const Json*>(nullptr);
  if (!value)
    return base::error(
        wrap(call, key, "command " + call.cmd + " missing required key " + std::string(key)));
  return value;
}

base::Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return base::error(base::invalid_type(v, "a string"));
  return v.get<std::string>();
}

base::Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return base::error(base::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

base::Result<std::int64_t> as_i64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // For example, 9223372036854775807 converts, but 9223372036854775808 fails with an
    // invalid-value error instead of wrapping to a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return base::error(invalid_value(v, "i64"));
    return static_cast<std::int64_t>(u);
  }
  // Floating values such as 1.0 end up here, as do all non-numbers.
  return base::error(base::invalid_type(v, "i64"));
}

base::Result<std::int64_t> as_id(const Json& v) {
  // Non-string values take the numeric path, so 42 and "42" give the same id.
  if (!v.is_string()) return as_i64(v);
  const std::string& s = v.get_ref<const std::string&>();
  std::int64_t id = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id);
  // The whole text must parse. "-5" is accepted; "12x" fails on its trailing character; "", "+5"
  // and " 5" fail because from_chars takes no sign or space; a value beyond the signed range sets
  // an error code.
  if (ec != std::errc() || end != s.data() + s.size()) return base::error(invalid_value(v, "i64"));
  return id;
}

base::Result<std::uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    // Negative integers are rejected; a non-negative signed value is widened unchanged.
    if (i < 0) return base::error(invalid_value(v, "u64"));
    return static_cast<std::uint64_t>(i);
  }
  return base::error(base::invalid_type(v, "u64"));
}

base::Result<double> as_f64(const Json& v) {
  // Integers and floating numbers are both accepted and converted to double.
  if (!v.is_number()) return base::error(base::invalid_type(v, "f64"));
  return v.get<double>();
}

base::Result<std::vector<std::string>> as_string_list(const Json& v) {
  if (!v.is_array()) return base::error(base::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto s = as_string(item);
    // The first non-string element fails the whole list with that element's own type error.
    if (!s) return base::error(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

template <class T, class Convert>
base::Result<T> required(const Call& call, std::string_view key, Convert convert) {
  auto value = lookup(call, key, false);
  // Errors from lookup already name the key and command, so they pass through as they are; only
  // converter errors are wrapped, once, below.
  if (!value) return base::error(value.error());
  base::Result<T> converted = convert(**value);
  if (!converted) return base::error(wrap(call, key, converted.error()));
  return converted;
}

template <class T, class Convert>
base::Result<std::optional<T>> optional(const Call& call, std::string_view key, Convert convert) {
  auto value = lookup(call, key, true);
  if (!value) return base::error(value.error());
  // An absent key gives an empty optional without running the converter.
  if (!*value) return std::optional<T>();
  base::Result<T> converted = convert(**value);
  if (!converted) return base::error(wrap(call, key, converted.error()));
  return std::optional<T>(std::move(*converted));
}

}  // namespace

base::Result<std::string> arg_string(const Call& call, std::string_view key) {
  return required<std::string>(call, key, as_string);
}

base::Result<bool> arg_bool(const Call& call, std::string_view key) {
  return required<bool>(call, key, as_bool);
}

// This is the only reader built on as_id, so it is the only one that also takes decimal text.
base::Result<std::int64_t> arg_id(const Call& call, std::string_view key) {
  return required<std::int64_t>(call, key, as_id);
}

base::Result<std::optional<std::uint64_t>> arg_opt_u64(const Call& call, std::string_view key) {
  return optional<std::uint64_t>(call, key, as_u64);
}

base::Result<std::optional<std::string>> arg_opt_string(const Call& call, std::string_view key) {
  return optional<std::string>(call, key, as_string);
}

base::Result<std::optional<double>> arg_opt_f64(const Call& call, std::string_view key) {
  return optional<double>(call, key, as_f64);
}

base::Result<std::vector<std::string>> arg_string_list(const Call& call, std::string_view key) {
  return required<std::vector<std::string>>(call, key, as_string_list);
}

base::Result<config::FilterMode> arg_filter_mode(const Call& call, std::string_view key) {
  return required<config::FilterMode>(call, key, config::filter_mode_from_json);
}

base::Result<config::CommandMode> arg_command_mode(const Call& call, std::string_view key) {
  return required<config::CommandMode>(call, key, config::command_mode_from_json);
}

base::Result<config::Config> arg_config(const Call& call, std::string_view key) {
  return required<config::Config>(call, key, config::config_from_json);
}

}  // namespace app

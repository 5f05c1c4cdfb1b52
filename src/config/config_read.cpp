/*
 * Turns parsed JSON into a Config, starting from the defaults, through a table that pairs each key
 * with a reader for one member. A reader checks the value's type and stores it. An object is
 * matched by key, with unknown keys ignored, and an array by position in the table. The first
 * failure ends the read and its text becomes the whole error, so no half-read record is returned.
 */
#include "config/config.h"

#include <array>

namespace config {
namespace {

using base::Json;
using base::Result;
using base::Status;

Status fail(std::string text) { return base::error(std::move(text)); }

Result<std::string> text_from_json(const Json& v) {
  // Only JSON strings are accepted, and numbers or null fail with the reader's invalid-type text.
  if (!v.is_string()) return base::error(base::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// Member-pointer templates give each field its own plain function, as the table's function-pointer
// type requires.
template <std::string Config::*M>
Status read_text(const Json& v, Config& c) {
  auto r = text_from_json(v);
  if (!r) return fail(r.error());
  c.*M = std::move(r).value();
  return {};
}

template <bool Config::*M>
Status read_bool(const Json& v, Config& c) {
  if (!v.is_boolean()) return fail(base::invalid_type(v, "a boolean"));
  c.*M = v.get<bool>();
  return {};
}

template <class T, class ReadOne>
Status read_list(const Json& v, std::vector<T>& out, ReadOne read_one) {
  if (!v.is_array()) return fail(base::invalid_type(v, "a sequence"));
  // Elements are read into a fresh list, which is assigned only when all of them succeed.
  std::vector<T> list;
  list.reserve(v.size());
  for (const Json& element : v) {
    auto r = read_one(element);
    if (!r) return fail(r.error());
    list.push_back(std::move(r).value());
  }
  out = std::move(list);
  return {};
}

template <std::vector<std::string> Config::*M>
Status read_texts(const Json& v, Config& c) {
  return read_list(v, c.*M, text_from_json);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

Result<SeenApp> seen_app_from_object(const Json& v) {
  SeenApp app;
  bool has_key = false;
  bool has_name = false;
  for (const auto& [k, value] : v.items()) {
    // Other keys are skipped, and both fields must appear, in any order.
    if (k != "key" && k != "name") continue;
    auto r = text_from_json(value);
    if (!r) return base::error(r.error());
    (k == "key" ? app.key : app.name) = std::move(r).value();
    (k == "key" ? has_key : has_name) = true;
  }
  if (!has_key) return base::error("missing field `key`");
  if (!has_name) return base::error("missing field `name`");
  return app;
}

Result<SeenApp> seen_app_from_array(const Json& v) {
  SeenApp app;
  std::string* fields[] = {&app.key, &app.name};
  for (std::size_t i = 0; i < 2; ++i) {
    // The length reported is how many elements exist: ["k"] fails with "invalid length 1, expected
    // struct SeenApp with 2 elements".
    if (i >= v.size()) return base::error(invalid_length(i, "struct SeenApp with 2 elements"));
    auto r = text_from_json(v[i]);
    if (!r) return base::error(r.error());
    *fields[i] = std::move(r).value();
  }
  // Extra elements are reported only after the first two are read, so a type error among those
  // comes first.
  if (v.size() > 2) return base::error(invalid_length(v.size(), "fewer elements in array"));
  return app;
}

Result<SeenApp> seen_app_from_json(const Json& v) {
  if (v.is_object()) return seen_app_from_object(v);
  if (v.is_array()) return seen_app_from_array(v);
  return base::error(base::invalid_type(v, "struct SeenApp"));
}

Status read_seen_apps(const Json& v, Config& c) { return read_list(v, c.seen_apps, seen_app_from_json); }

// An enumeration is its name as a string, or a map whose one entry is the
// name with a null value.
template <class E, std::size_t N>
Result<E> enum_from_json(const Json& v, const std::array<E, N>& values, std::string_view (*name_of)(E)) {
  std::string name;
  if (v.is_string()) {
    name = v.get<std::string>();
  } else if (v.is_object()) {
    // In the map form, {"allow": null} gives allow. The name is matched before its value, so
    // {"allow": 1} fails as an invalid type, expected unit.
    if (v.size() != 1) return base::error("invalid value: map, expected map with a single key");
    name = v.begin().key();
  } else {
    return base::error(base::invalid_type(v, "string or map"));
  }
  for (E e : values) {
    if (name != name_of(e)) continue;
    if (v.is_object() && !v.begin().value().is_null())
      return base::error(base::invalid_type(v.begin().value(), "unit"));
    return e;
  }
  std::string expected;
  // Lists every name in order, as in: unknown variant `x`, expected one of `all`, `allow`, `deny`.
  for (E e : values) expected += (expected.empty() ? "`" : ", `") + std::string(name_of(e)) + "`";
  return base::error("unknown variant `" + name + "`, expected one of " + expected);
}

Status read_media_mode(const Json& v, Config& c) {
  auto r = filter_mode_from_json(v);
  if (!r) return fail(r.error());
  c.media_mode = *r;
  return {};
}

Status read_run_commands(const Json& v, Config& c) {
  auto r = command_mode_from_json(v);
  if (!r) return fail(r.error());
  c.run_commands = *r;
  return {};
}

struct Field {
  std::string_view key;
  Status (*read)(const Json&, Config&);
};

// In the order of both written forms and of the array form.
constexpr Field FIELDS[] = {
    {"api_url", read_text<&Config::api_url>},
    {"access_token", read_text<&Config::access_token>},
    {"refresh_token", read_text<&Config::refresh_token>},
    {"scrobble_listenbrainz", read_bool<&Config::scrobble_listenbrainz>},
    {"media_mode", read_media_mode},
    {"media_apps", read_texts<&Config::media_apps>},
    {"seen_apps", read_seen_apps},
    {"notifications", read_bool<&Config::notifications>},
    {"notify_cursor", read_text<&Config::notify_cursor>},
    {"save_dir", read_text<&Config::save_dir>},
    {"open_links", read_bool<&Config::open_links>},
    {"automations", read_bool<&Config::automations>},
    {"automations_off", read_texts<&Config::automations_off>},
    {"run_commands", read_run_commands},
    {"approved_commands", read_texts<&Config::approved_commands>},
    {"share_clipboard", read_bool<&Config::share_clipboard>},
};
constexpr std::size_t FIELD_COUNT = std::size(FIELDS);

}  // namespace

Result<FilterMode> filter_mode_from_json(const Json& value) {
  // This order sets the order of names in the unknown-variant message.
  static constexpr std::array VALUES{FilterMode::all, FilterMode::allow, FilterMode::deny};
  return enum_from_json(value, VALUES, filter_mode_name);
}

Result<CommandMode> command_mode_from_json(const Json& value) {
  static constexpr std::array VALUES{CommandMode::off, CommandMode::ask, CommandMode::on};
  return enum_from_json(value, VALUES, command_mode_name);
}

Result<Config> config_from_object(const Json& object) {
  if (!object.is_object()) return base::error(base::invalid_type(object, "struct Config"));
  // Missing keys keep their default values.
  Config c = default_config();
  for (const auto& [key, value] : object.items()) {
    for (const Field& f : FIELDS) {
      if (f.key != key) continue;
      if (Status s = f.read(value, c); !s) return base::error(s.error());
      break;
    }
  }
  return c;
}

Result<Config> config_from_array(const Json& array) {
  if (!array.is_array()) return base::error(base::invalid_type(array, "struct Config"));
  Config c = default_config();
  // A shorter array leaves the remaining fields at their defaults, and at most FIELD_COUNT
  // elements are read.
  for (std::size_t i = 0; i < array.size() && i < FIELD_COUNT; ++i) {
    if (Status s = FIELDS[i].read(array[i], c); !s) return base::error(s.error());
  }
  // A longer array fails after those are read: 17 elements gives invalid length 17, expected fewer
  // elements in array.
  if (array.size() > FIELD_COUNT)
    return base::error(invalid_length(array.size(), "fewer elements in array"));
  return c;
}

Result<Config> config_from_json(const Json& value) {
  if (value.is_object()) return config_from_object(value);
  if (value.is_array()) return config_from_array(value);
  return base::error(base::invalid_type(value, "struct Config"));
}

Result<Config> parse_config(std::string_view text) {
  // A number too large for a double may sit under a key the reader ignores.
  auto parsed = base::parse_json_strict(text, {}, base::HugeNumbers::saturate);
  // Errors of the JSON reader are returned as their own text.
  if (!parsed) return base::error(parsed.error());
  return config_from_json(*parsed);
}

}  // namespace config

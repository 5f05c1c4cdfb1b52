/*
 * Turns a long-poll answer into a WaitResponse and a page event into an Event, each through a
 * table of key and reader pairs handed to fields::read_record. The body is first parsed strictly,
 * with duplicate top-level keys refused and nesting limited to PAGE_MAX_DEPTH. Events are kept as
 * raw values, so read_event runs only on those chosen later. Each table's order is the array
 * form's field order.
 */
#include "notify/records.h"

#include <array>
#include <limits>

#include "notify/buttons.h"
#include "notify/record_fields.h"

namespace notify {
namespace {

using base::Json;
using base::Status;
using fields::Field;
using fields::read_bool;
using fields::read_text;
using fields::read_texts;

Status read_any(const Json& v, Json& out) {
  out = v;
  return {};
}

// A signed integer is taken as is, and an unsigned one only up to INT64_MAX; anything else, such
// as 3.5 or 9223372036854775808, is refused.
Status read_priority(const Json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) return {};
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned() &&
      v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  return base::error(base::invalid_type(v, "i64"));
}

// An event given as an array maps element 0 to id, element 4 to priority and so on down this list;
// more than 14 elements refuse it.
const std::array<Field<Event>, 14> EVENT_FIELDS{{
    {"id", [](const Json& v, Event& e) { return read_any(v, e.id); }},
    {"event", [](const Json& v, Event& e) { return read_text(v, e.event); }},
    {"title", [](const Json& v, Event& e) { return read_text(v, e.title); }},
    {"message", [](const Json& v, Event& e) { return read_text(v, e.message); }},
    {"priority", [](const Json& v, Event& e) { return read_priority(v, e.priority); }},
    {"tags", [](const Json& v, Event& e) { return read_texts(v, e.tags); }},
    {"emojis", [](const Json& v, Event& e) { return read_texts(v, e.emojis); }},
    {"markdown", [](const Json& v, Event& e) { return read_bool(v, e.markdown); }},
    {"click", [](const Json& v, Event& e) { return read_text(v, e.click); }},
    {"icon", [](const Json& v, Event& e) { return read_text(v, e.icon); }},
    {"attach",
     [](const Json& v, Event& e) -> Status {
       // A null attach keeps none, while actions below pass a null on to read_actions.
       if (v.is_null()) return {};
       auto a = read_attach(v);
       if (!a) return base::error(a.error());
       e.attach = std::move(a).value();
       return {};
     }},
    {"actions",
     [](const Json& v, Event& e) -> Status {
       auto a = read_actions(v);
       if (!a) return base::error(a.error());
       e.actions = std::move(a).value();
       return {};
     }},
    {"sequence_id", [](const Json& v, Event& e) { return read_text(v, e.sequence_id); }},
    {"target", [](const Json& v, Event& e) { return read_any(v, e.target); }},
}};

Status read_events(const Json& v, std::vector<Json>& out) {
  if (v.is_null()) return {};
  if (!v.is_array()) return base::error(base::invalid_type(v, "a sequence"));
  // The elements are copied unread; each is checked only when read_event is called on it.
  out = v.get<std::vector<Json>>();
  return {};
}

const std::array<Field<WaitResponse>, 2> PAGE_FIELDS{{
    {"events", [](const Json& v, WaitResponse& p) { return read_events(v, p.events); }},
    {"next", [](const Json& v, WaitResponse& p) { return read_any(v, p.next); }},
}};

}  // namespace

base::Result<WaitResponse> read_wait_response(std::string_view body) {
  auto value = base::parse_json_strict(
      body, {base::JsonRules::Duplicates::refuse_at_top_level, PAGE_MAX_DEPTH});
  if (!value) return base::error(value.error());
  return fields::read_record(*value, PAGE_FIELDS, "struct WaitResponse");
}

base::Result<Event> read_event(const Json& value) {
  return fields::read_record(value, EVENT_FIELDS, "struct Event");
}

// For example, 12 gives "12" and "abc" gives "abc", while "", true, null, objects and arrays give
// none.
std::optional<std::string> cursor_from_value(const Json& value) {
  if (value.is_number()) return value.dump();
  if (value.is_string() && !value.get_ref<const std::string&>().empty())
    return value.get<std::string>();
  return std::nullopt;
}

}  // namespace notify

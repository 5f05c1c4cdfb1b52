/*
 * Reads notification actions and attachments from JSON and picks which actions become toast
 * buttons. Each record type has a table that pairs a key with a reader writing into one member,
 * and read_record walks that table. read_actions fails as a whole on the first unreadable element.
 * toast_buttons filters the actions by kind and non-blank label and caps the result at
 * TOAST_BUTTONS_MAX.
 */
#include "notify/buttons.h"

#include <array>

#include "base/utf8.h"
#include "notify/record_fields.h"

namespace notify {
namespace {

using base::Json;
using base::Status;
using fields::Field;
using fields::read_bool;
using fields::read_record;
using fields::read_text;

Status read_headers(const Json& v, std::map<std::string, std::string>& out) {
  // A null value leaves `out` untouched, which keeps the record's default.
  if (v.is_null()) return {};
  if (!v.is_object()) return base::error(base::invalid_type(v, "a map"));
  // The map is built in a local and moved into `out` only after every value has been checked, so a
  // non-string value leaves `out` unchanged.
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : v.items()) {
    if (!value.is_string()) return base::error(base::invalid_type(value, "a string"));
    headers[name] = value.get<std::string>();
  }
  out = std::move(headers);
  return {};
}

// The position of each entry is the field order, so reordering entries changes how array-form
// records are read.
const std::array<Field<Action>, 8> ACTION_FIELDS{{
    {"action", [](const Json& v, Action& a) { return read_text(v, a.action); }},
    {"label", [](const Json& v, Action& a) { return read_text(v, a.label); }},
    {"url", [](const Json& v, Action& a) { return read_text(v, a.url); }},
    {"method", [](const Json& v, Action& a) { return read_text(v, a.method); }},
    {"headers", [](const Json& v, Action& a) { return read_headers(v, a.headers); }},
    {"body", [](const Json& v, Action& a) { return read_text(v, a.body); }},
    {"value", [](const Json& v, Action& a) { return read_text(v, a.value); }},
    {"clear", [](const Json& v, Action& a) { return read_bool(v, a.clear); }},
}};

const std::array<Field<Attach>, 2> ATTACH_FIELDS{{
    {"url", [](const Json& v, Attach& a) { return read_text(v, a.url); }},
    {"image", [](const Json& v, Attach& a) { return read_bool(v, a.image); }},
}};

bool is_button_kind(const std::string& action) {
  // The match is exact and case-sensitive, so "View" does not make a button.
  return action == "view" || action == "http" || action == "copy";
}

}  // namespace

base::Result<Action> read_action(const Json& value) {
  return read_record(value, ACTION_FIELDS, "struct Action");
}

base::Result<Attach> read_attach(const Json& value) {
  return read_record(value, ATTACH_FIELDS, "struct Attach");
}

base::Result<std::vector<Action>> read_actions(const Json& value) {
  if (value.is_null()) return std::vector<Action>{};
  if (!value.is_array()) return base::error(base::invalid_type(value, "a sequence"));
  std::vector<Action> actions;
  for (const Json& element : value) {
    auto a = read_action(element);
    if (!a) return base::error(a.error());
    actions.push_back(std::move(a).value());
  }
  return actions;
}

std::vector<Action> toast_buttons(std::vector<Action> actions) {
  std::vector<Action> buttons;
  for (Action& a : actions) {
    // Once three buttons have been collected, the remaining actions are not looked at.
    if (buttons.size() == TOAST_BUTTONS_MAX) break;
    // A label is blank when it is empty after trim_unicode, so "  " is dropped; a kept label is
    // not trimmed.
    if (is_button_kind(a.action) && !base::trim_unicode(a.label).empty())
      buttons.push_back(std::move(a));
  }
  return buttons;
}

}  // namespace notify

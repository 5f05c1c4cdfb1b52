#include "notify/buttons.h"

#include <array>

#include "base/utf8.h"

namespace notify {
namespace {

using base::Json;
using base::Status;

Status read_text(const Json& v, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return base::error(base::invalid_type(v, "a string"));
  out = v.get<std::string>();
  return {};
}

Status read_bool(const Json& v, bool& out) {
  if (v.is_null()) return {};
  if (!v.is_boolean()) return base::error(base::invalid_type(v, "a boolean"));
  out = v.get<bool>();
  return {};
}

Status read_headers(const Json& v, std::map<std::string, std::string>& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return base::error(base::invalid_type(v, "a map"));
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : v.items()) {
    if (!value.is_string()) return base::error(base::invalid_type(value, "a string"));
    headers[name] = value.get<std::string>();
  }
  out = std::move(headers);
  return {};
}

template <class R>
struct Field {
  const char* key;
  Status (*read)(const Json&, R&);
};

template <class R, std::size_t N>
base::Result<R> read_record(const Json& v, const std::array<Field<R>, N>& fields,
                            const char* name) {
  R record;
  if (v.is_object()) {
    for (const Field<R>& f : fields) {
      auto it = v.find(f.key);
      if (it == v.end()) continue;
      if (auto s = f.read(*it, record); !s) return base::error(s.error());
    }
    return record;
  }
  if (v.is_array()) {
    if (v.size() > N)
      return base::error("invalid length " + std::to_string(v.size()) + ", expected " + name +
                         " with " + std::to_string(N) + " elements");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto s = fields[i].read(v[i], record); !s) return base::error(s.error());
    return record;
  }
  return base::error(base::invalid_type(v, name));
}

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
    if (buttons.size() == TOAST_BUTTONS_MAX) break;
    if (is_button_kind(a.action) && !base::trim_unicode(a.label).empty())
      buttons.push_back(std::move(a));
  }
  return buttons;
}

}  // namespace notify

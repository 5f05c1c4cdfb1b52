/*
 * Reads the transfer devices from the service's JSON answer, keeps them in shared state and offers
 * them sorted. A background loop fetches the list every DEVICE_REFRESH_INTERVAL while an access
 * token is set, and clears it while none is set. It asks the tray to refresh only when the stored
 * list actually changed. A device arrives either as an object keyed by FIELDS or as an array in
 * FIELDS order; both forms use read_field, which picks the member by index. Fetch errors go to
 * devices_error, and a successful store clears it.
 */
#include "send/devices.h"

#include <algorithm>
#include <array>

#include "send/send.h"
#include "send/send_app.h"
#include "service/service_request.h"

namespace sending {
namespace {

// The order matters: the first REQUIRED entries are the string fields and the rest are booleans,
// and array devices are read in this order.
constexpr std::array<const char*, 6> FIELDS = {"id", "name", "kind", "online", "can_receive", "self"};
constexpr std::size_t REQUIRED = 3;

base::Error bad_device(const std::string& why) { return base::error("device: " + why); }

// Field i of a Device from a JSON value of the right type.
base::Status read_field(Device& d, std::size_t i, const base::Json& v) {
  // Index 0, 1 and 2 pick id, name and kind; 3 picks online, 4 can_receive, and any higher index
  // self.
  if (i < REQUIRED) {
    if (!v.is_string()) return bad_device(base::invalid_type(v, "a string"));
    std::string s = v.get<std::string>();
    (i == 0 ? d.id : i == 1 ? d.name : d.kind) = std::move(s);
  } else {
    if (!v.is_boolean()) return bad_device(base::invalid_type(v, "a boolean"));
    bool b = v.get<bool>();
    (i == 3 ? d.online : i == 4 ? d.can_receive : d.self) = b;
  }
  return base::Status::success();
}

bool store_devices(const state::StatePtr& state, std::vector<Device> list) {
  // A successful fetch clears any stored error even when the list is unchanged.
  state->devices_error.set(std::nullopt);
  auto devices = state->devices.lock();
  // Compared before the move, so the caller can skip the tray refresh when the list is identical.
  bool changed = *devices != list;
  *devices = std::move(list);
  return changed;
}

}  // namespace

base::Result<Device> read_device(const base::Json& v) {
  Device d;
  if (v.is_object()) {
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
      auto it = v.find(FIELDS[i]);
      // Missing optional fields keep Device's defaults; keys not in FIELDS are ignored.
      if (it == v.end()) {
        if (i < REQUIRED) return bad_device(std::string("missing field `") + FIELDS[i] + "`");
        continue;
      }
      if (auto s = read_field(d, i, *it); !s) return base::error(s.error());
    }
    return d;
  }
  if (v.is_array()) {
    // An array needs 3 to 6 entries. For example, ["a","b","phone",true] sets online and leaves
    // can_receive and self at their defaults.
    if (v.size() < REQUIRED || v.size() > FIELDS.size())
      return bad_device("invalid length " + std::to_string(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto s = read_field(d, i, v[i]); !s) return base::error(s.error());
    return d;
  }
  return bad_device(base::invalid_type(v, "struct Device"));
}

base::Result<std::vector<Device>> read_device_list(std::string_view body) {
  auto parsed = base::parse_json_strict(body);
  if (!parsed) return base::error(parsed.error());
  if (!parsed->is_object()) return base::error(base::invalid_type(*parsed, "struct List"));
  auto it = parsed->find("devices");
  if (it == parsed->end()) return base::error("missing field `devices`");
  if (!it->is_array()) return base::error(base::invalid_type(*it, "a sequence"));
  std::vector<Device> out;
  out.reserve(it->size());
  for (const auto& element : *it) {
    auto d = read_device(element);
    // One bad element fails the whole list.
    if (!d) return base::error(d.error());
    out.push_back(std::move(*d));
  }
  return out;
}

base::Result<std::vector<Device>> fetch_devices(const state::StatePtr& state) {
  service::ApiRequest request{"GET", "/transfers/devices", std::nullopt, std::chrono::milliseconds(0)};
  auto answer = service::call_api(*state, request);
  base::Result<std::vector<Device>> outcome =
      answer ? read_device_list(answer->body) : base::Result<std::vector<Device>>(base::error(answer.error()));
  // An answer that arrived but cannot be read is reported with a fixed text instead of the parse
  // detail.
  if (answer && !outcome) outcome = base::error(std::string(service::UNREADABLE_ANSWER));
  if (!outcome) {
    state->devices_error.set(outcome.error());
    return outcome;
  }
  if (store_devices(state, *outcome)) request_tray_refresh();
  return outcome;
}

void device_refresh_loop(const state::StatePtr& state, std::stop_token stop) {
  // A stop request wakes the wait, so the loop ends without sitting out the interval.
  std::stop_callback wake_on_stop(stop, [&] { state->send_wake.notify(); });
  while (!stop.stop_requested()) {
    bool signed_in = !state->config.lock()->access_token.empty();
    if (signed_in) {
      (void)fetch_devices(state);
    } else {
      bool had_any = !state->devices.lock()->empty();
      state->devices.lock()->clear();
      // The tray is refreshed only when there was a list to clear.
      if (had_any) request_tray_refresh();
    }
    // Checked again, so a stop that comes during the fetch ends the loop before the wait.
    if (stop.stop_requested()) break;
    state->send_wake.wait_for(DEVICE_REFRESH_INTERVAL);
  }
}

std::vector<Device> sorted_devices(const state::StatePtr& state) {
  std::vector<Device> others;
  {
    auto devices = state->devices.lock();
    for (const auto& d : *devices)
      if (!d.self) others.push_back(d);
  }
  // Non-web devices come before web ones, and online before offline within each group; stable_sort
  // keeps the service's order among equals. The device marked self is left out.
  std::stable_sort(others.begin(), others.end(), [](const Device& a, const Device& b) {
    bool a_web = a.kind == "web", b_web = b.kind == "web";
    if (a_web != b_web) return !a_web;
    return a.online && !b.online;
  });
  return others;
}

// Searches all stored devices, including the self entry, and returns a copy.
std::optional<Device> find_device(const state::StatePtr& state, const std::string& id) {
  auto devices = state->devices.lock();
  for (const auto& d : *devices)
    if (d.id == id) return d;
  return std::nullopt;
}

}  // namespace sending

/*
 * Turns sending's records into the ordered JSON the window reads, and builds the send_state
 * snapshot. Each *_to_json helper adds keys one by one in the order the code writes them.
 * send_state copies devices, the devices error, jobs and received items under their locks.
 * sorted_devices drops this computer and orders the remaining devices.
 */
#include "send/send.h"

#include <algorithm>

namespace sending {
namespace {

constexpr const char* NOT_YET = "Sending isn't available yet.";

}  // namespace

base::OrderedJson device_to_json(const Device& d) {
  // Keys are added in the order the struct declares its fields, so the output keeps that order.
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = d.id;
  j["name"] = d.name;
  j["kind"] = d.kind;
  j["online"] = d.online;
  j["can_receive"] = d.can_receive;
  j["self"] = d.self;
  return j;
}

base::OrderedJson job_to_json(const TransferJob& t) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = t.id;
  j["dir"] = t.dir;
  j["label"] = t.label;
  j["done"] = t.done;
  j["total"] = t.total;
  j["state"] = t.state;
  j["message"] = t.message;
  return j;
}

base::OrderedJson received_item_to_json(const ReceivedItem& r) {
  base::OrderedJson j = base::OrderedJson::object();
  j["id"] = r.id;
  j["kind"] = r.kind;
  j["from"] = r.from;
  j["title"] = r.title;
  j["text"] = r.text;
  j["url"] = r.url;
  j["path"] = r.path;
  j["time"] = r.time;
  return j;
}

base::OrderedJson send_state_to_json(const SendState& s) {
  base::OrderedJson j = base::OrderedJson::object();
  j["signed_in"] = s.signed_in;
  base::OrderedJson devices = base::OrderedJson::array();
  for (const auto& d : s.devices) devices.push_back(device_to_json(d));
  j["devices"] = std::move(devices);
  // A missing error becomes JSON null rather than an empty string.
  j["devices_error"] =
      s.devices_error ? base::OrderedJson(*s.devices_error) : base::OrderedJson(nullptr);
  j["ringing"] = s.ringing;
  base::OrderedJson jobs = base::OrderedJson::array();
  for (const auto& t : s.jobs) jobs.push_back(job_to_json(t));
  j["jobs"] = std::move(jobs);
  base::OrderedJson received = base::OrderedJson::array();
  for (const auto& r : s.received) received.push_back(received_item_to_json(r));
  j["received"] = std::move(received);
  j["save_dir"] = s.save_dir;
  return j;
}

void init_send(const state::AppHandle&, const state::StatePtr&) {}

std::vector<Device> sorted_devices(const state::StatePtr& state) {
  std::vector<Device> others;
  {
    // Devices are copied under the lock and sorted after it is released, so sorting does not hold
    // up writers.
    auto devices = state->devices.lock();
    for (const auto& d : *devices)
      if (!d.self) others.push_back(d);
  }
  // Web devices go after all others, and within each group online devices go before offline ones.
  // The stable sort keeps the service's order among equals, so [web online, phone offline, laptop
  // online] becomes laptop, phone, web.
  std::stable_sort(others.begin(), others.end(), [](const Device& a, const Device& b) {
    bool a_web = a.kind == "web", b_web = b.kind == "web";
    if (a_web != b_web) return !a_web;
    return a.online && !b.online;
  });
  return others;
}

bool is_ringing() { return false; }

SendState send_state(const state::StatePtr& state) {
  // The settings are copied before any other lock is taken, so the config lock is never held
  // together with the others.
  config::Config settings = state->config.copy();
  SendState s;
  s.devices = sorted_devices(state);
  {
    // The devices error, jobs and received locks are held together, so the lists come from a
    // single moment, in the lock order the header documents.
    auto devices_error = state->devices_error.lock();
    s.ringing = is_ringing();
    auto jobs = state->jobs.lock();
    auto received = state->received.lock();
    s.devices_error = *devices_error;
    s.jobs = *jobs;
    s.received.assign(received->begin(), received->end());
    // The save folder in effect arrives with the save-folder rules.
  }
  // Any non-empty access token counts as signed in; the token is not checked here.
  s.signed_in = !settings.access_token.empty();
  return s;
}

base::Status send_refresh(const state::StatePtr&) { return base::error(NOT_YET); }

base::Result<std::string> send_text(const state::StatePtr&, const std::string&,
                                    const std::string&) {
  return base::error(NOT_YET);
}

base::Result<std::string> send_clipboard_to(const state::StatePtr&, const std::string&) {
  return base::error(NOT_YET);
}

base::Result<std::string> ring_device(const state::StatePtr&, const std::string&, bool) {
  return base::error(NOT_YET);
}

void send_files_to(const state::AppHandle&, const state::StatePtr&, const std::string&) {}

bool stop_ring() { return false; }

base::Result<std::optional<std::string>> pick_save_dir(const state::AppHandle&,
                                                       const state::StatePtr&) {
  return base::error(NOT_YET);
}

base::Result<std::string> reset_save_dir(const state::StatePtr&) { return base::error(NOT_YET); }

void open_received(const state::StatePtr&, const std::string&, bool) {}

void open_link(const std::string&) {}

}  // namespace sending

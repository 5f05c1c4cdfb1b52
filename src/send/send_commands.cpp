#include "send/send.h"

namespace sending {
namespace {

constexpr const char* NOT_YET = "Sending isn't available yet.";

}  // namespace

base::OrderedJson device_to_json(const Device& d) {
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


SendState send_state(const state::StatePtr& state) {
  config::Config settings = state->config.copy();
  SendState s;
  s.devices = sorted_devices(state);
  {
    auto devices_error = state->devices_error.lock();
    s.ringing = is_ringing();
    auto jobs = state->jobs.lock();
    auto received = state->received.lock();
    s.devices_error = *devices_error;
    s.jobs = *jobs;
    s.received.assign(received->begin(), received->end());
    s.save_dir = effective_save_dir(settings).string();
  }
  s.signed_in = !settings.access_token.empty();
  return s;
}


}  // namespace sending

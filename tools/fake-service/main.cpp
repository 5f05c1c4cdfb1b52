// vantrel-fake-service [--port N] [--routes FILE] [--demo]
//
// Serves the fake Vantrel service on 127.0.0.1 until SIGINT or SIGTERM. The
// first line on standard output is "PORT <n>"; each request is logged to
// standard error. GET /__fake/requests answers the recorded requests as JSON.
// GET /notifications/wait holds each poll until POST /__fake/notifications
// gives it a page (the request's body, sent as it is). The device list, the
// transfer routes and the automations routes answer as in the library (an
// empty device list and no open actions unless --demo).
//
// --demo starts with sample data (see demo_data.h) and prints a second line
// "SETTINGS <json>": a settings file that signs the program in to this service.
//
// FILE holds a JSON array of routes, each
//   {"method": "POST", "path": "/x", "status": 200, "headers": {"Name": "v"},
//    "body": <string sent as is, or any JSON value>, "delay_ms": 0, "once": false}
// "once": true queues a one-shot answer instead of setting the default.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "demo_data.h"
#include "fake_automations.h"
#include "fake_files.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "fake_transfers.h"

namespace {

// The optional keys of a route that must have one JSON type; empty when all
// present ones do, else the complaint about the first that does not.
std::string wrong_type(const nlohmann::json& route) {
  struct Key {
    const char* name;
    bool (nlohmann::json::*is)() const noexcept;
    const char* kind;
  };
  static const Key keys[] = {
      {"method", &nlohmann::json::is_string, "a string"},
      {"status", &nlohmann::json::is_number_integer, "a whole number"},
      {"delay_ms", &nlohmann::json::is_number_integer, "a whole number"},
      {"once", &nlohmann::json::is_boolean, "true or false"},
  };
  for (const Key& k : keys) {
    auto it = route.find(k.name);
    if (it != route.end() && !((*it).*k.is)())
      return "\"" + std::string(k.name) + "\" must be " + k.kind;
  }
  return {};
}

bool load_routes(const std::string& file, fake::FakeService& service, std::string& error) {
  std::ifstream in(file);
  if (!in) {
    error = "cannot read " + file;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json routes = nlohmann::json::parse(text.str(), nullptr, false);
  if (!routes.is_array()) {
    error = file + ": expected a JSON array of routes";
    return false;
  }
  for (const nlohmann::json& route : routes) {
    if (!route.is_object() || !route.contains("path") || !route["path"].is_string()) {
      error = file + ": every route needs a \"path\" string";
      return false;
    }
    if (std::string wrong = wrong_type(route); !wrong.empty()) {
      error = file + ": route " + route["path"].get<std::string>() + ": " + wrong;
      return false;
    }
    const std::string method = route.value("method", "GET");
    const std::string path = route["path"].get<std::string>();
    fake::Answer answer;
    answer.status = route.value("status", 200);
    if (route.contains("body")) {
      const nlohmann::json& body = route["body"];
      answer = body.is_string() ? fake::Answer::text(answer.status, body.get<std::string>())
                                : fake::Answer::json(answer.status, body);
    }
    if (route.contains("headers") && route["headers"].is_object()) {
      for (const auto& [name, value] : route["headers"].items())
        if (value.is_string()) answer.headers.push_back({name, value.get<std::string>()});
    }
    answer.delay = std::chrono::milliseconds(route.value("delay_ms", 0));
    if (route.value("once", false))
      service.enqueue(method, path, std::move(answer));
    else
      service.set_default(method, path, std::move(answer));
  }
  return true;
}

nlohmann::json requests_json(const fake::FakeService& service) {
  nlohmann::json out = nlohmann::json::array();
  for (const fake::RecordedRequest& r : service.requests()) {
    nlohmann::json headers = nlohmann::json::array();
    for (const fake::Header& h : r.headers) headers.push_back({h.name, h.value});
    out.push_back({{"method", r.method},
                   {"path", r.path},
                   {"query", r.query},
                   {"headers", headers},
                   {"body", r.body}});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::string routes_file;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::atoi(argv[++i]));
    } else if (arg == "--routes" && i + 1 < argc) {
      routes_file = argv[++i];
    } else if (arg == "--demo") {
      demo = true;
    } else {
      std::cerr << "usage: vantrel-fake-service [--port N] [--routes FILE] [--demo]\n";
      return 2;
    }
  }

  // Block the stop signals before any server thread starts, then wait for one.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  fake::FakeService service(fake::FakeService::Options{port, false});
  if (!service.listening()) {
    std::cerr << "vantrel-fake-service: cannot listen on 127.0.0.1\n";
    return 1;
  }
  // A routes file may override any of these routes, the long-poll's included.
  fake::FakeAutomations automations(service);
  fake::FakeTransfers transfers(service);
  fake::FakeFiles files(service);
  fake::FakeNotifications notifications(service);
  service.set_handler("POST", "/__fake/notifications", [&notifications](const fake::RecordedRequest& r) {
    notifications.push_answer(fake::Answer::json_text(200, r.body));
    return fake::Answer::empty(204);
  });
  if (!routes_file.empty()) {
    std::string error;
    if (!load_routes(routes_file, service, error)) {
      std::cerr << "vantrel-fake-service: " << error << "\n";
      return 1;
    }
  }
  service.set_handler("GET", "/__fake/requests", [&service](const fake::RecordedRequest&) {
    return fake::Answer::json(200, requests_json(service));
  });
  service.set_observer([](const fake::RecordedRequest& r) {
    std::cerr << r.method << ' ' << r.path << (r.query.empty() ? "" : "?" + r.query) << '\n';
  });

  if (demo) fake::install_demo({service, transfers, files, notifications, automations});

  std::cout << "PORT " << service.port() << std::endl;
  if (demo) std::cout << "SETTINGS " << fake::demo_settings(service.url()).dump() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  return 0;
}

#pragma once
// Sample data for trying the program against the fake service: a signed-in
// account, a few devices, one long-poll page with a message with buttons, a
// text, a link, a file and an automation's notification, and two open
// questions.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_automations.h"
#include "fake_files.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "fake_transfers.h"

namespace fake {

inline constexpr const char* DEMO_ACCESS_TOKEN = "demo-access-token";
inline constexpr const char* DEMO_REFRESH_TOKEN = "demo-refresh-token";
inline constexpr const char* DEMO_FILE_TRANSFER = "demo-file-1";
inline constexpr const char* DEMO_FILE_NAME = "Welcome to Vantrel.txt";
inline constexpr std::int64_t DEMO_QUESTION_ID = 101;
// An update manifest whose version is older than any release: "up to date".
inline constexpr const char* DEMO_UPDATES_PATH = "/updates/desktop.json";

// The "devices" of the device list.
nlohmann::json demo_devices();
// The bytes of the announced file.
std::string demo_file_content();
// The events of the first long-poll page: a message, three announcements and
// an action.
nlohmann::json demo_events();
// The open actions the automations routes list: two questions.
nlohmann::json demo_actions();
// The "triggers" of the subscriptions answer.
nlohmann::json demo_subscriptions();
// The settings file that signs a program in to the service at `service_url`.
nlohmann::json demo_settings(const std::string& service_url);

struct DemoParts {
  FakeService& service;
  FakeTransfers& transfers;
  FakeFiles& files;
  FakeNotifications& notifications;
  FakeAutomations& automations;
};

// Fills the fake's parts with the sample data.
void install_demo(const DemoParts& parts);

}  // namespace fake

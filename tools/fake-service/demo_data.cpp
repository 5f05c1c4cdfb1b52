/*
 * Builds the sample JSON that install_demo loads into the fake's parts: a device list, the bytes
 * of one announced file, a first long-poll page of events, two open questions and a trigger list,
 * plus a settings object for a given service URL. Each builder constructs a fresh value on every
 * call. install_demo wires them in one pass: an update manifest route, the devices, the file under
 * DEMO_FILE_TRANSFER, the events as one page, each open action, then the subscriptions.
 */
#include "demo_data.h"

namespace fake {

using nlohmann::json;

json demo_devices() {
  // Every device has "self" false, so none of them stands for the program itself. Only the laptop
  // is offline, and only the web device has can_receive false.
  auto device = [](const char* id, const char* name, const char* kind, bool online, bool can_receive) {
    return json{{"id", id},     {"name", name},           {"kind", kind},
                {"online", online}, {"can_receive", can_receive}, {"self", false}};
  };
  return json::array({device("demo-phone", "Pixel 8", "phone", true, true),
                      device("demo-laptop", "Work laptop", "desktop", false, true),
                      device("demo-tablet", "Kitchen tablet", "tablet", true, true),
                      device("demo-web", "Chrome on the office PC", "web", true, false)});
}

// The file event's announced "size" is this string's length, and install_demo serves this same
// string as the file's bytes, so the two always agree.
std::string demo_file_content() {
  return "Hello from the Vantrel demo.\n\n"
         "This file was announced by the fake service and downloaded into your save folder.\n";
}

json demo_events() {
  // Shared as the sender of both the text and the file. The link's sender carries only a kind.
  const json phone = {{"kind", "phone"}, {"name", "Pixel 8"}};
  // The final action event uses id DEMO_QUESTION_ID + 2, which is 103 with the header's 101. That
  // is one past the two open questions of demo_actions, so the ids never collide.
  return json::array({
      {{"event", "message"},
       {"id", "demo-message-1"},
       {"title", "Build finished"},
       {"message", "**main** built in 4 min 12 s. All tests passed."},
       {"markdown", true},
       {"priority", 3},
       {"tags", {"demo"}},
       {"actions",
        json::array({{{"action", "view"}, {"label", "Open dashboard"}, {"url", "https://vantrel.app/"}},
                     {{"action", "copy"}, {"label", "Copy build id"}, {"value", "build-4711"}}})}},
      {{"event", "send"},
       {"id", "demo-text-1"},
       {"kind", "text"},
       {"text", "Don't forget the milk on the way home."},
       {"from", phone}},
      {{"event", "send"},
       {"id", "demo-link-1"},
       {"kind", "link"},
       {"url", "https://vantrel.app/"},
       {"title", "Vantrel"},
       {"from", {{"kind", "web"}}}},
      {{"event", "send"},
       {"id", "demo-file-1"},
       {"kind", "file"},
       {"transfer", DEMO_FILE_TRANSFER},
       {"file", {{"name", DEMO_FILE_NAME}, {"size", demo_file_content().size()}, {"mime", "text/plain"}}},
       {"from", phone}},
      {{"event", "action"},
       {"id", DEMO_QUESTION_ID + 2},
       {"automation", "Welcome"},
       {"action",
        {{"type", "notify"},
         {"params", {{"title", "Automations are running"}, {"message", "This notification came from an automation."}}}}}},
  });
}

json demo_actions() {
  // The two questions take DEMO_QUESTION_ID and DEMO_QUESTION_ID + 1, which are 101 and 102. A
  // POST to the automations result route naming either id removes it from the open list.
  return json::array({
      {{"id", DEMO_QUESTION_ID},
       {"automation", {{"name", "Evening"}}},
       {"action",
        {{"type", "ask"},
         {"params",
          {{"title", "Dim the living room lights?"},
           {"message", "It is getting dark outside."},
           {"choices", {"Dim them", "Not now"}}}}}}},
      {{"id", DEMO_QUESTION_ID + 1},
       {"automation", {{"name", "Daily note"}}},
       {"action", {{"type", "ask_text"}, {"params", {{"title", "What did you work on today?"}, {"placeholder", "A few words"}}}}}},
  });
}

json demo_subscriptions() {
  // The idle trigger's "minutes" holds two values. The charging trigger carries an empty params
  // object rather than no params at all.
  return json::array({{{"type", "app_started"}, {"params", {{"apps", {"Spotify", "Firefox"}}}}},
                      {{"type", "idle"}, {"params", {{"minutes", {10, 30}}}}},
                      {{"type", "charging"}, {"params", json::object()}}});
}

json demo_settings(const std::string& service_url) {
  // Only api_url varies between calls, so the settings follow whatever port the service bound.
  return {{"api_url", service_url},
          {"access_token", DEMO_ACCESS_TOKEN},
          {"refresh_token", DEMO_REFRESH_TOKEN}};
}

void install_demo(const DemoParts& parts) {
  // The manifest's url is built from the running service's address, so it points back at this same
  // fake.
  parts.service.set_default("GET", DEMO_UPDATES_PATH,
                            Answer::json(200, {{"version", "0.0.1"},
                                               {"url", parts.service.url() + "/updates/none.tar.gz"},
                                               {"signature", "none"}}));
  parts.transfers.set_devices(demo_devices());
  parts.files.add(DEMO_FILE_TRANSFER, demo_file_content());
  // One page whose next cursor is "demo-1". It answers the first poll. Later polls then hold until
  // their timeout and get empty pages.
  parts.notifications.push_events(demo_events(), "demo-1");
  // Actions are appended in order, so the open list keeps question 101 ahead of 102.
  for (const json& action : demo_actions()) parts.automations.add_open_action(action);
  parts.automations.set_subscriptions(demo_subscriptions());
}

}  // namespace fake

// The fake service's demo data is what the program's own readers accept: a
// change on either side that breaks the demo fails here first.

#include <gtest/gtest.h>

#include "automations/action_intake.h"
#include "config/config.h"
#include "demo_data.h"
#include "notify/records.h"
#include "send/devices.h"
#include "send/received.h"

namespace {

using base::Json;

// The list is wrapped under "devices" and dumped to text, so it passes through the same text
// reader a service reply would.
TEST(DemoData, TheDeviceListIsRead) {
  auto devices = sending::read_device_list(Json{{"devices", fake::demo_devices()}}.dump());
  ASSERT_TRUE(devices) << devices.error();
  // The demo holds four devices: the first online, the second offline and the fourth unable to
  // receive.
  ASSERT_EQ(devices->size(), 4u);
  EXPECT_EQ((*devices)[0].name, "Pixel 8");
  EXPECT_TRUE((*devices)[0].online);
  EXPECT_FALSE((*devices)[1].online);
  EXPECT_FALSE((*devices)[3].can_receive);
}

TEST(DemoData, TheLongPollPageCarriesAMessageWithButtonsThreeAnnouncementsAndAnAction) {
  // Events are wrapped with a "next" cursor to form a wait reply page, then read as text.
  auto page = notify::read_wait_response(Json{{"events", fake::demo_events()}, {"next", "demo-1"}}.dump());
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->events.size(), 5u);

  auto message = notify::read_event(page->events[0]);
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(message->event, "message");
  ASSERT_EQ(message->actions.size(), 2u);
  EXPECT_EQ(message->actions[0].action, "view");
  EXPECT_EQ(message->actions[1].action, "copy");

  std::vector<std::string> kinds;
  // Events 1 to 3 are send announcements. Each must carry an id and a sender label other than the
  // generic "another device".
  for (std::size_t i = 1; i < 4; ++i) {
    const Json& e = page->events[i];
    EXPECT_EQ(e["event"], "send");
    EXPECT_TRUE(sending::announcement_id(e).has_value()) << e.dump();
    EXPECT_NE(sending::sender_label(e), "another device") << e.dump();
    kinds.push_back(e["kind"]);
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"text", "link", "file"}));
  // The file announcement's transfer id and its stated size must match the demo file's id constant
  // and content.
  EXPECT_EQ(page->events[3]["transfer"], fake::DEMO_FILE_TRANSFER);
  EXPECT_EQ(page->events[3]["file"]["size"], fake::demo_file_content().size());

  EXPECT_EQ(page->events[4]["event"], "action");
  auto action = automations::read_action(page->events[4]);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->type, "notify");
  EXPECT_EQ(action->automation, "Welcome");
}

// Every open action must be readable. The first is the question, so its id, automation and choices
// are pinned.
TEST(DemoData, TheOpenActionsAreReadWithAQuestionFirst) {
  std::vector<std::string> types;
  for (const Json& a : fake::demo_actions()) {
    auto action = automations::read_action(a);
    ASSERT_TRUE(action) << a.dump();
    types.push_back(action->type);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ask", "ask_text"}));
  auto question = automations::read_action(fake::demo_actions()[0]);
  EXPECT_EQ(question->id, fake::DEMO_QUESTION_ID);
  EXPECT_EQ(question->automation, "Evening");
  EXPECT_EQ(question->params["choices"], Json::array({"Dim them", "Not now"}));
}

TEST(DemoData, TheSettingsSignInToTheService) {
  // demo_settings takes a base URL and must give settings that parse_config accepts, pointing at
  // that URL and holding the demo tokens.
  auto settings = config::parse_config(fake::demo_settings("http://127.0.0.1:4242").dump());
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->api_url, "http://127.0.0.1:4242");
  EXPECT_EQ(settings->access_token, fake::DEMO_ACCESS_TOKEN);
  EXPECT_EQ(settings->refresh_token, fake::DEMO_REFRESH_TOKEN);
}

}  // namespace

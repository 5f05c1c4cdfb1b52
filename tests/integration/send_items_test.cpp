// Text, links, the clipboard and ring requests against the fake service: the
// exact bodies, the link and label rules, the clipboard cut and the tray's
// toasts.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "integration/dropping_server.h"
#include "integration/send_fixture.h"
#include "send/send.h"
#include "send/send_app.h"
#include "send/jobs.h"
#include "send/transfers.h"
#include "send/upload.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using send_test::shared;

class SendItemsTest : public send_test::SendTest {
 protected:
  // Adds a named phone, a web device and a device with an empty name; the label rules below depend
  // on these three.
  void SetUp() override {
    SendTest::SetUp();
    state->devices.set({
        {"phone-1", "Pixel 8", "phone", true, true, false},
        {"web-1", "Chrome", "web", true, true, false},
        {"empty-name", "", "desktop", false, true, false},
    });
  }

  // The bodies posted to /transfers, as sent.
  std::vector<std::string> bodies() const {
    // Raw bodies are kept so that exact serialization is checked. Keys come out alphabetically,
    // which matches nlohmann::json's default sorted objects.
    std::vector<std::string> out;
    for (const auto& r : service.requests_to("/transfers")) out.push_back(r.body);
    return out;
  }
};

TEST_F(SendItemsTest, TextAndLinkBodiesFollowTheLinkRule) {
  struct Case {
    std::string typed;
    std::string body;
  };
  const Case cases[] = {
      {"  https://example.com/a?b=1 \n", R"({"kind":"link","to":["phone-1"],"url":"https://example.com/a?b=1"})"},
      {"http://", R"({"kind":"link","to":["phone-1"],"url":"http://"})"},
      {"https://example.com and more", R"({"kind":"text","text":"https://example.com and more","to":["phone-1"]})"},
      {"HTTPS://EXAMPLE.COM", R"({"kind":"text","text":"HTTPS://EXAMPLE.COM","to":["phone-1"]})"},
      {"https://a.b/\xC2\xA0x", "{\"kind\":\"text\",\"text\":\"https://a.b/\xC2\xA0x\",\"to\":[\"phone-1\"]}"},
      {"\t hello there \r\n", R"({"kind":"text","text":"hello there","to":["phone-1"]})"},
      {"say \"hi\" caf\xC3\xA9", "{\"kind\":\"text\",\"text\":\"say \\\"hi\\\" caf\xC3\xA9\",\"to\":[\"phone-1\"]}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Clearing the requests means bodies() holds only this case's post.
    service.clear_requests();
    auto sent = sending::send_text(state, "phone-1", c.typed);
    ASSERT_TRUE(sent.ok()) << sent.error();
    EXPECT_EQ(*sent, "Sent to Pixel 8");
    ASSERT_EQ(bodies().size(), 1u);
    EXPECT_EQ(bodies()[0], c.body);
    auto r = service.requests_to("/transfers")[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Authorization"), "Bearer access-1");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
  }
}

TEST_F(SendItemsTest, LabelsNameTheTarget) {
  struct Case {
    std::string to;
    std::string text_label;
    std::string ring_label;
  };
  // Text sends to a web device say "your browser", while rings use its name. An empty name stays
  // empty, and an id missing from the list reads "your device".
  const Case cases[] = {
      {"phone-1", "Pixel 8", "Pixel 8"},
      {"web-1", "your browser", "Chrome"},
      {"empty-name", "", ""},
      {"unknown", "your device", "your device"},
  };
  // Gives send_clipboard_to some text to send for every case.
  shared().clipboard->set("copied");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(sending::send_text(state, c.to, "hi").value(), "Sent to " + c.text_label);
    EXPECT_EQ(sending::send_clipboard_to(state, c.to).value(), "Sent your clipboard to " + c.text_label);
    EXPECT_EQ(sending::ring_device(state, c.to, false).value(), "Ringing " + c.ring_label);
    EXPECT_EQ(sending::ring_device(state, c.to, true).value(), "Stopped ringing " + c.ring_label);
  }
  auto all = bodies();
  // Four cases times four sends; the last two posts are the unknown id's rings, so the id is not
  // checked against the device list before posting.
  ASSERT_EQ(all.size(), 16u);  // an unknown id is still sent
  EXPECT_EQ(all[14], R"({"kind":"ring","to":["unknown"]})");
  EXPECT_EQ(all[15], R"({"kind":"ring_stop","to":["unknown"]})");
}

TEST_F(SendItemsTest, ClipboardIsCutAt20000CharactersAndKeepsItsSpaces) {
  std::string many_bytes;
  for (int i = 0; i < 25000; ++i) many_bytes += "\xE2\x82\xAC";  // euro sign, 3 bytes
  const std::string spaced = "  " + std::string(30000, 'a');
  struct Case {
    std::string clip;
    std::string sent;
  };
  // The cut counts characters, not bytes: 20000 euro signs are 60000 bytes. Leading spaces and the
  // trailing newline are kept, unlike send_text, which trims.
  const Case cases[] = {
      {spaced, spaced.substr(0, 20000)},
      {many_bytes, many_bytes.substr(0, 60000)},
      {" short \n", " short \n"},
  };
  for (const auto& c : cases) {
    service.clear_requests();
    shared().clipboard->set(c.clip);
    ASSERT_TRUE(sending::send_clipboard_to(state, "phone-1").ok());
    auto body = service.requests_to("/transfers").at(0).json();
    EXPECT_EQ(body["kind"], "clipboard");
    EXPECT_EQ(body["to"], json::array({"phone-1"}));
    // Comparing with == avoids printing strings of up to 60000 bytes on failure; only the size is
    // printed.
    EXPECT_TRUE(body["text"].get<std::string>() == c.sent) << body["text"].get<std::string>().size();
  }
}

TEST_F(SendItemsTest, LocalChecksComeFirstAndSignInIsAskedWithNothingSent) {
  // Empty-input errors come first whether signed in or not; only valid input gets as far as "Sign
  // in first."
  for (bool signed_in : {true, false}) {
    if (!signed_in) state->config.lock()->access_token.clear();
    EXPECT_EQ(sending::send_text(state, "phone-1", " \n\t ").error(), "Type something to send first.");
    // nullopt stands for a clipboard with no text in it.
    shared().clipboard->set(std::nullopt);  // an image, or nothing
    EXPECT_EQ(sending::send_clipboard_to(state, "phone-1").error(), "Your clipboard is empty (or isn't text).");
    shared().clipboard->set(" \n ");
    EXPECT_EQ(sending::send_clipboard_to(state, "phone-1").error(), "Your clipboard is empty (or isn't text).");
  }
  EXPECT_EQ(sending::send_text(state, "phone-1", "hi").error(), "Sign in first.");
  EXPECT_EQ(sending::ring_device(state, "phone-1", false).error(), "Sign in first.");
  // requests() covers every path, so not even a token refresh was attempted.
  EXPECT_TRUE(service.requests().empty());
}

TEST_F(SendItemsTest, AnswersAndFailuresOfTheService) {
  // Trailing slashes of api_url are dropped; any 2xx answer, even empty, counts.
  state->config.lock()->api_url = service.url() + "///";
  service.enqueue("POST", "/transfers", fake::Answer::empty(204));
  EXPECT_EQ(sending::send_text(state, "phone-1", "x").value(), "Sent to Pixel 8");
  EXPECT_EQ(service.requests_to("/transfers").size(), 1u);

  // A 429 gets a fixed message whatever its body.
  service.enqueue("POST", "/transfers", fake::Answer::json(429, json::object()));
  EXPECT_EQ(sending::send_text(state, "phone-1", "x").error(),
            "That's a lot of sending. Wait a minute and try again.");
  // Two 401s: the first causes one token refresh and a retry; when the retry is also refused, the
  // call gives up with a sign-in error instead of refreshing again.
  service.enqueue("POST", "/transfers", fake::Answer::empty(401));
  service.enqueue("POST", "/transfers", fake::Answer::empty(401));
  EXPECT_EQ(sending::ring_device(state, "phone-1", false).error(), "Sign in to Vantrel again.");
  EXPECT_EQ(service.requests_to("/device/refresh").size(), 1u);
  service.enqueue("POST", "/transfers", fake::Answer::text(200, "not json"));
  // A 2xx answer whose body is not JSON succeeds with a null value rather than an error.
  EXPECT_TRUE(sending::post_transfer(state, json{{"kind", "ring"}}).value().is_null());
}

// Tray items are "action:id" strings. They run off the calling thread and report by toast, so the
// checks poll with eventually.
TEST_F(SendItemsTest, TrayItemsSendAndReportByToast) {
  shared().clipboard->set("from the tray");
  std::size_t shown = toasts().size();
  sending::handle_tray_send_item("clip:phone-1");
  ASSERT_TRUE(send_test::eventually([&] { return toasts().size() == shown + 1; }));
  EXPECT_EQ(toasts().back(), std::make_pair(std::string("Sent your clipboard to Pixel 8"), std::string()));

  sending::handle_tray_send_item("ring:web-1");
  ASSERT_TRUE(send_test::eventually([&] { return toasts().size() == shown + 2; }));
  EXPECT_EQ(toasts().back(), std::make_pair(std::string("Ringing Chrome"),
                                            std::string("Stop it from that device, or here in the window.")));

  // The error field of the 500 becomes the toast body.
  service.enqueue("POST", "/transfers", fake::Answer::json(500, {{"error", "Nope."}}));
  sending::handle_tray_send_item("ring:phone-1");
  ASSERT_TRUE(send_test::eventually([&] { return toasts().size() == shown + 3; }));
  EXPECT_EQ(toasts().back(), std::make_pair(std::string("Couldn't ring it"), std::string("Nope.")));

  shared().clipboard->set(std::nullopt);
  // An empty id still runs the local clipboard check and reports it.
  sending::handle_tray_send_item("clip:");
  ASSERT_TRUE(send_test::eventually([&] { return toasts().size() == shown + 4; }));
  EXPECT_EQ(toasts().back(), std::make_pair(std::string("Couldn't send your clipboard"),
                                            std::string("Your clipboard is empty (or isn't text).")));

  std::size_t posted = service.requests_to("/transfers").size();
  // Entries with no colon, "file" and unknown actions post nothing and show no toast. The sleep
  // gives any stray work time to show up before the counts are checked.
  for (const char* ignored : {"clip", "ring", "file", "xyz:a", ""}) sending::handle_tray_send_item(ignored);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(service.requests_to("/transfers").size(), posted);
  EXPECT_EQ(toasts().size(), shown + 4);
}

// The service took a text, a ring or a file and its kept connection died
// before the answer: libcurl sent each again by itself, so it arrived twice
// while the user saw "Sent…". Now it arrives once and the user is told.
TEST_F(SendItemsTest, AnItemWhoseAnswerIsLostArrivesOnceAndFails) {
  const std::string lost = "Couldn't reach Vantrel. Check your connection and try again.";
  const std::string file = (std::filesystem::temp_directory_path() / "lost-answer.bin").string();
  std::ofstream(file, std::ios::binary) << std::string(20 * 1024, 'f');
  // The error text of a sending, "" when it succeeded.
  auto error_of = [](const auto& sent) { return sent.ok() ? std::string() : sent.error(); };
  struct Case {
    const char* name;
    std::function<std::string()> send;
  };
  const Case cases[] = {
      {"text", [&] { return error_of(sending::send_text(state, "phone-1", "second")); }},
      {"ring", [&] { return error_of(sending::ring_device(state, "phone-1", false)); }},
      {"file",
       [&] { return error_of(sending::send_files(state, "phone-1", file, sending::add_job(state, "up", "f", 0))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server should see exactly two requests per case: the warm-up send and the send under
    // test.
    test_support::DroppingServer server(2);
    auto settings = state->config.copy();
    settings.api_url = server.url();
    state->config.set(settings);
    // A successful first send opens the connection that the next send reuses.
    ASSERT_TRUE(sending::send_text(state, "phone-1", "first").ok());
    // The item under test must fail with the connection text rather than report a success label.
    EXPECT_EQ(c.send(), lost);
    // Two requests mean the lost item was not sent a second time.
    EXPECT_EQ(server.requests().size(), 2u);
  }
  // Removes the temporary file that the file case uploaded.
  std::filesystem::remove(file);
}

}  // namespace

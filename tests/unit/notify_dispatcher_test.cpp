// Notification events as toasts: the fields of a "message" toast, the key
// of "delete", and the dispatcher's order over its channel.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/dispatcher.h"
#include "notify/toasts.h"
#include "unit/notify_fixture.h"

namespace {

using base::Json;
using notify::Event;
using testing_notify::NotifyFixture;

// A failed read is reported through EXPECT, but a default Event is still returned, so the calling
// test goes on to its own checks.
Event event_from(const char* json) {
  auto e = notify::read_event(Json::parse(json));
  EXPECT_TRUE(e.ok()) << json;
  return e.ok() ? std::move(e).value() : Event{};
}

// Builds the toast for an event with a fresh HTTP client and a default image store.
notify::Toast toast_of(const char* json) {
  base::HttpClient client;
  return notify::message_toast(event_from(json), client, notify::ImageStore{});
}

// The title is trimmed, and a blank title falls back to the default title. The emojis go in front,
// joined with nothing between them, then a space and the title. A name such as "warning" is put in
// as written. A JSON surrogate pair becomes one code point.
TEST(MessageToast, TitleFromTitleAndEmojis) {
  struct Case {
    const char* event;
    std::string title;
  } cases[] = {
      {R"({"title":"  Hello \n"})", "Hello"},
      {R"({"title":" "})", "Vantrel"},
      {R"({})", "Vantrel"},
      {R"({"title":"  ","emojis":["\ud83d\udd25","\u2705"]})", "\U0001F525\u2705 Vantrel"},
      {R"({"title":"Up","emojis":["warning"]})", "warning Up"},
  };
  for (const Case& c : cases) EXPECT_EQ(toast_of(c.event).title, c.title) << c.event;
}

// With markdown true, the body is the plain text of the markdown: the emphasis and link syntax go
// and the link text stays. With it false, the message is only trimmed and its syntax is kept.
TEST(MessageToast, BodyIsMarkdownTextOrTrimmedMessage) {
  EXPECT_EQ(toast_of(R"({"message":"  **bold** [x](https://y)\n","markdown":true})").body,
            "bold x");
  EXPECT_EQ(toast_of(R"({"message":"  **bold** [x](https://y)\n","markdown":false})").body,
            "**bold** [x](https://y)");
}

// A missing priority gives 3. Any other value is clamped into 1..5, and the 64-bit extremes land
// on 1 and 5.
TEST(MessageToast, PriorityIsClampedToOneToFive) {
  struct Case {
    const char* event;
    int priority;
  } cases[] = {
      {R"({})", 3},        {R"({"priority":0})", 1}, {R"({"priority":-3})", 1},
      {R"({"priority":1})", 1}, {R"({"priority":2})", 2}, {R"({"priority":4})", 4},
      {R"({"priority":5})", 5}, {R"({"priority":9})", 5},
      {R"({"priority":-9223372036854775808})", 1},
      {R"({"priority":9223372036854775807})", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(toast_of(c.event).priority, c.priority) << c.event;
}

// The tag is the sequence_id when that is a non-empty string. Otherwise it is the id as text, when
// the id is a number or a string. An object id, or an empty sequence_id with a boolean id, gives
// an empty tag.
TEST(MessageToast, TagAttributionButtonsAndClick) {
  struct Case {
    const char* event;
    std::string tag;
  } tags[] = {
      {R"({"sequence_id":"seq","id":42})", "seq"},
      {R"({"id":42})", "42"},
      {R"({"id":"abc"})", "abc"},
      {R"({"id":""})", ""},
      {R"({"id":{"a":1}})", ""},
      {R"({"sequence_id":"","id":true})", ""},
  };
  for (const Case& c : tags) EXPECT_EQ(toast_of(c.event).tag, c.tag) << c.event;

  // Tags are trimmed, blank ones dropped, and each gets a # before it, joined by single spaces.
  // The click link becomes click_url with no command. The "broadcast" action and the copy with a
  // blank label are skipped, so One, Two and Three fill the three places and Four is left out.
  notify::Toast t = toast_of(R"({
    "tags": ["  urgent ", "", " ", "x"],
    "click": "https://example.com/a",
    "actions": [{"action":"view","label":"One","url":"https://1"},
                {"action":"broadcast","label":"Skipped"},
                {"action":"copy","label":" ","value":"v"},
                {"action":"copy","label":"Two","value":"v"},
                {"action":"http","label":"Three","url":"https://3"},
                {"action":"view","label":"Four","url":"https://4"}]})");
  EXPECT_EQ(t.attribution, "#urgent #x");
  EXPECT_EQ(t.click_url, "https://example.com/a");
  EXPECT_FALSE(t.click);
  std::vector<std::string> labels;
  for (const auto& b : t.buttons) labels.push_back(b.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"One", "Two", "Three"}));

  // An empty tag list gives an empty attribution and no click link.
  notify::Toast plain = toast_of(R"({"tags":[]})");
  EXPECT_EQ(plain.attribution, "");
  EXPECT_FALSE(plain.click_url);
}

// No picture is fetched without an https link, an image flag and a folder.
TEST(MessageToast, PicturesNeedAnImageAttachmentWithALink) {
  // With the default image store, none of these events gives a logo or an image path.
  const char* events[] = {
      R"({"attach":{"url":"https://127.0.0.1:1/a.png","image":false}})",
      R"({"attach":{"url":"","image":true}})",
      R"({"icon":"http://127.0.0.1:1/i.png"})",
      R"({"icon":"HTTPS://127.0.0.1:1/i.png"})",
  };
  for (const char* e : events) {
    notify::Toast t = toast_of(e);
    EXPECT_FALSE(t.logo_path) << e;
    EXPECT_FALSE(t.image_path) << e;
  }
}

// Runs the real dispatcher on its own thread over a channel, and records the keys it asks to
// remove. removed_mutex_ guards removed_ because the callback runs on the dispatcher thread.
class DispatcherTest : public NotifyFixture {
 protected:
  void run(const std::vector<const char*>& events) {
    base::Channel<Event> channel;
    notify::DispatcherOptions options;
    options.images = notify::ImageStore{};
    options.remove_received = [this](const std::string& key) {
      std::lock_guard<std::mutex> l(removed_mutex_);
      removed_.push_back(key);
    };
    // The references the thread captures stay valid because the thread is joined before run
    // returns.
    std::thread dispatcher([&] { notify::toast_dispatcher(channel, options); });
    // Events are queued in the order listed; the tests below rely on the dispatcher handling them
    // in that order.
    for (const char* e : events) channel.send(event_from(e));
    channel.close();
    dispatcher.join();  // ends once the channel is closed and empty
  }

  std::vector<std::string> removed() {
    std::lock_guard<std::mutex> l(removed_mutex_);
    return removed_;
  }

 private:
  std::mutex removed_mutex_;
  std::vector<std::string> removed_;
};

// Only the exact lower-case kind "message" is shown. "Message", "send" and "poll_request" are
// dropped without a removal, and the two messages appear in the order they were sent.
TEST_F(DispatcherTest, MessagesAreShownInOrderAndOtherKindsDropped) {
  run({R"({"event":"message","id":1,"title":"first"})",
       R"({"event":"Message","id":2,"title":"capital"})",
       R"({"event":"send","id":3,"title":"send"})",
       R"({"event":"poll_request","id":4,"title":"later kind"})",
       R"({"event":"message","id":5,"title":"second"})"});
  auto shown = notices_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].notice.title, "first");
  EXPECT_EQ(shown[1].notice.title, "second");
  EXPECT_TRUE(removed().empty());
}

// A delete finds its toast by the same key a message uses as its tag. The empty sequence_id falls
// back to target 42 and closes "by id". The object target matches nothing. sequence_id "s1" closes
// "by sequence" whatever its target. Both toasts close in order, and none is counted as shown
// afterwards.
TEST_F(DispatcherTest, DeleteDismissesTheToastOfItsKeyAndRemovesTheReceivedItem) {
  run({R"({"event":"message","id":42,"title":"by id"})",
       R"({"event":"message","sequence_id":"s1","id":7,"title":"by sequence"})",
       R"({"event":"delete","sequence_id":"","target":42})",
       R"({"event":"delete","target":{"id":7}})",
       R"({"event":"delete","sequence_id":"s1","target":99})"});
  auto shown = notices_->shown();
  ASSERT_EQ(shown.size(), 2u);
  auto closed = notices_->closed();
  ASSERT_EQ(closed.size(), 2u);
  EXPECT_EQ(closed[0], shown[0].as);
  EXPECT_EQ(closed[1], shown[1].as);
  EXPECT_EQ(removed(), (std::vector<std::string>{"42", "s1"}));
  EXPECT_EQ(notify::shown_toast_count(), 0u);
}

}  // namespace

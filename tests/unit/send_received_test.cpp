// Announcements of things sent to this computer: how each key is read, what
// each kind does at once and at which age, the toasts, the received list and
// the send_state snapshot.
#include <gtest/gtest.h>

#include "send/received.h"
#include "send/ring.h"
#include "receive_fixture.h"

namespace {

using base::Json;
using notify::ToastCommand;

Json announcement(const char* text) { return Json::parse(text); }

// One row gives an announcement and what the four readers should return for it. An id must be a
// non-empty string or an integer, which is turned into a string. An age must be an integer and may
// be negative; a string, a fraction or a number too large for int64 gives 0. The sender's kind is
// matched case-sensitively, so "Web" falls back to the name, which is checked for blankness but
// returned untrimmed. A from that is not an object gives the generic label. A title is trimmed and
// ignored when it is not a string.
TEST(Announcement, KeysAreReadByTheirTypes) {
  struct Case {
    const char* json;
    std::optional<std::string> id;
    std::int64_t age;
    std::string from;
    std::string title;
  };
  const std::vector<Case> cases = {
      {R"({"id":"a1","age":5,"from":{"kind":"desktop","name":"Laptop"},"title":"  Hi  "})", "a1", 5,
       "Laptop", "Hi"},
      {R"({"id":42,"age":-3})", "42", -3, "another device", ""},
      {R"({"id":""})", std::nullopt, 0, "another device", ""},
      {R"({"id":["x"]})", std::nullopt, 0, "another device", ""},
      {R"({"id":true})", std::nullopt, 0, "another device", ""},
      {R"({"age":1})", std::nullopt, 1, "another device", ""},
      {R"({"id":"b","age":"7","from":{"kind":"web","name":"Chrome"}})", "b", 0, "your browser", ""},
      {R"({"id":"c","age":1.5,"from":{"kind":"api","name":"x"}})", "c", 0, "a script", ""},
      {R"({"id":"d","age":18446744073709551615,"from":{"name":"   "}})", "d", 0, "another device", ""},
      {R"({"id":"e","from":{"kind":"Web","name":" Pixel "}})", "e", 0, " Pixel ", ""},
      {R"({"id":"f","from":"Pixel","title":7})", "f", 0, "another device", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    Json a = announcement(c.json);
    EXPECT_EQ(sending::announcement_id(a), c.id);
    EXPECT_EQ(sending::announcement_age(a), c.age);
    EXPECT_EQ(sending::sender_label(a), c.from);
    EXPECT_EQ(sending::announcement_title(a), c.title);
  }
  // An integer time is returned as it is.
  EXPECT_EQ(sending::announcement_time(announcement(R"({"time":1700000000})")), 1700000000);
  // An unreadable time is not taken as zero; the result is later than the fixed time above.
  EXPECT_GT(sending::announcement_time(announcement(R"({"time":"x"})")), 1700000000);
}

// The limit counts characters: exactly 600 are kept whole, a longer text is cut and gets an
// ellipsis, and "ééé" with a limit of 2 keeps two two-byte characters.
TEST(Announcement, PreviewCutsByCharacters) {
  EXPECT_EQ(sending::preview_text(std::string(600, 'a'), 600), std::string(600, 'a'));
  EXPECT_EQ(sending::preview_text(std::string(700, 'a'), 600), std::string(600, 'a') + "\u2026");
  EXPECT_EQ(sending::preview_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9\u2026");
}

class ReceivedTest : public send_test::SendFixture {
 protected:
  // Parses the text and passes it to the event handler with the fixture's state, as an incoming
  // event would be.
  void handle(const std::string& json) { sending::handle_send_event(state_, Json::parse(json)); }
};

// Each kind at the edge of its age rule: what is kept, done and shown.
TEST_F(ReceivedTest, KindsAtTheirAgeThresholds) {
  // One row: the announcement, the open_links setting, and what should follow. That is whether it
  // leads the received list, what the clipboard holds, how many links opened, whether the computer
  // rings, and the toast body.
  struct Case {
    const char* name;
    std::string json;
    bool open_links;
    bool kept;
    std::optional<std::string> clipboard;  // what was copied
    std::size_t links_opened;
    bool ringing;
    std::optional<std::string> toast_body;  // none: no toast
  };
  // From the rows: a clipboard item is copied only below 300 s, a link opens only below 60 s and
  // only with open_links on, and a ring sounds only below 120 s. A text is kept at any age. A link
  // that opens shows no toast, a ring is not kept in the list, and a link's url is trimmed before
  // use.
  const std::vector<Case> cases = {
      {"clipboard 299 s old is copied", R"({"id":"c1","kind":"clipboard","age":299,"text":"secret"})",
       false, true, "secret", 0, false, "Copied: secret"},
      {"clipboard 300 s old is only shown", R"({"id":"c2","kind":"clipboard","age":300,"text":"old"})",
       false, true, std::nullopt, 0, false, "old"},
      {"link 59 s old opens at once", R"({"id":"l1","kind":"link","age":59,"url":" https://a.example/x "})",
       true, true, std::nullopt, 1, false, std::nullopt},
      {"link 60 s old is only shown", R"({"id":"l2","kind":"link","age":60,"url":"https://a.example/x"})",
       true, true, std::nullopt, 0, false, "https://a.example/x"},
      {"link with open_links off is shown", R"({"id":"l3","kind":"link","age":0,"url":"http://"})",
       false, true, std::nullopt, 0, false, "http://"},
      {"ring 119 s old rings", R"({"id":"r1","kind":"ring","age":119})", false, false, std::nullopt, 0,
       true, "another device is ringing this computer."},
      {"ring 120 s old does nothing", R"({"id":"r2","kind":"ring","age":120})", false, false,
       std::nullopt, 0, false, std::nullopt},
      {"text is trimmed", R"({"id":"t1","kind":"text","age":9999,"text":"  hello  "})", false, true,
       std::nullopt, 0, false, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so the ring, the clipboard and open_links are reset each time,
    // and link and toast counts are taken as differences from this point.
    sending::stop_ring();
    p().clipboard->set(std::nullopt);
    state_->config.lock()->open_links = c.open_links;
    const std::size_t links_before = p().opener->opened().size();
    const std::size_t notices_before = notices().size();
    handle(c.json);
    // Every row has a usable id, so value() does not fail here.
    const std::string id = sending::announcement_id(Json::parse(c.json)).value();
    auto list = received();
    // Kept means this id leads the received list, where the newest item stands first.
    EXPECT_EQ(!list.empty() && list.front().id == id, c.kept);
    EXPECT_EQ(p().clipboard->text(), c.clipboard);
    EXPECT_EQ(p().opener->opened().size() - links_before, c.links_opened);
    EXPECT_EQ(sending::is_ringing(), c.ringing);
    auto shown = notices();
    if (c.toast_body) {
      ASSERT_EQ(shown.size(), notices_before + 1);
      EXPECT_EQ(shown.back().notice.body, *c.toast_body);
    } else {
      EXPECT_EQ(shown.size(), notices_before);
    }
  }
  sending::stop_ring();
}

TEST_F(ReceivedTest, AnnouncementsMissingWhatTheirKindNeedsAreDropped) {
  for (const char* json : {
           R"({"id":"1","kind":"clipboard","text":""})",
           R"({"id":"2","kind":"link","url":"HTTPS://a.example"})",
           R"({"id":"3","kind":"link","url":"mailto:x@y"})",
           R"({"id":"4","kind":"link","url":"a.example"})",
           R"({"id":"5","kind":"text","text":"   "})",
           R"({"id":"6","kind":"poke","text":"x"})",
           R"({"kind":"text","text":"no id"})",
       }) {
    SCOPED_TRACE(json);
    handle(json);
    EXPECT_TRUE(received().empty());
  }
  EXPECT_TRUE(notices().empty());
}

TEST_F(ReceivedTest, ToastsCarryTheirCommands) {
  // A link toast is titled with the sender's name and shows the title, a newline and the url.
  // Button a0 opens the url, a1 copies it, and a plain click carries the url as well.
  handle(R"({"id":"L","kind":"link","title":"Docs","url":"https://d.example","from":{"name":"Phone"}})");
  auto link = last_notice();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->title, "Link from Phone");
  EXPECT_EQ(link->body, "Docs\nhttps://d.example");
  EXPECT_EQ(click_last("a0")->kind, ToastCommand::Kind::OpenUrl);
  auto copy = click_last("a1");
  EXPECT_EQ(copy->kind, ToastCommand::Kind::CopyText);
  EXPECT_EQ(copy->text, "https://d.example");
  EXPECT_EQ(click_last("default")->text, "https://d.example");

  // A text toast names its title and sender. A plain click shows the window, and a0 copies the
  // text.
  handle(R"({"id":"T","kind":"text","title":"Note","text":"buy milk","from":{"name":"Phone"}})");
  EXPECT_EQ(last_notice()->title, "Note (from Phone)");
  EXPECT_EQ(click_last("default")->kind, ToastCommand::Kind::ShowWindow);
  EXPECT_EQ(click_last("a0")->text, "buy milk");

  // A clipboard that cannot be copied offers the whole text.
  p().clipboard->fail_writes_with("held");
  // With the clipboard failing, the toast body is the 600-character preview with an ellipsis,
  // while its a0 button still copies all 700 characters.
  const std::string long_text(700, 'x');
  handle(R"({"id":"C","kind":"clipboard","age":1,"text":")" + long_text + R"("})");
  p().clipboard->fail_writes_with("");
  EXPECT_EQ(last_notice()->body, std::string(600, 'x') + "\u2026");
  EXPECT_EQ(click_last("a0")->text, long_text);
}

TEST_F(ReceivedTest, ListKeepsTwentyNewestWithUniqueIds) {
  // 21 texts against a cap of 20: the oldest, id "1", is dropped, so the list runs from "21" down
  // to "2".
  for (int i = 1; i <= 21; ++i)
    handle(R"({"id":")" + std::to_string(i) + R"(","kind":"text","age":999,"text":"t"})");
  auto list = received();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().id, "21");
  EXPECT_EQ(list.back().id, "2");

  // A repeated id replaces the earlier item, whatever its kind, at the front.
  handle(R"({"id":"5","kind":"link","age":999,"url":"https://x.example"})");
  // The list stays at 20 and id "5" appears once, now at the front as a link.
  list = received();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().id, "5");
  EXPECT_EQ(list.front().kind, "link");
  EXPECT_EQ(std::count_if(list.begin(), list.end(), [](auto& r) { return r.id == "5"; }), 1);
}

TEST_F(ReceivedTest, DeleteRemovesAllButFiles) {
  sending::ReceivedItem file;
  file.id = "f";
  file.kind = "file";
  sending::add_received(state_, file);
  handle(R"({"id":"f2","kind":"text","age":999,"text":"t"})");
  // remove_received takes only an id; the file item stays and the text item goes.
  sending::remove_received("f");
  sending::remove_received("f2");
  auto list = received();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.front().kind, "file");
}

TEST_F(ReceivedTest, SnapshotHoldsTheSaveFolderInEffect) {
  // The item's time comes from the announcement's own time key.
  handle(R"({"id":"x","kind":"text","age":1,"text":"t","time":100})");
  auto s = sending::send_state(state_);
  EXPECT_FALSE(s.signed_in);
  EXPECT_FALSE(s.ringing);
  ASSERT_EQ(s.received.size(), 1u);
  EXPECT_EQ(s.received[0].time, 100);
  // With no save folder configured, the snapshot shows Downloads under the fixture's directory.
  EXPECT_EQ(s.save_dir, (dir_ / "Downloads").string());
  state_->config.lock()->save_dir = "  /srv/in  ";
  // A configured folder is trimmed before it is reported.
  EXPECT_EQ(sending::send_state(state_).save_dir, "/srv/in");
}

}  // namespace

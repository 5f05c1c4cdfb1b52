// Toasts: the notice a toast becomes, the tag keys, and the list of shown
// toasts behind show_toast and dismiss_toast.

#include <filesystem>
#include <string>

#include "notify/tag_hash.h"
#include "notify/toasts.h"
#include "unit/notify_fixture.h"

namespace {

using notify::Toast;
using platform::NoticeUrgency;
using testing_notify::copy_command;
using testing_notify::NotifyFixture;
using testing_notify::toast;

TEST(ToastNotice, PriorityGivesUrgencySoundAndStay) {
  struct Case {
    int priority;
    NoticeUrgency urgency;
    bool silent;
    bool stays;
  } cases[] = {
      {0, NoticeUrgency::normal, true, false},    {1, NoticeUrgency::low, true, false},
      {2, NoticeUrgency::normal, true, false},    {3, NoticeUrgency::normal, false, false},
      {4, NoticeUrgency::critical, false, false}, {5, NoticeUrgency::critical, false, true},
      {9, NoticeUrgency::normal, false, false},
  };
  for (const Case& c : cases) {
    Toast t = toast("p");
    t.priority = static_cast<std::uint8_t>(c.priority);
    platform::Notice n = notify::toast_notice(t);
    SCOPED_TRACE("priority " + std::to_string(c.priority));
    EXPECT_EQ(n.urgency, c.urgency);
    EXPECT_EQ(n.silent, c.silent);
    EXPECT_EQ(n.stays, c.stays);
  }
}

TEST(ToastNotice, TextsButtonsAndBodyClick) {
  Toast t = toast("t", "");
  platform::Notice bare = notify::toast_notice(t);
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(bare.body, "");
  EXPECT_FALSE(bare.clickable);
  EXPECT_TRUE(bare.buttons.empty());

  t.attribution = "#work";
  EXPECT_EQ(notify::toast_notice(t).body, "#work");
  t.body = "Second line";
  EXPECT_EQ(notify::toast_notice(t).body, "Second line\n#work");

  for (int i = 0; i < 4; ++i)
    t.buttons.push_back(notify::command_button("B" + std::to_string(i), copy_command("x")));
  platform::Notice n = notify::toast_notice(t);
  ASSERT_EQ(n.buttons.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(n.buttons[i].key, "a" + std::to_string(i));
    EXPECT_EQ(n.buttons[i].label, "B" + std::to_string(i));
  }

  Toast with_link = toast("l");
  with_link.click_url = "ftp://not-openable";  // clickable whether or not it would open
  EXPECT_TRUE(notify::toast_notice(with_link).clickable);
  Toast with_command = toast("c");
  with_command.click = copy_command("x");
  EXPECT_TRUE(notify::toast_notice(with_command).clickable);
}

// Photo.JPG, .jpeg and .webp pictures were left out of the toast.
TEST(ToastNotice, PicturesOfTheCommonTypesAreShownInAnyCase) {
  struct Case {
    std::string path;
    std::optional<std::string> url;
  } cases[] = {
      {"/tmp/a.png", "file:///tmp/a.png"},
      {"/tmp/a.b.jpg", "file:///tmp/a.b.jpg"},
      {"/tmp/my pic#1%.gif", "file:///tmp/my%20pic%231%25.gif"},
      {"/tmp/a.PNG", "file:///tmp/a.PNG"},
      {"/tmp/Photo.JPG", "file:///tmp/Photo.JPG"},
      {"/tmp/a.jpeg", "file:///tmp/a.jpeg"},
      {"/tmp/a.webp", "file:///tmp/a.webp"},
      {"/tmp/a.Bmp", "file:///tmp/a.Bmp"},
      {"/tmp/a.tiff", std::nullopt},
      {"/tmp/a.svg", std::nullopt},
      {"/tmp/.png", std::nullopt},
      {"/tmp/dir.png/picture", std::nullopt},
      {"/tmp/noext", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(notify::file_url(c.path), c.url) << c.path;

  std::string relative = notify::file_url("pic.png").value_or("");
  EXPECT_EQ(relative, "file://" + (std::filesystem::current_path() / "pic.png").string());

  Toast t = toast("img");
  t.logo_path = "/tmp/logo.svg";
  t.image_path = "/tmp/inline.gif";
  platform::Notice n = notify::toast_notice(t);
  EXPECT_EQ(n.icon_url, "");
  EXPECT_EQ(n.image_url, "file:///tmp/inline.gif");
}

TEST(ToastTagHash, SipHashAndTagKeys) {
  // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
  std::string message;
  for (int i = 0; i < 15; ++i) message += static_cast<char>(i);
  EXPECT_EQ(notify::sip_hash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, message),
            0xa129ca6149be45e5ULL);
  EXPECT_EQ(notify::sip_hash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, ""),
            0x726fdb47dd0e0e31ULL);

  for (std::string tag : {"", "vantrel-ring", "vantrel-ask-42", "a long tag with ünïcödé"}) {
    std::string key = notify::toast_tag_hash(tag);
    EXPECT_EQ(key.size(), 16u) << tag;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(key, notify::toast_tag_hash(std::string(tag)));
  }
  EXPECT_NE(notify::toast_tag_hash("vantrel-ring"), notify::toast_tag_hash("vantrel-ring2"));
}

TEST_F(NotifyFixture, SameTagReplacesEarlierToast) {
  platform::ShownNotice first = show(toast("ring"));
  show(toast("other"));
  show(toast("ring"));
  auto shown = notices_->shown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].replaces, std::nullopt);
  EXPECT_EQ(shown[1].replaces, std::nullopt);
  EXPECT_EQ(shown[2].replaces, first);
  EXPECT_EQ(notify::shown_toast_count(), 2u);
}

// The list must stay bounded however many toasts are shown; what falls out of
// it can no longer be clicked or dismissed.
TEST_F(NotifyFixture, ShownToastsKeepsTheNewestFifty) {
  std::vector<platform::ShownNotice> notices;
  for (int i = 0; i <= 50; ++i) {
    Toast t = toast("tag" + std::to_string(i));
    t.click = copy_command(std::to_string(i));
    notices.push_back(show(std::move(t)));
  }
  EXPECT_EQ(notify::shown_toast_count(), notify::SHOWN_TOASTS_MAX);

  notices_->click(notices[0], "default");
  notices_->click(notices[1], "default");
  EXPECT_EQ(commands(), std::vector<notify::ToastCommand>{copy_command("1")});

  notify::dismiss_toast("tag0");
  notify::dismiss_toast("tag1");
  EXPECT_EQ(notices_->closed(), std::vector<platform::ShownNotice>{notices[1]});
  EXPECT_EQ(notify::shown_toast_count(), 49u);
}

TEST_F(NotifyFixture, DismissOfAnUnknownTagClosesNothing) {
  show(toast("shown"));
  notify::dismiss_toast("never-shown");
  notify::dismiss_toast("shown");
  notify::dismiss_toast("shown");  // already gone
  EXPECT_EQ(notices_->closed().size(), 1u);
  EXPECT_EQ(notify::shown_toast_count(), 0u);
}

TEST_F(NotifyFixture, FailedShowIsWrittenToStderrAndNotKept) {
  show(toast("t"));
  notices_->fail_with("no server");
  testing::internal::CaptureStderr();
  notify::show_toast(toast("t"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "notifications: couldn't show one: no server\n");
  EXPECT_EQ(notify::try_show_toast(toast("t")).error(), "no server");

  // The earlier toast of that tag is still the one to replace.
  notices_->fail_with("");
  show(toast("t"));
  EXPECT_EQ(notices_->shown().back().replaces, notices_->shown().front().as);
}

TEST(NotifyWithoutSetup, ShowFailsAndClipboardAnswersAnError) {
  notify::init_notify(nullptr, nullptr, nullptr);
  testing::internal::CaptureStderr();
  notify::show_toast(toast("t"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "notifications: couldn't show one: no notification service\n");
  notify::dismiss_toast("t");
  auto text = notify::read_clipboard_text();
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().rfind(platform::CLIPBOARD_UNKNOWN_ERROR, 0), 0u) << text.error();
}

}  // namespace

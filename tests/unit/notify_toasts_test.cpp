// Toasts: the notice a toast becomes, the tag keys, and the list of shown
// toasts behind show_toast and dismiss_toast.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <string>

#include "notify/kept_toasts.h"
#include "notify/notice_ids.h"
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
// it can no longer be clicked, but is still dismissed by its tag.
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
  EXPECT_EQ(notices_->closed(), (std::vector<platform::ShownNotice>{notices[0], notices[1]}));
  EXPECT_EQ(notify::shown_toast_count(), 49u);
}

// Replacing and dismissing once worked only for the 50 toasts clicks may
// run: an older toast's update came out as a second notice and its "delete"
// left it on screen.
TEST_F(NotifyFixture, ToastsBeyondTheClickableFiftyAreStillReplacedAndDismissed) {
  platform::ShownNotice oldest = show(toast("oldest"));
  platform::ShownNotice updated = show(toast("updated"));
  for (int i = 0; i < 60; ++i) show(toast("newer" + std::to_string(i)));

  show(toast("updated", "Again"));
  EXPECT_EQ(notices_->shown().back().replaces, updated);
  notify::dismiss_toast("oldest");
  EXPECT_EQ(notices_->closed(), std::vector<platform::ShownNotice>{oldest});
}

TEST_F(NotifyFixture, TagsOfNoticesAreKeptUpToTheirOwnBound) {
  platform::ShownNotice first = show(toast("first"));
  platform::ShownNotice second = show(toast("second"));
  for (std::size_t i = 0; i + 1 < notify::NOTICE_IDS_MAX; ++i) show(toast(std::to_string(i)));

  show(toast("second"));
  EXPECT_EQ(notices_->shown().back().replaces, second);
  show(toast("first"));  // the oldest gave way to the bound
  EXPECT_EQ(notices_->shown().back().replaces, std::nullopt);
  EXPECT_NE(notices_->shown().back().as, first);
}

// A notice the desktop closed (expired, dismissed by the user) is not asked
// to be replaced or closed again: servers may give its number to another.
TEST_F(NotifyFixture, ANoticeTheDesktopClosedIsForgotten) {
  platform::ShownNotice gone = show(toast("gone"));
  platform::ShownNotice stays = show(toast("stays"));
  notices_->closed_by_desktop(gone);
  notices_->closed_by_desktop(platform::ShownNotice{stays.id, "another-server"});

  notify::dismiss_toast("gone");
  EXPECT_TRUE(notices_->closed().empty());
  show(toast("gone"));
  EXPECT_EQ(notices_->shown().back().replaces, std::nullopt);
  show(toast("stays"));
  EXPECT_EQ(notices_->shown().back().replaces, stays);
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

namespace {

using namespace std::chrono_literals;

// Toasts shown while no notification server runs, then a server that starts.
class KeptToastTest : public NotifyFixture {
 protected:
  void SetUp() override {
    NotifyFixture::SetUp();
    notify::set_toast_clock([this] { return now_.load(); });
    notices_->fail_with(platform::NO_NOTICE_SERVER);
  }
  void TearDown() override {
    notify::set_toast_clock([] { return std::chrono::steady_clock::now(); });
    NotifyFixture::TearDown();
  }

  // The server starts; the titles it has shown once `count` notices are out.
  std::vector<std::string> start_server(std::size_t count) {
    notices_->start_server("next-server");
    return titles_once(count);
  }

  // The titles shown once `count` notices are out (or after the hang guard).
  std::vector<std::string> titles_once(std::size_t count) {
    for (int i = 0; i < 6000 && notices_->shown().size() < count; ++i)
      std::this_thread::sleep_for(10ms);
    std::vector<std::string> titles;
    for (const auto& s : notices_->shown()) titles.push_back(s.notice.title);
    return titles;
  }

  // A toast shown after the others: once it is out, anything still kept has
  // gone out before it or with it.
  std::vector<std::string> titles_after_a_last_toast(std::size_t count) {
    notify::show_toast(toast("last", "Last"));
    for (int i = 0; i < 6000; ++i) {
      auto titles = titles_once(0);
      if (std::find(titles.begin(), titles.end(), "Last") != titles.end()) return titles;
      std::this_thread::sleep_for(10ms);
    }
    return titles_once(count);
  }

  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::now()};
};

TEST_F(KeptToastTest, ToastsThatFoundNoServerAreShownWhenOneStarts) {
  testing::internal::CaptureStderr();
  notify::show_toast(toast("a", "A"));
  notify::show_toast(toast("b", "B"));
  notify::show_toast(toast("a", "A again"));  // takes the kept one's place
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(notices_->shown().empty());

  EXPECT_EQ(start_server(2), (std::vector<std::string>{"B", "A again"}));
  // Shown for real: its tag is replaced and dismissed as any other.
  notify::dismiss_toast("b");
  EXPECT_EQ(notices_->closed(), std::vector<platform::ShownNotice>{notices_->shown()[0].as});
}

TEST_F(KeptToastTest, OnlyTheNewestAreKeptAndNoneOlderThanAMinute) {
  testing::internal::CaptureStderr();
  for (std::size_t i = 0; i < notify::KEPT_TOASTS_MAX + 2; ++i)
    notify::show_toast(toast(std::to_string(i), "early " + std::to_string(i)));
  now_ = now_.load() + 50s;
  notify::show_toast(toast("late", "late"));
  now_ = now_.load() + 11s;  // the early ones are 61 s old, the late one 11 s
  EXPECT_EQ(start_server(1), std::vector<std::string>{"late"});
  EXPECT_EQ(titles_after_a_last_toast(2), (std::vector<std::string>{"late", "Last"}));

  std::string err = testing::internal::GetCapturedStderr();
  std::string line = std::string("notifications: couldn't show one: ") +
                     platform::NO_NOTICE_SERVER + "\n";
  std::size_t lines = 0;
  for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1))
    ++lines;
  // 3 pushed out by the bound, 9 too old by the time the server started.
  EXPECT_EQ(lines, notify::KEPT_TOASTS_MAX + 2) << err;
}

TEST_F(KeptToastTest, ADismissedOrConfirmedToastIsNotKept) {
  notify::show_toast(toast("dismissed", "Dismissed"));
  notify::dismiss_toast("dismissed");
  EXPECT_EQ(notify::try_show_toast(toast("confirmed", "Confirmed")).error(),
            platform::NO_NOTICE_SERVER);
  notify::show_toast(toast("kept", "Kept"));
  EXPECT_EQ(start_server(1), std::vector<std::string>{"Kept"});
  EXPECT_EQ(titles_after_a_last_toast(2), (std::vector<std::string>{"Kept", "Last"}));
}

// A server that took the name before the toast was kept sends no signal for
// it: the next toast that gets through takes the kept ones along.
TEST_F(KeptToastTest, TheNextToastShownTakesTheKeptOnesAlong) {
  notify::show_toast(toast("kept", "Kept"));
  notices_->fail_with("");
  notify::show_toast(toast("next", "Next"));
  auto shown = notices_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].notice.title, "Next");
  EXPECT_EQ(shown[1].notice.title, "Kept");
}

}  // namespace

namespace {

using namespace std::chrono_literals;

// A desktop whose notices titled "slow" are held until let go, as a server
// that is slow to start holds a call; every other notice is shown at once.
class HeldNotifications : public platform::FakeNotifications {
 public:
  base::Result<platform::ShownNotice> show(
      const platform::Notice& notice, const std::optional<platform::ShownNotice>& replaces) override {
    if (notice.title == "slow") {
      std::unique_lock<std::mutex> l(mutex_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    }
    return FakeNotifications::show(notice, replaces);
  }
  bool wait_until_held() {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, 30s, [&] { return held_; });
  }
  void release() {
    std::lock_guard<std::mutex> l(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool held_ = false;
  bool released_ = false;
};

// A desktop whose end waits for its own thread, as the D-Bus one does; that
// thread delivers the click it has under way first.
class ClickedAsItEnds : public platform::FakeNotifications {
 public:
  ~ClickedAsItEnds() override {
    {
      std::lock_guard<std::mutex> l(mutex_);
      ending_ = true;
    }
    cv_.notify_all();
    if (clicking_.joinable()) clicking_.join();
  }
  void click_on_own_thread(platform::ShownNotice notice) {
    clicking_ = std::thread([this, notice] { click(notice, platform::NOTICE_BODY_KEY); });
  }
  // Holds the click's command until the end has begun.
  void hold_until_ending() {
    std::unique_lock<std::mutex> l(mutex_);
    in_click_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return ending_; });
  }
  bool wait_in_click() {
    std::unique_lock<std::mutex> l(mutex_);
    return cv_.wait_for(l, 30s, [&] { return in_click_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool in_click_ = false;
  bool ending_ = false;
  std::thread clicking_;
};

// New parts handed over while a click ran: the old desktop's last hold went
// under the lock of the parts, and its end waited for the click, which waited
// for that lock to copy its text.
TEST(ToastParts, ReplacingThePartsWhileAClickRunsDoesNotDeadlock) {
  auto notices = std::make_shared<ClickedAsItEnds>();
  auto* desktop = notices.get();
  notify::init_notify(notices, std::make_shared<platform::FakeClipboard>(), nullptr);
  sending::set_toast_command_hook([desktop](notify::ToastCommand c) {
    desktop->hold_until_ending();
    (void)notify::copy_text_to_clipboard(c.text);
  });
  notify::Toast t = toast("copy");
  t.click = testing_notify::copy_command("text");
  notify::show_toast(t);
  ASSERT_EQ(notices->shown().size(), 1u);
  desktop->click_on_own_thread(notices->shown().back().as);
  ASSERT_TRUE(desktop->wait_in_click());
  notices.reset();  // the parts hold the last reference

  // On a thread of its own, so that a deadlock fails the test.
  auto replaced = std::make_shared<std::promise<void>>();
  auto done = replaced->get_future();
  std::thread([replaced] {
    notify::init_notify(nullptr, nullptr, nullptr);
    replaced->set_value();
  }).detach();
  const bool handed_over = done.wait_for(30s) == std::future_status::ready;
  sending::set_toast_command_hook({});
  EXPECT_TRUE(handed_over) << "handing over the parts deadlocked";
}

// A toast whose show waits on the desktop does not hold up toasts of other tags.
TEST(ToastOrder, AToastWaitingOnTheDesktopHoldsUpNoOtherTag) {
  auto notices = std::make_shared<HeldNotifications>();
  notify::init_notify(notices, nullptr, nullptr);
  std::thread slow([] { notify::show_toast(testing_notify::toast("a", "slow")); });
  ASSERT_TRUE(notices->wait_until_held());

  auto quick = std::async(std::launch::async, [] {
    notify::show_toast(testing_notify::toast("b", "quick"));
  });
  bool went_through = quick.wait_for(30s) == std::future_status::ready;
  notices->release();
  slow.join();
  quick.wait();
  EXPECT_TRUE(went_through) << "the other tag waited for the held one";
  auto shown = notices->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].notice.title, "quick");
  EXPECT_EQ(shown[1].notice.title, "slow");
  notify::init_notify(nullptr, nullptr, nullptr);
}

}  // namespace

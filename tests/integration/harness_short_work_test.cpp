// Short work is answered at once whatever long work is doing: with every
// upload the program will run held by the service, and with dozens of result
// reports waiting out an outage, a window command, a pushed question and an
// announced file still go through. Driven from outside through vantrel-harness.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "base/json.h"
#include "config/config.h"
#include "fake_automations.h"
#include "fake_files.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "fake_transfers.h"
#include "harness_process.h"

namespace {

using base::Json;
using testing_harness::Harness;
using testing_harness::TempDir;

// A hang guard, not a timing check.
bool eventually(const std::function<bool()>& condition,
                std::chrono::seconds guard = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + guard;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Holds every upload body at the service until released (at the latest when
// the test ends, before the service stops).
class HeldUploads {
 public:
  explicit HeldUploads(fake::FakeTransfers& transfers) : transfers_(transfers) {
    transfers_.watch_bytes([this](std::uint64_t) {
      std::unique_lock<std::mutex> l(mutex_);
      ++held_;
      released_cv_.wait(l, [&] { return released_; });
    });
  }
  ~HeldUploads() { release(); }
  void release() {
    {
      std::lock_guard<std::mutex> l(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
  }
  int held() {
    std::lock_guard<std::mutex> l(mutex_);
    return held_;
  }

 private:
  fake::FakeTransfers& transfers_;
  std::mutex mutex_;
  std::condition_variable released_cv_;
  int held_ = 0;
  bool released_ = false;
};

void write_settings(const std::filesystem::path& xdg, const fake::FakeService& service,
                    const std::filesystem::path& save_dir = {}) {
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-1";
  settings.refresh_token = "refresh-1";
  settings.save_dir = save_dir.string();
  std::filesystem::create_directories(xdg / "vantrel");
  ASSERT_TRUE(config::save_config_to(settings, xdg / "vantrel" / "desktop.json").ok());
}

Json question(std::int64_t id) {
  return {{"event", "action"},
          {"id", id},
          {"automation", "Door"},
          {"action", {{"type", "ask"}, {"params", {{"title", "Open?"}, {"choices", {"Yes", "No"}}}}}}};
}

bool listed(Harness& h, std::int64_t id) {
  return eventually([&] { return h.call("ask_get", {{"id", id}})["value"].is_object(); },
                    std::chrono::seconds(20));
}

TEST(HarnessShortWork, HeldUploadsLeaveCommandsQuestionsAndDownloadsFree) {
  fake::FakeService service;
  fake::FakeTransfers transfers(service);
  fake::FakeAutomations automations(service);
  fake::FakeNotifications polls(service);
  fake::FakeFiles files(service);
  HeldUploads uploads(transfers);
  transfers.set_devices({{{"id", "p1"}, {"name", "Pixel"}, {"kind", "phone"}, {"online", true}}});
  files.add("t-small", std::string(4096, 's'));
  TempDir xdg;
  const auto saved = xdg.path() / "saved";
  write_settings(xdg.path(), service, saved);
  const auto picked = xdg.path() / "up.txt";
  std::ofstream(picked) << "x";

  Harness h(xdg.path(), {{"VANTREL_HARNESS_PICK", picked.string() + "\n"}});
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(polls.wait_held(1));

  // More sendings than the program's threads for them: every one it starts is held.
  constexpr int sendings = 70;
  for (int i = 0; i < sendings; ++i) ASSERT_EQ(h.call("send_files_to", {{"to", "p1"}})["ok"], true);
  ASSERT_TRUE(eventually([&] { return uploads.held() >= 32; })) << uploads.held();

  auto refreshed = h.call("send_refresh", Json::object());
  EXPECT_EQ(refreshed["ok"], true) << refreshed.dump();
  automations.add_open_action(question(61));
  polls.push_events(Json::array({question(61),
                                 {{"event", "send"},
                                  {"id", "f1"},
                                  {"kind", "file"},
                                  {"transfer", "t-small"},
                                  {"from", {{"kind", "phone"}, {"name", "Phone"}}},
                                  {"file", {{"name", "small.bin"}, {"size", 4096}}}}}),
                    "c1");
  EXPECT_TRUE(listed(h, 61));
  EXPECT_TRUE(eventually([&] {
    std::error_code ec;
    return std::filesystem::file_size(saved / "small.bin", ec) == 4096;
  }, std::chrono::seconds(20)));

  // All of that came while the uploads were held: none has ended.
  for (const auto& f : transfers.files()) EXPECT_FALSE(f.complete) << f.name;
  EXPECT_LT(uploads.held(), sendings);
}

TEST(HarnessShortWork, ReportsWaitingOutAnOutageLeaveCommandsAndQuestionsFree) {
  fake::FakeService service;
  fake::FakeTransfers transfers(service);
  fake::FakeAutomations automations(service);
  fake::FakeNotifications polls(service);
  std::atomic<bool> outage{true};
  std::mutex mutex;
  std::set<std::int64_t> tried, delivered;
  service.set_handler("POST", fake::RESULT_PATH, [&](const fake::RecordedRequest& r) {
    std::int64_t id = r.json().value("id", std::int64_t{0});
    std::lock_guard<std::mutex> l(mutex);
    tried.insert(id);
    if (outage) return fake::Answer::empty(503);
    delivered.insert(id);
    return fake::Answer::json(200, Json::object());
  });
  auto count = [&](const std::set<std::int64_t>& s) {
    std::lock_guard<std::mutex> l(mutex);
    return s.size();
  };
  TempDir xdg;
  write_settings(xdg.path(), service);

  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(polls.wait_held(1));

  // More finished actions than the program's threads, each with a report to retry.
  constexpr int actions = 70;
  Json page = Json::array();
  for (int i = 0; i < actions; ++i)
    page.push_back({{"event", "action"}, {"id", 1000 + i}, {"automation", "Flood"},
                    {"action", {{"type", "Beep"}}}});
  polls.push_events(page, "c1");
  ASSERT_TRUE(eventually([&] { return count(tried) == actions; })) << count(tried);

  auto sent = h.call("send_text", {{"to", "p1"}, {"text", "hello"}});
  EXPECT_EQ(sent["ok"], true) << sent.dump();
  ASSERT_TRUE(polls.wait_held(1));
  automations.add_open_action(question(62));
  polls.push_events(Json::array({question(62)}), "c2");
  EXPECT_TRUE(listed(h, 62));
  EXPECT_EQ(count(delivered), 0u);  // all of that during the outage

  outage = false;
  EXPECT_TRUE(eventually([&] { return count(delivered) == actions; })) << count(delivered);
}

}  // namespace

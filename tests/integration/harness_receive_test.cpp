// Files announced to vantrel-harness over the long-poll of the fake service
// survive the end of the harness: what waits when SIGTERM comes is kept in the
// store and saved after the next start, each file once; a downloads.json of
// the previous version is taken up too.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "config/config.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "file_checks.h"
#include "harness_process.h"
#include "owed_checks.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::Json;
using testing_harness::Harness;
using testing_harness::TempDir;

using testing_files::eventually;
using testing_files::names_in;
using testing_files::read;

// The ids of the downloads the harness's store owes.
std::set<std::string> queued_ids(const fs::path& xdg) {
  return testing_owed::owed_download_ids(xdg / "harness" / "state" / "vantrel");
}

Json file_announcement(const std::string& id, const std::string& transfer, const std::string& name,
                       std::size_t size) {
  return {{"event", "send"}, {"id", id}, {"kind", "file"}, {"transfer", transfer}, {"age", 1},
          {"from", {{"kind", "phone"}, {"name", "Phone"}}},
          {"file", {{"name", name}, {"size", size}}}};
}

class HarnessReceive : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service_.listening());
    config::Config settings = config::default_config();
    settings.api_url = service_.url();
    settings.access_token = "access-q";
    settings.refresh_token = "refresh-q";
    settings.save_dir = saved().string();
    fs::create_directories(xdg_.path() / "vantrel");
    ASSERT_TRUE(config::save_config_to(settings, xdg_.path() / "vantrel" / "desktop.json"));
  }

  fs::path saved() const { return xdg_.path() / "Saved"; }

  Json jobs(Harness& h) { return h.call("send_state", Json::object())["value"]["jobs"]; }

  // Whether every job has ended.
  static bool settled(const Json& list) {
    for (const auto& job : list)
      if (job["state"] == "waiting" || job["state"] == "running") return false;
    return true;
  }

  fake::FakeService service_;
  fake::FakeNotifications polls_{service_};
  TempDir xdg_;
};

TEST_F(HarnessReceive, FilesWaitingAtSigtermAreSavedOnceAfterTheNextStart) {
  constexpr int count = 120;
  constexpr int answered_first = 8;
  std::map<std::string, std::string> content;  // file name -> bytes
  std::atomic<int> requests{0};
  std::atomic<bool> holding{true};
  Json page = Json::array();
  for (int n = 0; n < count; ++n) {
    const std::string name = "file-" + std::to_string(n) + ".bin";
    std::string bytes(1000 + n * 53, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + n) % 251);
    content[name] = bytes;
    // The first requests are answered at once; the others wait until the
    // harness is gone.
    service_.set_handler("GET", "/transfers/t-" + std::to_string(n) + "/file",
                         [&, bytes](const fake::RecordedRequest&) {
                           auto answer = fake::Answer::text(200, bytes);
                           if (holding && requests.fetch_add(1) >= answered_first) return answer.after(1h);
                           return answer;
                         });
    page.push_back(file_announcement("f-" + std::to_string(n), "t-" + std::to_string(n), name, bytes.size()));
  }

  std::set<std::string> saved_first;
  {
    Harness h(xdg_.path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(polls_.wait_held(1));
    polls_.push_events(page, "c-after-files");
    // The next poll comes once the page's cursor is stored.
    ASSERT_TRUE(polls_.wait_for_polls(2, 120s));
    ASSERT_TRUE(eventually([&] {
      std::size_t done = 0;
      for (const auto& name : names_in(saved())) done += content.count(name);
      return done == answered_first;
    }));
    for (const auto& name : names_in(saved()))
      if (content.count(name)) saved_first.insert(name);
    EXPECT_EQ(h.stop(SIGTERM), 0);
  }
  // Everything not saved is in the store, and nothing half-downloaded is left.
  std::set<std::string> waiting;
  for (int n = 0; n < count; ++n)
    if (!saved_first.count("file-" + std::to_string(n) + ".bin")) waiting.insert("f-" + std::to_string(n));
  EXPECT_EQ(waiting.size(), static_cast<std::size_t>(count - answered_first));
  EXPECT_EQ(queued_ids(xdg_.path()), waiting);
  EXPECT_EQ(names_in(saved()), saved_first);

  holding = false;
  {
    Harness h(xdg_.path());
    ASSERT_GT(h.port(), 0);
    ASSERT_TRUE(eventually([&] { return names_in(saved()).size() == content.size(); }));
    ASSERT_TRUE(eventually([&] { return queued_ids(xdg_.path()).empty(); }));
    ASSERT_TRUE(eventually([&] { return settled(jobs(h)); }));
    for (const auto& job : jobs(h)) EXPECT_EQ(job["state"], "done") << job.dump();
  }
  // Each file once, whole, under its own name.
  std::set<std::string> want;
  for (const auto& [name, bytes] : content) want.insert(name);
  EXPECT_EQ(names_in(saved()), want);
  for (const auto& [name, bytes] : content) EXPECT_EQ(read(saved() / name), bytes) << name;
  // The files saved before the signal were not fetched again.
  for (int n = 0; n < count; ++n) {
    const std::string path = "/transfers/t-" + std::to_string(n) + "/file";
    if (saved_first.count("file-" + std::to_string(n) + ".bin")) {
      EXPECT_EQ(service_.requests_to(path).size(), 1u) << path;
    }
  }
}

TEST_F(HarnessReceive, AQueuedFileTheServiceNoLongerOffersEndsAsAVisibleFailure) {
  service_.set_default("GET", "/transfers/t-kept/file", fake::Answer::text(200, "kept bytes"));
  // "t-gone" has no route: the service answers 404.
  std::ofstream(xdg_.path() / "vantrel" / "downloads.json")
      << Json{{"downloads",
               {file_announcement("gone", "t-gone", "gone.txt", 5),
                file_announcement("kept", "t-kept", "kept.txt", 10)}}}
             .dump();

  Harness h(xdg_.path());
  ASSERT_GT(h.port(), 0);
  ASSERT_TRUE(eventually([&] {
    auto list = jobs(h);
    return list.size() == 2 && settled(list);
  }));
  auto list = jobs(h);
  EXPECT_EQ(list[0]["label"], "gone.txt from Phone");
  EXPECT_EQ(list[0]["state"], "failed");
  EXPECT_EQ(list[0]["message"], "It was deleted.");
  EXPECT_EQ(list[1]["state"], "done");
  EXPECT_EQ(read(saved() / "kept.txt"), "kept bytes");
  EXPECT_EQ(names_in(saved()), std::set<std::string>{"kept.txt"});
  EXPECT_TRUE(eventually([&] { return queued_ids(xdg_.path()).empty(); }));
  // Taken in once, and gone.
  EXPECT_FALSE(fs::exists(xdg_.path() / "vantrel" / "downloads.json"));
  EXPECT_EQ(h.stop(SIGINT), 0);
}

}  // namespace

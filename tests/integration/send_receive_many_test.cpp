// Hundreds of files announced at once under the usual desktop limit of 1,024
// open files: they once started together on a pool without bound, and those
// that found no descriptor failed for good.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/atomic_file.h"
#include "fake_files.h"
#include "fake_service.h"
#include "receive_fixture.h"
#include "send/download_queue.h"
#include "send/receive.h"
#include "send/received.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ReceiveManyTest : public send_test::SendFixture {
 protected:
  void SetUp() override {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    SendFixture::SetUp();
    ASSERT_TRUE(service_.listening());
    auto settings = config::default_config();
    settings.api_url = service_.url();
    settings.access_token = "access-1";
    state_->config.set(settings);
  }

  base::Json announcement(int n) {
    const std::string id = "many-" + std::to_string(n);
    return {{"event", "send"}, {"id", id},        {"kind", "file"},
            {"transfer", id},  {"age", 1},        {"from", {{"kind", "phone"}, {"name", "Phone"}}},
            {"file", {{"name", id + ".bin"}, {"size", size_of(n)}}}};
  }

  static std::uint64_t size_of(int n) { return 20000 + static_cast<std::uint64_t>(n) * 37; }

  // Whether a job still waits or runs (finished jobs leave the list).
  bool busy() {
    for (const auto& j : state_->jobs.copy())
      if (j.state == "waiting" || j.state == "running") return true;
    return false;
  }

  fake::FakeService service_;
  fake::FakeFiles files_{service_};
};

TEST_F(ReceiveManyTest, SixHundredAnnouncedFilesAreAllSavedWhole) {
  constexpr int count = 600;
  for (int n = 0; n < count; ++n) files_.add_generated("many-" + std::to_string(n), size_of(n));
  // As the long-poll hands over one page of announcements.
  ASSERT_TRUE(sending::with_download_queue_batch([&] {
    for (int n = 0; n < count; ++n) sending::handle_send_event(state_, announcement(n));
  }));

  // The last ones wait their turn, and say so in their jobs.
  auto jobs = state_->jobs.copy();
  ASSERT_FALSE(jobs.empty());
  EXPECT_EQ(jobs.back().state, "waiting");
  EXPECT_EQ(jobs.back().label, "many-599.bin from Phone");

  for (int i = 0; i < 2400 && busy(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(busy());
  for (const auto& j : state_->jobs.copy()) EXPECT_EQ(j.state, "done") << j.label << ": " << j.message;
  const fs::path downloads = dir_ / "Downloads";
  for (int n = 0; n < count; ++n) {
    const std::string id = "many-" + std::to_string(n);
    auto saved = base::read_file(downloads / (id + ".bin"));
    ASSERT_TRUE(saved) << id;
    ASSERT_EQ(saved->size(), size_of(n)) << id;
    for (std::uint64_t at = 0; at < saved->size(); ++at)
      if ((*saved)[at] != fake::FakeFiles::generated_byte(at)) {
        ADD_FAILURE() << id << " differs at " << at;
        break;
      }
  }
}

}  // namespace

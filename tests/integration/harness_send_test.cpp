// A whole upload driven from outside: vantrel-harness's device loop fills the
// list from the fake service, and send_files_to sends what
// VANTREL_HARNESS_PICK names.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fake_transfers.h"
#include "harness_process.h"

namespace {

using testing_harness::Harness;
using testing_harness::TempDir;

// Checks the condition every 10 ms and returns true as soon as it holds; it returns false only
// when a check fails after 60 seconds have passed.
bool eventually(const std::function<bool()>& done) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(HarnessSend, DeviceLoopAndPickedFilesReachTheService) {
  fake::FakeService service;
  fake::FakeTransfers transfers(service);
  transfers.set_devices({{{"id", "p1"}, {"name", "Pixel"}, {"kind", "phone"}, {"online", true}}});
  TempDir xdg;
  std::filesystem::create_directories(xdg.path() / "vantrel");
  // The settings are written as raw JSON with just the service address and two tokens, without
  // going through the config code.
  std::ofstream(xdg.path() / "vantrel" / "desktop.json")
      << base::Json{{"api_url", service.url()}, {"access_token", "a"}, {"refresh_token", "r"}}.dump();
  auto one = xdg.path() / "one.txt", two = xdg.path() / "two words.txt";
  std::ofstream(one) << "first";
  std::ofstream(two) << "second file";

  // Each picked path ends with a newline; the second has a space in its name, which the check on
  // the sent file name covers.
  Harness h(xdg.path(), {{"VANTREL_HARNESS_PICK", one.string() + "\n" + two.string() + "\n"}});
  ASSERT_GT(h.port(), 0);
  // Sending waits until the device loop has listed the one device, so "p1" is known when
  // send_files_to runs.
  ASSERT_TRUE(eventually([&] {
    auto state = h.call("send_state", base::Json::object());
    return state["ok"] == true && state["value"]["devices"].size() == 1;
  }));

  auto sent = h.call("send_files_to", {{"to", "p1"}});
  ASSERT_EQ(sent["ok"], true) << sent.dump();
  // Only the second job is awaited as done; its index follows the order of the picked paths.
  ASSERT_TRUE(eventually([&] {
    auto jobs = h.call("send_state", base::Json::object())["value"]["jobs"];
    return jobs.size() == 2 && jobs[1]["state"] == "done";
  }));
  auto jobs = h.call("send_state", base::Json::object())["value"]["jobs"];
  EXPECT_EQ(jobs[0]["label"], "one.txt to Pixel");
  EXPECT_EQ(jobs[1]["message"], "Sent to Pixel");
  auto files = transfers.files();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].name, "two words.txt");
  EXPECT_EQ(files[1].bytes, "second file");
}

}  // namespace

// vantrel-harness started as a fresh install: the defaults answer, and the
// first change writes the settings file in its exact format. Started after a
// killed run, it removes what that run left, as the program does.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "harness_process.h"

namespace {

using testing_harness::Harness;
using testing_harness::TempDir;

// Each test gets its own temporary folder as the harness's base, so the settings folder under it
// starts absent and nothing is shared between tests.
TEST(Harness, FreshInstallAnswersDefaultsAndWritesTheExactFileOnFirstChange) {
  TempDir xdg;
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);

  // Every call answers an object with "ok"; a success carries its result under "value" and a
  // failure its message under "error", as the later tests show.
  auto status = h.call("status", base::Json::object());
  ASSERT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["value"]["configured"], false);
  EXPECT_EQ(status["value"]["api_url"], "https://vantrel.app/api");
  EXPECT_TRUE(status["value"]["track"].is_null());
  EXPECT_EQ(status["value"]["update"], (base::Json{{"state", "idle"}, {"version", nullptr}}));
  // status reports notifications as the string "off", while get_config below reports the stored
  // setting as the boolean true; the two are separate fields and are checked separately.
  EXPECT_EQ(status["value"]["notifications"], "off");

  auto config = h.call("get_config", base::Json::object());
  ASSERT_EQ(config["ok"], true) << config.dump();
  EXPECT_EQ(config["value"]["notifications"], true);
  EXPECT_EQ(config["value"]["access_token"], "");
  // Reading defaults writes nothing.
  EXPECT_FALSE(std::filesystem::exists(xdg.path() / "vantrel" / "desktop.json"));

  // The access token sent here is not stored: the expected file below keeps it empty, and the
  // fields left out keep their defaults.
  auto set = h.call("set_config", {{"config", {{"api_url", "http://127.0.0.1:9/api"},
                                               {"open_links", true},
                                               {"access_token", "ignored"}}}});
  ASSERT_EQ(set["ok"], true) << set.dump();
  EXPECT_TRUE(set["value"].is_null());

  auto file = base::read_file(xdg.path() / "vantrel" / "desktop.json");
  ASSERT_TRUE(file.ok()) << file.error();
  // The comparison is byte for byte: two-space indent, keys in the order below rather than sorted,
  // and no newline after the closing brace. Any change to field order or formatting fails here.
  EXPECT_EQ(*file,
            "{\n"
            "  \"api_url\": \"http://127.0.0.1:9/api\",\n"
            "  \"access_token\": \"\",\n"
            "  \"refresh_token\": \"\",\n"
            "  \"scrobble_listenbrainz\": false,\n"
            "  \"media_mode\": \"all\",\n"
            "  \"media_apps\": [],\n"
            "  \"seen_apps\": [],\n"
            "  \"notifications\": true,\n"
            "  \"notify_cursor\": \"\",\n"
            "  \"save_dir\": \"\",\n"
            "  \"open_links\": true,\n"
            "  \"automations\": true,\n"
            "  \"automations_off\": [],\n"
            "  \"run_commands\": \"off\",\n"
            "  \"approved_commands\": [],\n"
            "  \"share_clipboard\": false\n"
            "}");
}

TEST(Harness, UnknownCommandAndBadArgumentsAreErrorsNotCrashes) {
  TempDir xdg;
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  // Command names match exactly, so "Status" is unknown even though it differs from "status" only
  // in case.
  auto unknown = h.call("Status", base::Json::object());
  EXPECT_EQ(unknown, (base::Json{{"ok", false}, {"error", "Command Status not found"}}));
  // A string where a boolean is expected is refused with the full type error text rather than
  // converted.
  auto bad = h.call("set_autostart", {{"enabled", "true"}});
  EXPECT_EQ(bad["ok"], false);
  EXPECT_EQ(bad["error"],
            "invalid args `enabled` for command `set_autostart`: invalid type: string \"true\", "
            "expected a boolean");
  // The harness still answers after bad input.
  EXPECT_EQ(h.call("status", base::Json::object())["ok"], true);
}

// Posts a raw body straight to the bridge endpoint instead of going through h.call, so a test can
// send JSON that the call helper would not build. The 30-second total time-out makes a hung server
// a failure.
base::HttpResult post_body(int port, const std::string& body) {
  base::HttpClient client;
  base::HttpRequest req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/__bridge/invoke";
  req.headers = {{"Content-Type", "application/json"}};
  req.body = body;
  req.total_timeout = std::chrono::seconds(30);
  return client.perform(req);
}

TEST(Harness, ArgumentsNestedTooDeeplyAreRefusedWithoutACrash) {
  TempDir xdg;
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  // Each depth builds a valid document of nested empty arrays; for example, depth 2 gives "[[]]".
  // The million-deep case sends about two million bracket characters.
  for (std::size_t depth : {std::size_t{129}, std::size_t{1'000'000}}) {
    SCOPED_TRACE(depth);
    auto res = post_body(h.port(), "{\"cmd\":\"set_config\",\"args\":{\"config\":" +
                                       std::string(depth, '[') + std::string(depth, ']') + "}}");
    // The HTTP exchange itself must succeed: the refusal belongs in the JSON answer, not in a
    // dropped connection.
    ASSERT_TRUE(res.ok()) << res.error().text;
    auto answer = base::Json::parse(res->body);
    EXPECT_EQ(answer["ok"], false);
  }
  EXPECT_EQ(h.call("status", base::Json::object())["ok"], true);
}

// Polls until the condition holds; false after the hang guard.
bool eventually(const std::function<bool()>& condition) {
  // Polls every 20 ms for at most 60 seconds. On each pass the condition is checked before the
  // deadline, so a condition that becomes true just before the end still counts.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(Harness, StartsByRemovingWhatAKilledRunLeft) {
  namespace fs = std::filesystem;
  TempDir xdg;
  const fs::path settings = xdg.path() / "vantrel";
  const fs::path saved = xdg.path() / "saved";
  fs::create_directories(settings);
  fs::create_directories(saved);
  // The settings file names only save_dir, pointing at the folder that holds the partial download,
  // so the harness knows which folder to clean.
  std::ofstream(settings / "desktop.json") << base::Json{{"save_dir", saved.string()}}.dump();
  // Killed writes of the settings file and of the activity log beside it.
  const fs::path half_written = settings / "desktop.json.0123456789.tmp";
  const fs::path half_logged = settings / "automations-log.json.k3j9x0a1bq.tmp";
  // The partial download is a hidden file in the save folder, named after the finished file plus a
  // number and the .vantrel-part suffix.
  const fs::path half_downloaded = saved / ".report.pdf.42.vantrel-part";
  std::ofstream(half_written) << "{\"api_url\":";
  std::ofstream(half_logged) << "[{\"ok\":";
  std::ofstream(half_downloaded) << "%PDF-1.";
  std::ofstream(saved / "report.pdf") << "%PDF-1.7";

  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  // Cleanup may still be running after the port is open, so each removal is polled rather than
  // checked once.
  EXPECT_TRUE(eventually([&] { return !fs::exists(half_written); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(half_logged); }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(half_downloaded); }));
  EXPECT_TRUE(fs::exists(settings / "desktop.json"));
  EXPECT_TRUE(fs::exists(saved / "report.pdf"));
  auto config = h.call("get_config", base::Json::object());
  // The hand-written settings file, which lacks every other field, is still read.
  EXPECT_EQ(config["value"]["save_dir"], saved.string()) << config.dump();
}

// Connections that keep the server waiting (as calls waiting for their answer
// do) hold only themselves: more of them than the server has threads in a
// fixed pool leave every other call answered.
TEST(Harness, WaitingConnectionsDoNotStarveOtherCalls) {
  TempDir xdg;
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);
  // More than a pool sized by the machine's cores would have.
  const unsigned count = std::max(16u, std::thread::hardware_concurrency() + 8);
  std::vector<int> waiting;
  for (unsigned i = 0; i < count; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(h.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Only the request line is sent, so the server must keep reading headers from each of these
    // connections.
    const char line[] = "POST /__bridge/invoke HTTP/1.1\r\n";
    ASSERT_GT(::send(fd, line, sizeof line - 1, MSG_NOSIGNAL), 0);
    waiting.push_back(fd);
  }
  // Each keeps its request going, a header line at a time, until the end.
  std::atomic<bool> done{false};
  // A header line every 200 ms keeps traffic flowing on each connection, so none of them goes
  // quiet while the status call runs.
  std::thread trickle([&] {
    while (!done) {
      for (int fd : waiting) ::send(fd, "X-Wait: 1\r\n", 11, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  base::Json status = h.call("status", base::Json::object());  // under the call's hang guard
  done = true;
  trickle.join();
  // The sockets are closed only after the trickle thread has joined, so it never sends on a closed
  // or reused descriptor.
  for (int fd : waiting) ::close(fd);
  EXPECT_EQ(status["ok"], true) << status.dump();
}

}  // namespace

// The real program on a virtual display and a private session bus (run under
// xvfb-run -a dbus-run-session), signed in against the fake service: SIGTERM,
// as a logout sends it, ends it as "Quit" does, with exit code 0, and the files
// announced but not saved by then are fetched after the next start.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "child_process.h"
#include "config/config.h"
#include "fake_notifications.h"
#include "fake_service.h"
#include "file_checks.h"
#include "owed_checks.h"

namespace {

namespace fs = std::filesystem;
using base::Json;
using namespace std::chrono_literals;

using testing_files::eventually;
using testing_files::names_in;
using testing_files::read;

// Starts the built program with its own home, signed in against the fake service, and answers its
// held poll with a page that announces three files. Each file's download is held open by its
// handler until the test lets go, so none can finish during the first run. While the first
// download is held, SIGTERM must end the program with exit code 0, and the three announcement ids
// must still be owed in the program's state folder, with nothing saved. A second start with the
// same environment must then fetch all three files and clear what is owed, and SIGINT also ends it
// with 0.
TEST(ReceiveProgram, SigtermEndsItLikeQuitAndWaitingFilesComeAfterTheNextStart) {
  fake::FakeService service;
  fake::FakeNotifications polls(service);
  // Shared with every file handler; while it is true, downloads do not finish.
  std::atomic<bool> holding{true};
  Json page = Json::array();
  std::set<std::string> names;
  for (int n = 0; n < 3; ++n) {
    const std::string name = "held-" + std::to_string(n) + ".txt";
    names.insert(name);
    // One handler per transfer; the lambda copies the name, so each answers with its own bytes.
    service.set_handler("GET", "/transfers/t" + std::to_string(n) + "/file",
                        [&holding, name](const fake::RecordedRequest&) {
                          while (holding && fake::client_connected()) std::this_thread::sleep_for(5ms);
                          return fake::Answer::text(200, "bytes of " + name);
                        });
    // The size is the length of the body the handler sends: "bytes of " is 9 characters, so
    // "held-0.txt" (10 characters) gives 19.
    page.push_back({{"event", "send"}, {"id", "a" + std::to_string(n)}, {"kind", "file"},
                    {"transfer", "t" + std::to_string(n)}, {"from", {{"kind", "web"}}},
                    {"file", {{"name", name}, {"size", 9 + name.size()}}}});
  }

  char tmpl[] = "/tmp/vantrel-receive-program-XXXXXX";
  const fs::path home = mkdtemp(tmpl);
  const fs::path config_home = home / "config";
  const fs::path saved = home / "Saved";
  config::Config settings = config::default_config();
  settings.api_url = service.url();
  settings.access_token = "access-e2e";
  settings.refresh_token = "refresh-e2e";
  settings.save_dir = saved.string();
  fs::create_directories(config_home / "vantrel");
  ASSERT_TRUE(config::save_config_to(settings, config_home / "vantrel" / "desktop.json"));
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  // The same environment serves both starts, so the second run finds the first run's settings and
  // state.
  const testing_child::ChildProcess::Env env = {{"HOME", home.string()},
                                                {"XDG_CONFIG_HOME", config_home.string()},
                                                {"XDG_DATA_HOME", (home / "data").string()},
                                                {"XDG_STATE_HOME", (home / "state").string()},
                                                {"XDG_CACHE_HOME", (home / "cache").string()},
                                                {"XDG_RUNTIME_DIR", (home / "run").string()},
                                                {"NO_AT_BRIDGE", "1"}};
  // Reads the ids of downloads still owed from the program's state folder under the temporary
  // home.
  auto owed = [&] { return testing_owed::owed_download_ids(home / "state" / "vantrel"); };

  {
    testing_child::ChildProcess program(VANTREL_PROGRAM, {}, env);
    ASSERT_TRUE(program.started());
    // Waits until the first poll is held open, so the pushed page answers a poll the program is
    // waiting on.
    ASSERT_TRUE(polls.wait_held(1, 120s));
    polls.push_events(page, "c-files");
    // A second poll shows the program took the page in.
    ASSERT_TRUE(polls.wait_for_polls(2, 60s));
    // The first download has begun and now hangs in its handler, so the signal arrives in the
    // middle of a transfer.
    ASSERT_TRUE(service.wait_for_requests("/transfers/t0/file", 1, 60s));
    ::kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.wait_exit_code(), 0);
  }
  // All three are still owed after the signal, the one being fetched among them.
  EXPECT_EQ(owed(), (std::set<std::string>{"a0", "a1", "a2"}));
  // The broken-off download left no file in the save folder.
  EXPECT_TRUE(names_in(saved).empty());

  // Set before the second start, so that run's downloads are answered at once.
  holding = false;
  {
    testing_child::ChildProcess program(VANTREL_PROGRAM, {}, env);
    ASSERT_TRUE(program.started());
    // The second run fetches the owed files with no new page pushed.
    EXPECT_TRUE(eventually([&] { return names_in(saved) == names; }));
    EXPECT_TRUE(eventually([&] { return owed().empty(); }));
    ::kill(program.pid(), SIGINT);
    EXPECT_EQ(program.wait_exit_code(), 0);
  }
  // Each saved file holds exactly the bytes its own handler sent.
  for (const auto& name : names) EXPECT_EQ(read(saved / name), "bytes of " + name);
  fs::remove_all(home);
}

}  // namespace

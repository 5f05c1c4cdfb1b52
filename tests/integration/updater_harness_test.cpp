// vantrel-harness with the update test hook: a check started through
// `check_updates` runs to "restarting" against a loopback HTTPS server, and
// installs into the harness's home.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness_process.h"
#include "unit/updater_support.h"
#include "updater/manifest.h"
#include "updater_tls_server.h"

namespace {

using namespace updater_test;
using base::Json;

// The "update" member of `status` once it is no longer "checking" or
// "downloading"; a hang guard only.
Json settled_update(testing_harness::Harness& h) {
  // After 60 s the update is returned whatever its state, so a stuck check fails the comparison
  // instead of hanging.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    Json update = h.call("status", Json::object())["value"]["update"];
    const auto state = update["state"];
    // An "idle" reading, as before the check starts, also keeps the loop waiting.
    if ((state != "checking" && state != "downloading" && state != "idle") ||
        std::chrono::steady_clock::now() > give_up)
      return update;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST(UpdaterHarness, CheckUpdatesRunsTheWholeCheckWithTheTestHook) {
  TempDir home;
  const TestCa ca = make_test_ca(home / "ca");
  const Key key = make_key(home.path(), "release");
  LoopbackServer server(&ca);
  // The tarball holds program members for 0.9.0 and is served as-is at /p.tar.gz.
  make_tarball(home / "p.tar.gz", program_members("0.9.0"));
  server.answer("/p.tar.gz", 200, read_all(home / "p.tar.gz"));
  // The manifest offers 0.9.0 under platform_keys()[1], with the tarball URL and a signature by
  // the "release" key over the tarball and "version:0.9.0".
  server.answer("/m.json", 200,
                Json{{"version", "0.9.0"},
                     {"platforms",
                      {{updater::platform_keys()[1],
                        {{"url", server.url("/p.tar.gz")},
                         {"signature", sign(key, home / "p.tar.gz", "version:0.9.0")}}}}}}
                    .dump(),
                "application/json");

  // A second key that signed nothing in the manifest.
  const Key other = make_key(home.path(), "other");
  // Two runs in order on the same home and server: first trusting the wrong key, which must end in
  // "error" with a null version, then the release key, which must reach "restarting" at 0.9.0.
  for (const auto& [pubkey, expected] : {std::pair{other.pubkey, Json{{"state", "error"}, {"version", nullptr}}},
                                         std::pair{key.pubkey, Json{{"state", "restarting"}, {"version", "0.9.0"}}}}) {
    // Points the harness's home and XDG dirs into the temp dir, its update endpoint at the
    // loopback manifest, and its CA at the test CA so the HTTPS fetch verifies.
    testing_harness::Harness h(home / "config", {{"HOME", home.path().string()},
                                                 {"XDG_DATA_HOME", (home / "data").string()},
                                                 {"XDG_CACHE_HOME", (home / "cache").string()},
                                                 {"XDG_STATE_HOME", (home / "state").string()},
                                                 {"VANTREL_UPDATE_ENDPOINT", server.url("/m.json")},
                                                 {"VANTREL_UPDATE_PUBKEY", pubkey},
                                                 {"VANTREL_UPDATE_CA", ca.ca_file.string()}});
    ASSERT_GT(h.port(), 0);
    // check_updates answers at once with a null value; the check goes on in the background and is
    // seen through status.
    EXPECT_EQ(h.call("check_updates", Json::object()), (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(settled_update(h), expected);
  }
  // The second run's install makes data/vantrel-desktop/current a relative link to versions/0.9.0.
  EXPECT_EQ(std::filesystem::read_symlink(home / "data/vantrel-desktop/current"),
            std::filesystem::path("versions/0.9.0"));
  // Counts the tarball requests made over both runs together.
  EXPECT_EQ(server.requests_to("/p.tar.gz"), 2u);
}

}  // namespace

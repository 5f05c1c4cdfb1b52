/*
 * Starts kPlayers fake MPRIS player processes on the session bus, only the third of them playing,
 * then builds a MprisMediaSessions and a signed-in AppState aimed at the fake service. Settings go
 * to a folder private to this process. Call start() once and check what it returns before using
 * the other fields. The destructor stops the players and deletes the folder.
 */
#pragma once
// Shared set-up of the now-playing benchmarks: five fake MPRIS players on the
// session bus (one playing), a signed-in AppState pointed at the fake service,
// and a private settings folder. Run under dbus-run-session.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "state/app_state.h"
#include "config/config.h"
#include "dbus/fake_player_process.h"
#include "fake_service.h"
#include "platform/linux/mpris.h"

namespace nowplaying_bench {

// start() waits until the session list reaches exactly this many players.
constexpr int kPlayers = 5;

// Names differ only in the index, so player_name(0) gives a name that another benchmark can call
// directly.
inline std::string player_name(int i) { return "org.mpris.MediaPlayer2.bench" + std::to_string(i); }

struct Setup {
  std::filesystem::path dir;
  std::vector<std::unique_ptr<testing_mpris::FakePlayer>> players;
  std::shared_ptr<platform::MprisMediaSessions> sessions;
  fake::FakeService service;
  std::shared_ptr<state::AppState> state;

  // False (with a message) when the players could not be started or read.
  bool start() {
    // Without a session bus address, neither the players nor the cache could reach a bus.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      std::fprintf(stderr, "run under dbus-run-session\n");
      return false;
    }
    // The folder name carries the pid, so benchmarks running at the same time each get their own
    // folder. The folder is set as XDG_CONFIG_HOME for this process.
    dir = std::filesystem::temp_directory_path() / ("np-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    for (int i = 0; i < kPlayers; ++i) {
      players.push_back(std::make_unique<testing_mpris::FakePlayer>(
          FAKE_MPRIS_PLAYER,
          std::vector<std::string>{"--name", player_name(i), "--status", i == 2 ? "Playing" : "Paused",
                                   "--title", "Track " + std::to_string(i), "--artist", "Band",
                                   "--length", "240000000", "--position", "1000000", "--live"}));
      if (!players.back()->ok()) {
        std::fprintf(stderr, "fake player %d did not start\n", i);
        return false;
      }
    }
    sessions = std::make_shared<platform::MprisMediaSessions>();
    // This polls the list up to 500 times at 10 ms intervals, about 5 s in all, and stops early
    // once all five players are listed.
    for (int i = 0; i < 500 && sessions->list_sessions().size() < kPlayers; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (sessions->list_sessions().size() != kPlayers) {
      std::fprintf(stderr, "the cache did not list the %d players\n", kPlayers);
      return false;
    }
    config::Config c = config::default_config();
    c.api_url = service.url();
    c.access_token = "bench-access";
    c.refresh_token = "bench-refresh";
    state = std::make_shared<state::AppState>(c);
    return true;
  }

  // The players are cleared in the body before the folder goes, so no player process is still
  // running when remove_all runs. An empty dir means start() returned before the folder was made,
  // so nothing is deleted.
  ~Setup() {
    players.clear();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

}  // namespace nowplaying_bench

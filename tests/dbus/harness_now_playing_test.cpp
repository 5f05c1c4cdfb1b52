// The harness runs the now-playing loop: a player on the session bus shows up
// in `status` and its app in `media_filter`.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dbus/fake_player_process.h"
#include "harness_process.h"

namespace {

using testing_harness::Harness;
using testing_harness::TempDir;
using testing_mpris::FakePlayer;

TEST(HarnessNowPlaying, APlayingPlayerAppearsInStatusAndTheFilter) {
  // The bus name's part after MediaPlayer2 up to the next dot, "vlc", becomes the app key, and the
  // length is given in microseconds.
  FakePlayer player(FAKE_MPRIS_PLAYER, {"--name", "org.mpris.MediaPlayer2.vlc.instance42",
                                        "--status", "Playing", "--title", "Song A",
                                        "--artist", "Band", "--length", "180000000"});
  ASSERT_TRUE(player.ok());
  TempDir xdg;
  Harness h(xdg.path());
  ASSERT_GT(h.port(), 0);

  base::Json track;
  // The harness finds the player on its own time, so status is polled every 50 ms for up to a
  // minute until its track is no longer null.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    track = h.call("status", base::Json::object())["value"]["track"];
    if (!track.is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(track.is_null());
  EXPECT_EQ(track["title"], "Song A");
  EXPECT_EQ(track["artist"], "Band");
  EXPECT_EQ(track["app"], "VLC");
  // The player's length of 180000000 microseconds, divided by 1000, gives 180000 ms.
  EXPECT_EQ(track["duration_ms"], 180000);
  EXPECT_EQ(track["playing"], true);

  auto filter = h.call("media_filter", base::Json::object())["value"];
  // On failure the whole filter answer is printed, to show what was known instead.
  ASSERT_FALSE(filter["known"].empty()) << filter.dump();
  EXPECT_EQ(filter["known"][0],
            (base::Json{{"key", "vlc"}, {"name", "VLC"}, {"live", true}, {"playing", true}}));
}

}  // namespace

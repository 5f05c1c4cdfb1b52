// The ring tone through a real PulseAudio server that the test starts with a
// null sink: a playback stream exists while ringing and none after the stop,
// also when the stop comes before the player's first block.
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/fake/fake_folders.h"
#include "platform/linux/sound_pulse.h"
#include "pulse_server.h"
#include "send/ring.h"
#include "send/ring_tone.h"
#include "send/send.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_pulse::PulseServer;
using testing_pulse::playback_streams;
using testing_pulse::streams_become;

// Registers the server with gtest, which owns it and sets it up before any test; the raw pointer
// is kept only to reach the server's folder through dir_ below.
PulseServer* server = static_cast<PulseServer*>(::testing::AddGlobalTestEnvironment(new PulseServer));

class RingSoundTest : public ::testing::Test {
 protected:
  // Runs once for the suite: the send module gets a platform whose private folder lies inside the
  // server's folder and whose sound goes through PulseSoundPlayer, so the ring tone plays on the
  // test server's null sink.
  static void SetUpTestSuite() {
    auto platform = std::make_shared<platform::Platform>();
    auto folders = std::make_shared<platform::FakeFolders>();
    folders->set_private_dir(server->dir_ / "private");
    platform->folders = folders;
    platform->sound = std::make_shared<platform::PulseSoundPlayer>();
    state::AppHandle app;
    app.platform = platform;
    sending::init_send(app, std::make_shared<state::AppState>(config::default_config()));
  }
  // Stops any ring a test left running, so the next test starts with no playback stream.
  void TearDown() override { sending::stop_ring(); }
};

TEST_F(RingSoundTest, PlaysWhileRingingAndNotAfterTheStop) {
  sending::start_ring_tone();
  EXPECT_TRUE(streams_become(1));
  sending::start_ring_tone();  // a restart plays no second stream
  // Waits long enough that a second stream from the restart would have shown up before the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(playback_streams(), 1);
  EXPECT_TRUE(sending::stop_ring());
  EXPECT_TRUE(streams_become(0));
}

// A stop that comes before the first block must not leave a stream behind.
TEST_F(RingSoundTest, StopRightAfterStartLeavesNothingPlaying) {
  for (int i = 0; i < 20; ++i) {
    sending::start_ring_tone();
    sending::stop_ring();
  }
  // Keeps looking for a second, ten looks in all, so a stream that opens late after its stop is
  // still caught.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(playback_streams(), 0);
    std::this_thread::sleep_for(100ms);
  }
}

TEST(PulsePlayer, NoServerIsReportedOnce) {
  const char* saved = std::getenv("PULSE_SERVER");
  std::string keep = saved ? saved : "";
  ::setenv("PULSE_SERVER", "unix:/nonexistent/vantrel/native", 1);
  char tmpl[] = "/tmp/vantrel-wav-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  auto wav = sending::write_ring_tone(tmpl);
  ASSERT_TRUE(wav);
  std::mutex m;
  std::vector<std::string> reasons;
  {
    platform::PulseSoundPlayer player;
    player.play_looped(*wav, [&](const std::string& why) {
      std::lock_guard<std::mutex> l(m);
      reasons.push_back(why);
    });
    // Polls for up to five seconds (200 times 25 ms) for the first report, then stops the player;
    // a report that came again during that time would show in the count below.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard<std::mutex> l(m);
        if (!reasons.empty()) break;
      }
      std::this_thread::sleep_for(25ms);
    }
    player.stop();
  }
  ::setenv("PULSE_SERVER", keep.c_str(), 1);
  fs::remove_all(tmpl);
  std::lock_guard<std::mutex> l(m);
  ASSERT_EQ(reasons.size(), 1u);
  // rfind from position 0 only checks whether the text starts with that prefix.
  EXPECT_EQ(reasons[0].rfind("no sound server: ", 0), 0u) << reasons[0];
}

TEST(PulsePlayer, ReadsOnlySixteenBitPcm) {
  EXPECT_TRUE(platform::parse_wav(sending::ring_wav_bytes()));
  std::string eight_bit = sending::ring_wav_bytes();
  // With byte 34 of the header changed to 8 the tone must be refused; so must a 30-byte prefix and
  // a header that ends at the data tag.
  eight_bit[34] = 8;
  EXPECT_FALSE(platform::parse_wav(eight_bit));
  EXPECT_FALSE(platform::parse_wav(sending::ring_wav_bytes().substr(0, 30)));
  EXPECT_FALSE(platform::parse_wav("RIFF\x10\0\0\0WAVEdata"));
}

}  // namespace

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
#include "send/ring.h"
#include "send/ring_tone.h"
#include "send/send.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Playback streams on the server now; -1 when it cannot be asked.
int playback_streams() {
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "vantrel-test");
  int count = -1;
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    for (;;) {
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
      auto st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) break;
      if (st != PA_CONTEXT_READY) continue;
      struct Query {
        int n = 0;
        bool done = false;
      } q;
      pa_operation* op = pa_context_get_sink_input_info_list(
          ctx,
          [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            auto* q = static_cast<Query*>(user);
            if (eol) q->done = true;
            else if (info) ++q->n;
          },
          &q);
      while (!q.done && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
      }
      if (op) pa_operation_unref(op);
      count = q.n;
      break;
    }
    pa_context_disconnect(ctx);
  }
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return count;
}

// Waits (at most 10 s, a hang guard) until the server reports `want` streams.
bool streams_become(int want) {
  for (int i = 0; i < 200; ++i) {
    if (playback_streams() == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class PulseServer : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/vantrel-pulse-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "runtime");
    const std::string socket = (dir_ / "native").string();
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                     "--log-level=error", "-L", "module-null-sink",
                                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    std::vector<std::string> env = {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                                    "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()), 0)
        << "pulseaudio is needed (scripts/setup installs it)";
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    ASSERT_TRUE(streams_become(0)) << "the test's PulseAudio server did not come up";
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

PulseServer* server = static_cast<PulseServer*>(::testing::AddGlobalTestEnvironment(new PulseServer));

class RingSoundTest : public ::testing::Test {
 protected:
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
  void TearDown() override { sending::stop_ring(); }
};

TEST_F(RingSoundTest, PlaysWhileRingingAndNotAfterTheStop) {
  sending::start_ring_tone();
  EXPECT_TRUE(streams_become(1));
  sending::start_ring_tone();  // a restart plays no second stream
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
  EXPECT_EQ(reasons[0].rfind("no sound server: ", 0), 0u) << reasons[0];
}

TEST(PulsePlayer, ReadsOnlySixteenBitPcm) {
  EXPECT_TRUE(platform::parse_wav(sending::ring_wav_bytes()));
  std::string eight_bit = sending::ring_wav_bytes();
  eight_bit[34] = 8;
  EXPECT_FALSE(platform::parse_wav(eight_bit));
  EXPECT_FALSE(platform::parse_wav(sending::ring_wav_bytes().substr(0, 30)));
  EXPECT_FALSE(platform::parse_wav("RIFF\x10\0\0\0WAVEdata"));
}

}  // namespace

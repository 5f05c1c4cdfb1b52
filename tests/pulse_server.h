/*
 * Starts a private PulseAudio daemon with a null sink on its own socket as a gtest environment,
 * points PULSE_SERVER at it, and removes the daemon and its directory at teardown.
 * playback_streams opens a fresh connection each call and counts sink inputs. streams_become polls
 * that count, and SetUp uses it to wait until the daemon answers.
 */
#pragma once
// A PulseAudio server with a null sink on a socket of its own, started once
// for a test program (PULSE_SERVER names it), and the playback streams it
// has now.

#include <pulse/pulseaudio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace testing_pulse {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Playback streams on the server now; -1 when it cannot be asked.
inline int playback_streams() {
  // Each call builds and frees its own mainloop and context; a null server name lets libpulse take
  // PULSE_SERVER, and NOAUTOSPAWN stops it from starting another daemon when none answers.
  pa_mainloop* loop = pa_mainloop_new();
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "vantrel-test");
  int count = -1;
  if (pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    for (;;) {
      // A blocking iterate; a negative result means the loop failed or quit, and count stays -1.
      if (pa_mainloop_iterate(loop, 1, nullptr) < 0) break;
      auto st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) break;
      // Connecting goes through several states; the loop keeps iterating until READY.
      if (st != PA_CONTEXT_READY) continue;
      struct Query {
        int n = 0;
        bool done = false;
      } q;
      // Sink inputs are the playback streams; the callback runs once per stream and then once with
      // eol set.
      pa_operation* op = pa_context_get_sink_input_info_list(
          ctx,
          [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
            auto* q = static_cast<Query*>(user);
            if (eol) q->done = true;
            else if (info) ++q->n;
          },
          &q);
      // Drives the loop until the eol callback has marked the query done.
      while (!q.done && pa_mainloop_iterate(loop, 1, nullptr) >= 0) {
      }
      if (op) pa_operation_unref(op);
      // count changes only here, so any failed connection returns -1.
      count = q.n;
      break;
    }
    pa_context_disconnect(ctx);
  }
  pa_context_unref(ctx);
  pa_mainloop_free(loop);
  return count;
}

// Waits (at most 30 s, a hang guard) until the server reports `want` streams.
inline bool streams_become(int want) {
  // 600 rounds of 50 ms sleep make 30 s, plus the time each query takes.
  for (int i = 0; i < 600; ++i) {
    if (playback_streams() == want) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// As a gtest Environment, SetUp runs once before any test and TearDown runs once after all tests.
class PulseServer : public ::testing::Environment {
 public:
  void SetUp() override {
    // The daemon's HOME and runtime dirs live under this fresh directory, apart from the user's.
    char tmpl[] = "/tmp/vantrel-pulse-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ / "runtime");
    const std::string socket = (dir_ / "native").string();
    // -n skips the default configuration, so only these two modules load; --daemonize=no keeps
    // pid_ on the daemon itself, so it can be signalled and reaped.
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                     "--log-level=error", "-L", "module-null-sink",
                                     "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + socket};
    // Only these variables reach the daemon; PATH is passed on, or /usr/bin when it is unset.
    std::vector<std::string> env = {"HOME=" + dir_.string(), "XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(),
                                    "PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string(),
                                    "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin")};
    // argv and envp point into the strings of args and env, which stay alive through the spawn
    // call.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()), 0)
        << "pulseaudio is needed (scripts/setup installs it)";
    ::setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
    // Waiting for 0 streams also checks readiness, since playback_streams gives -1 until a
    // connection succeeds.
    ASSERT_TRUE(streams_become(0)) << "the test's PulseAudio server did not come up";
  }
  void TearDown() override {
    // Only a spawned daemon is signalled; waitpid reaps it before its directory is removed.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  pid_t pid_ = -1;
};

}  // namespace testing_pulse

#include "platform/linux/speech_espeak.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/c_strings.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Writes everything, giving up when the reader has gone.
void write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

base::Result<int> EspeakSpeech::run(const std::string& text, const std::string& language) {
  std::vector<std::string> args = {options_.program, "--stdin"};
  if (!language.empty()) {
    args.push_back("-v");
    args.push_back(language);
  }
  args.insert(args.end(), options_.extra_args.begin(), options_.extra_args.end());
  std::vector<char*> argv = base::c_string_pointers(args);

  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return base::error(std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(in[0]);
  if (rc != 0) {
    close(in[1]);
    return base::error(std::strerror(rc));
  }
  // A reader that ends early must not end this program with SIGPIPE.
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  write_all(in[1], text);
  close(in[1]);
  timespec none{0, 0};
  while (sigtimedwait(&pipe_set, nullptr, &none) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  auto deadline = Clock::now() + options_.limit;
  for (;;) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (w < 0 && errno != EINTR) return base::error(std::strerror(errno));
    if (Clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return base::error("It took too long");
    }
    poll(nullptr, 0, 100);
  }
}

base::Status EspeakSpeech::speak_text(const std::string& text, const std::string& language) {
  auto code = run(text, language);
  // espeak-ng ends at once with 1 for a voice it does not know: say it with the default voice.
  if (code && *code != 0 && !language.empty()) code = run(text, "");
  if (!code) return base::error(code.error());
  if (*code != 0) return base::error("Speech failed (exit code " + std::to_string(*code) + ")");
  return base::Status::success();
}

}  // namespace platform

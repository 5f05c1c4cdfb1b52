#include "platform/linux/speech_espeak.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "base/c_strings.h"
#include "platform/linux/contained_process.h"
#include "platform/linux/sound_pulse.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t SPEECH_BYTES_LIMIT = 64 * 1024 * 1024;
constexpr const char* TOO_LONG = "It took too long";

int ms_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (int fd : fds)
      if (fd >= 0) close(fd);
  }
};

// Feeds `text` to `to` and reads `from` until its end, both at once, until
// `deadline`. False when the deadline came first or the sound grew too large.
bool exchange(int& to, int& from, const std::string& text, std::string& sound, Clock::time_point deadline) {
  std::size_t sent = 0;
  auto done_with = [](int& fd) {
    close(fd);
    fd = -1;
  };
  while (to >= 0 || from >= 0) {
    pollfd p[2];
    nfds_t n = 0;
    if (to >= 0) p[n++] = {to, POLLOUT, 0};
    if (from >= 0) p[n++] = {from, POLLIN, 0};
    int wait = ms_until(deadline);
    if (wait == 0) return false;
    if (poll(p, n, wait) < 0 && errno != EINTR) return false;
    for (nfds_t i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (p[i].fd == to) {
        // A socket, not a pipe: a reader that has gone is an error, not SIGPIPE.
        ssize_t w = send(to, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) sent += static_cast<std::size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || sent == text.size()) done_with(to);
      } else {
        char chunk[65536];
        ssize_t r = read(from, chunk, sizeof chunk);
        if (r > 0) sound.append(chunk, static_cast<std::size_t>(r));
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) done_with(from);
        if (sound.size() > SPEECH_BYTES_LIMIT) return false;
      }
    }
  }
  return true;
}

// Waits for `pid` until `deadline`; its status, or none when the deadline came first.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    if (w < 0 && errno != EINTR) return -1;
    if (Clock::now() > deadline) return std::nullopt;
    poll(nullptr, 0, 20);
  }
}

// The sound espeak-ng makes of `text` in `language` (empty: its default
// voice), or an error text; `timed_out` when the deadline ended it.
base::Result<Pcm> synthesize(const std::string& program, const std::string& text, const std::string& language,
                             Clock::time_point deadline, bool& timed_out) {
  std::vector<std::string> args = {program, "--stdin", "--stdout"};
  if (!language.empty()) {
    args.push_back("-v");
    args.push_back(language);
  }
  std::vector<char*> argv = base::c_string_pointers(args);

  int input[2], output[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) return base::error(std::strerror(errno));
  Descriptors held{{input[0], input[1]}};
  if (pipe2(output, O_CLOEXEC) != 0) return base::error(std::strerror(errno));
  held.fds.push_back(output[0]);
  held.fds.push_back(output[1]);
  int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (quiet < 0) return base::error(std::strerror(errno));
  held.fds.push_back(quiet);

  ContainedStart start;
  start.paths = search_path_candidates(program);
  start.argv = argv.data();
  start.envp = environ;
  start.in_fd = input[1];
  start.out_fd = output[1];
  start.err_fd = quiet;
  pid_t pid = -1;
  if (int rc = start_contained(pid, start); rc != 0) return base::error(std::strerror(rc));
  // Only the child keeps its ends: the stream ends when it does.
  close(input[1]);
  close(output[1]);
  held.fds = {input[0], output[0], quiet};

  std::string bytes;
  bool finished = exchange(held.fds[0], held.fds[1], text, bytes, deadline);
  auto status = finished ? wait_until(pid, deadline) : std::nullopt;
  if (!status) {
    end_process_tree(pid);
    waitpid(pid, nullptr, 0);
    timed_out = Clock::now() >= deadline;
    return base::error(timed_out ? TOO_LONG : "The speech came out too long");
  }
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    int code = WIFEXITED(*status) ? WEXITSTATUS(*status) : 128 + WTERMSIG(*status);
    return base::error("Speech failed (exit code " + std::to_string(code) + ")");
  }
  auto pcm = parse_wav(bytes, true);
  if (!pcm) return base::error("Speech failed (no sound)");
  return pcm;
}

}  // namespace

base::Status EspeakSpeech::speak_text(const std::string& text, const std::string& language) {
  const auto deadline = Clock::now() + options_.limit;
  bool timed_out = false;
  auto sound = synthesize(options_.program, text, language, deadline, timed_out);
  // espeak-ng fails for a voice it does not know: the default voice says it.
  if (!sound && !timed_out && !language.empty())
    sound = synthesize(options_.program, text, "", deadline, timed_out);
  if (!sound) return base::error(sound.error());
  auto played = play_once(std::move(*sound), "Speech", deadline);
  if (!played && played.error() != TOO_LONG) return base::error("Couldn't play the speech: " + played.error());
  return played;
}

}  // namespace platform

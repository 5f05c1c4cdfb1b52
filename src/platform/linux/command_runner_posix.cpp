#include "platform/linux/command_runner_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/c_strings.h"
#include "base/utf8.h"
#include "platform/linux/contained_process.h"
#include "platform/linux/plain_command.h"

extern char** environ;

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor once, and marks it gone.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool is_folder(const std::string& path) {
  struct stat st{};
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A descriptor that becomes readable when the process ends; -1 where the
// kernel has none (the loop then looks every 50 ms).
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

std::int64_t exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// What the shell writes to standard error when the program it waited for
// died by a signal ("Terminated"); empty when it writes nothing.
std::string shell_signal_note(int status) {
  if (!WIFSIGNALED(status)) return {};
  int sig = WTERMSIG(status);
  if (sig == SIGINT || sig == SIGPIPE) return {};
  static std::mutex strsignal_lock;  // strsignal may use one static buffer
  std::string note;
  {
    std::lock_guard<std::mutex> held(strsignal_lock);
    note = strsignal(sig);
  }
  if (WCOREDUMP(status)) note += " (core dumped)";
  return note + "\n";
}

// Both pipes and what came through them.
struct Pipes {
  std::array<int, 2> fds{-1, -1};
  std::string buffer;

  bool open() const { return fds[0] >= 0 || fds[1] >= 0; }

  // Reads what is there now; a pipe at its end (or failing) is closed.
  void drain(int index) {
    char chunk[OUTPUT_CHUNK];
    for (;;) {
      ssize_t n = read(fds[index], chunk, sizeof chunk);
      if (n > 0) {
        append_bounded_output(buffer, std::string_view(chunk, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      close_fd(fds[index]);
      return;
    }
  }

  // Waits at most `wait` for output (or for `extra_fd` to become readable)
  // and reads it. Whether `extra_fd` became readable.
  bool poll_once(int extra_fd, int wait_ms) {
    std::array<pollfd, 3> p{};
    nfds_t n = 0;
    std::array<int, 3> which{};
    for (int i = 0; i < 2; ++i)
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        which[n++] = i;
      }
    if (extra_fd >= 0) {
      p[n] = {extra_fd, POLLIN, 0};
      which[n++] = -1;
    }
    if (n == 0) {
      if (wait_ms > 0) poll(nullptr, 0, wait_ms);
      return false;
    }
    int r = poll(p.data(), n, wait_ms);
    if (r <= 0) return false;
    bool extra = false;
    for (nfds_t i = 0; i < n; ++i) {
      if (!p[i].revents) continue;
      if (which[i] < 0)
        extra = true;
      else
        drain(which[i]);
    }
    return extra;
  }

  ~Pipes() {
    close_fd(fds[0]);
    close_fd(fds[1]);
  }
};

// A program left running in the background may hold the pipes past the
// grace: what it writes later is read and dropped until it closes them, so
// that a write does not kill it with SIGPIPE.
void read_until_closed(Pipes& pipes) {
  if (!pipes.open()) return;
  std::thread([fds = pipes.fds] {
    Pipes rest;
    rest.fds = fds;
    while (rest.open()) {
      rest.poll_once(-1, -1);
      rest.buffer.clear();
    }
  }).detach();
  pipes.fds = {-1, -1};
}

int ms_until(Clock::time_point t) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace

void append_bounded_output(std::string& buffer, std::string_view chunk) {
  buffer.append(chunk);
  if (buffer.size() > OUTPUT_BUFFER_HIGH) buffer.erase(0, buffer.size() - OUTPUT_BUFFER_KEEP);
}

std::string command_output_tail(std::string_view bytes) {
  std::string text = base::utf8_lossy(bytes);
  text.resize(base::trim_unicode_end(text).size());
  if (text.size() <= OUTPUT_TAIL) return text;
  std::size_t cut = text.size() - OUTPUT_TAIL;
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  return text.substr(cut);
}

std::string user_home_folder() {
  if (const char* home = std::getenv("HOME"); home && is_folder(home)) return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      is_folder(found->pw_dir))
    return found->pw_dir;
  return {};
}

namespace {

// Starts `argv` contained (see contained_process.h), in `folder` when not
// empty, with no standard input and the two pipes as output and error.
// `search` looks the program up on PATH as execvp does. 0, or the errno.
int spawn_command(pid_t& pid, const char* program, char* const argv[], char* const envp[], bool search,
                  const int write_ends[2], const std::string& folder) {
  ContainedStart start;
  start.paths = search ? search_path_candidates(program) : std::vector<std::string>{program};
  start.argv = argv;
  start.envp = envp;
  start.out_fd = write_ends[0];
  start.err_fd = write_ends[1];
  start.folder = folder;
  return start_contained(pid, start);
}

// A plain command started straight from the path, as the shell would start
// it. False when it is not plain or could not be started that way (not
// found, not executable, a script without "#!"): the shell then runs it and
// says so in its own words.
bool spawn_plain_command(pid_t& pid, const std::string& command, const int write_ends[2],
                         const std::string& folder) {
  auto words = plain_command_words(command);
  if (!words) return false;
  auto env = shell_environment(environ, folder);
  if (!env) return false;
  auto argv = base::c_string_pointers(*words);
  auto envp = base::c_string_pointers(*env);
  return spawn_command(pid, argv[0], argv.data(), envp.data(), true, write_ends, folder) == 0;
}

}  // namespace

base::Result<CommandOutcome> PosixCommandRunner::run_shell_command(const std::string& command,
                                                                   std::chrono::seconds limit) {
  Pipes pipes;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return base::error(std::strerror(errno));
  if (pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close(out[0]);
    close(out[1]);
    return base::error(std::strerror(e));
  }
  pipes.fds = {out[0], err[0]};
  int write_ends[2] = {out[1], err[1]};
  std::string home = user_home_folder();

  pid_t pid = -1;
  int rc = 0;
  bool direct = options_.direct_plain_commands && spawn_plain_command(pid, command, write_ends, home);
  if (!direct) {
    std::vector<std::string> args = {options_.shell, "-c", command};
    auto argv = base::c_string_pointers(args);
    rc = spawn_command(pid, options_.shell.c_str(), argv.data(), environ, false, write_ends, home);
  }
  close_fd(write_ends[0]);
  close_fd(write_ends[1]);
  if (rc != 0) return base::error(std::strerror(rc));

  for (int fd : pipes.fds) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  int pidfd = open_pidfd(pid);

  CommandOutcome outcome;
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      outcome.exit_code = exit_code_of(status);
      // Everything the program wrote is in the pipes by now; the shell's note follows it.
      if (direct) {
        pipes.poll_once(-1, 0);
        append_bounded_output(pipes.buffer, shell_signal_note(status));
      }
      break;
    }
    if (w < 0 && errno != EINTR) {
      outcome.exit_code = -1;
      break;
    }
    if (Clock::now() > deadline) {
      end_process_tree(pid);
      int st = 0;
      pid_t r;
      do r = waitpid(pid, &st, 0);
      while (r < 0 && errno == EINTR);
      outcome.exit_code = r == pid ? exit_code_of(st) : -1;
      outcome.timed_out = true;
      break;
    }
    int wait = ms_until(deadline);
    if (pidfd < 0 && wait > 50) wait = 50;
    pipes.poll_once(pidfd, wait);
  }
  if (pidfd >= 0) close(pidfd);

  auto grace_end = Clock::now() + options_.grace;
  while (pipes.open() && Clock::now() < grace_end) pipes.poll_once(-1, ms_until(grace_end));

  outcome.output = command_output_tail(pipes.buffer);
  read_until_closed(pipes);
  return outcome;
}

}  // namespace platform

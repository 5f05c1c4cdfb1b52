#include "platform/linux/command_runner_posix.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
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

// Both pipes and what came through them: in one buffer in the order it
// came, or each in its own.
struct Pipes {
  std::array<int, 2> fds{-1, -1};
  std::array<std::string, 2> buffers;
  bool apart = false;

  std::string& buffer(int index) { return buffers[apart ? index : 0]; }

  bool open() const { return fds[0] >= 0 || fds[1] >= 0; }

  // Reads what is there now; a pipe at its end (or failing) is closed.
  void drain(int index) {
    char chunk[OUTPUT_CHUNK];
    for (;;) {
      ssize_t n = read(fds[index], chunk, sizeof chunk);
      if (n > 0) {
        append_bounded_output(buffer(index), std::string_view(chunk, static_cast<std::size_t>(n)));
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
      rest.buffers[0].clear();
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

namespace {

// Two pipes for standard output and error: the read ends go to `pipes`, the
// write ends to `write_ends`. 0, or the errno.
int open_pipes(Pipes& pipes, int write_ends[2]) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return errno;
  if (pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    close(out[0]);
    close(out[1]);
    return e;
  }
  pipes.fds = {out[0], err[0]};
  write_ends[0] = out[1];
  write_ends[1] = err[1];
  return 0;
}

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Ends `pid` with everything below it and reaps it. Whether anything below
// it was running.
bool end_and_reap(pid_t pid, std::int64_t& exit_code) {
  bool below = end_process_tree(pid);
  int st = 0;
  pid_t r;
  do r = waitpid(pid, &st, 0);
  while (r < 0 && errno == EINTR);
  exit_code = r == pid ? exit_code_of(st) : -1;
  return below;
}

// Reads what the pipes still bring, at most `grace`, then hands them on.
std::array<std::string, 2> finish_reading(Pipes& pipes, std::chrono::milliseconds grace) {
  auto grace_end = Clock::now() + grace;
  while (pipes.open() && Clock::now() < grace_end) pipes.poll_once(-1, ms_until(grace_end));
  std::array<std::string, 2> texts = {command_output_tail(pipes.buffers[0]),
                                      command_output_tail(pipes.buffers[1])};
  read_until_closed(pipes);
  return texts;
}

// Appends what `fd` has now; false at its end or on a failure.
bool read_available(int fd, std::string& into) {
  char chunk[64];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n > 0) {
      if (into.size() < 64) into.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// The program runs under a shell that outlives it, so that whatever the
// program leaves running is handed to that shell (a subreaper, see
// contained_process.h) and stays within reach. The shell tells the program's
// exit status through its standard input, one end of a socket pair, then
// waits there until it is ended.
constexpr const char* KEEPER = "\"$0\" \"$@\" </dev/null; echo \"$?\" >&0; read -r _";

}  // namespace

base::Result<CommandOutcome> PosixCommandRunner::run_shell_command(const std::string& command,
                                                                   std::chrono::seconds limit) {
  Pipes pipes;
  int write_ends[2] = {-1, -1};
  if (int e = open_pipes(pipes, write_ends)) return base::error(std::strerror(e));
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

  for (int fd : pipes.fds) set_nonblocking(fd);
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
        append_bounded_output(pipes.buffers[0], shell_signal_note(status));
      }
      break;
    }
    if (w < 0 && errno != EINTR) {
      outcome.exit_code = -1;
      break;
    }
    if (Clock::now() > deadline) {
      end_and_reap(pid, outcome.exit_code);
      outcome.timed_out = true;
      break;
    }
    int wait = ms_until(deadline);
    if (pidfd < 0 && wait > 50) wait = 50;
    pipes.poll_once(pidfd, wait);
  }
  if (pidfd >= 0) close(pidfd);

  outcome.output = finish_reading(pipes, options_.grace)[0];
  return outcome;
}

base::Result<ProgramOutcome> PosixCommandRunner::run_program(const std::vector<std::string>& argv,
                                                             std::chrono::seconds limit) {
  if (argv.empty()) return base::error("no program to run");
  Pipes pipes;
  pipes.apart = true;
  int write_ends[2] = {-1, -1};
  if (int e = open_pipes(pipes, write_ends)) return base::error(std::strerror(e));
  int control[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) {
    int e = errno;
    close_fd(write_ends[0]);
    close_fd(write_ends[1]);
    return base::error(std::strerror(e));
  }

  std::vector<std::string> args = {options_.shell, "-c", KEEPER};
  args.insert(args.end(), argv.begin(), argv.end());
  auto c_args = base::c_string_pointers(args);
  ContainedStart start;
  start.paths = {options_.shell};
  start.argv = c_args.data();
  start.envp = environ;
  start.in_fd = control[1];
  start.out_fd = write_ends[0];
  start.err_fd = write_ends[1];
  start.folder = user_home_folder();
  pid_t pid = -1;
  int rc = start_contained(pid, start);
  close_fd(write_ends[0]);
  close_fd(write_ends[1]);
  close_fd(control[1]);
  if (rc != 0) {
    close_fd(control[0]);
    return base::error(std::strerror(rc));
  }
  for (int fd : pipes.fds) set_nonblocking(fd);
  set_nonblocking(control[0]);

  ProgramOutcome outcome;
  std::string told;  // the exit status, then a line end
  bool ended = false, keeper_gone = false;
  auto deadline = Clock::now() + limit;
  while (!ended && !keeper_gone) {
    if (Clock::now() > deadline) {
      outcome.timed_out = true;
      break;
    }
    if (pipes.poll_once(control[0], ms_until(deadline))) keeper_gone = !read_available(control[0], told);
    ended = told.find('\n') != std::string::npos;
  }
  // Everything the program itself wrote is in the pipes by now.
  pipes.poll_once(-1, 0);
  std::int64_t keeper_code = -1;
  const bool below = end_and_reap(pid, keeper_code);
  close_fd(control[0]);
  if (ended) {
    outcome.exit_code = std::strtoll(told.c_str(), nullptr, 10);
    outcome.left_running = below;
  }
  auto texts = finish_reading(pipes, options_.grace);
  outcome.output = std::move(texts[0]);
  outcome.errors = std::move(texts[1]);
  return outcome;
}

}  // namespace platform

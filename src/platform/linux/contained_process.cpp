#include "platform/linux/contained_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

namespace platform {
namespace {

// The kernel's form of sigaction, set by a plain system call: the child below
// shares this process's memory and must not enter any library's bookkeeping.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

constexpr int KERNEL_SIGNALS = 64;

struct ChildPlan {
  const ContainedStart* start;
  const char* const* paths;
  std::size_t path_count;
  const char* folder;
  int fd_limit;
  volatile int* error;
};

[[noreturn]] void child_fails(const ChildPlan& plan, int error) {
  *plan.error = error ? error : EINVAL;
  _exit(127);
}

// Puts `fd` at `target` as a descriptor that survives the exec.
bool place(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) == target;
}

// Runs in the child of vfork: system calls only, then the exec.
[[noreturn]] void become_program(const ChildPlan& plan) {
  const ContainedStart& s = *plan.start;
  KernelSigaction dfl{SIG_DFL, 0, nullptr, 0};
  for (int sig = 1; sig <= KERNEL_SIGNALS; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
  if (setsid() < 0 || prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) child_fails(plan, errno);
  // Copies above 2 first, so that no placement overwrites another's source.
  int in = s.in_fd >= 0 ? fcntl(s.in_fd, F_DUPFD, 3) : open("/dev/null", O_RDONLY);
  int out = fcntl(s.out_fd, F_DUPFD, 3);
  int err = fcntl(s.err_fd, F_DUPFD, 3);
  if (in < 0 || out < 0 || err < 0) child_fails(plan, errno);
  if (!place(in, 0) || !place(out, 1) || !place(err, 2)) child_fails(plan, errno);
  if (plan.folder && chdir(plan.folder) != 0) child_fails(plan, errno);
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
    for (int fd = 3; fd < plan.fd_limit; ++fd) close(fd);
  std::uint64_t none = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);

  bool denied = false;
  for (std::size_t i = 0; i < plan.path_count; ++i) {
    execve(plan.paths[i], s.argv, s.envp);
    switch (errno) {
      case EACCES:
        denied = true;
        break;
      case ENOENT:
      case ENOTDIR:
      case ESTALE:
      case ENODEV:
      case ETIMEDOUT:
        break;
      default:
        child_fails(plan, errno);
    }
  }
  child_fails(plan, denied ? EACCES : ENOENT);
}

int open_file_limit() {
  rlimit r{};
  if (getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY || r.rlim_cur > 65536) return 65536;
  return static_cast<int>(r.rlim_cur);
}

struct ProcessEntry {
  pid_t parent = 0;
  bool ended = false;  // a zombie, or on its way out
};

// Every process's parent and whether it has ended, from /proc.
std::map<pid_t, ProcessEntry> read_process_table() {
  std::map<pid_t, ProcessEntry> table;
  DIR* dir = opendir("/proc");
  if (!dir) return table;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    char path[64], text[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = 0;
    // "pid (name) state parent ...": the name may hold anything, ")" too.
    const char* close_paren = std::strrchr(text, ')');
    char state = 0;
    long parent = 0;
    if (!close_paren || std::sscanf(close_paren + 1, " %c %ld", &state, &parent) != 2) continue;
    table[static_cast<pid_t>(pid)] = {static_cast<pid_t>(parent), state == 'Z' || state == 'X'};
  }
  closedir(dir);
  return table;
}

// The processes below `top` that have not ended.
std::vector<pid_t> living_descendants(pid_t top) {
  auto table = read_process_table();
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, entry] : table) children.emplace(entry.parent, pid);
  std::vector<pid_t> below, living;
  below.push_back(top);
  for (std::size_t i = 0; i < below.size(); ++i) {
    auto [from, to] = children.equal_range(below[i]);
    for (auto it = from; it != to; ++it) {
      below.push_back(it->second);
      if (!table[it->second].ended) living.push_back(it->second);
    }
  }
  return living;
}

}  // namespace

std::vector<std::string> search_path_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    out.push_back(dir.empty() ? program : dir + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return out;
}

int start_contained(pid_t& pid, const ContainedStart& start) {
  // Everything the child needs is made before it exists.
  std::vector<const char*> paths;
  for (const auto& p : start.paths) paths.push_back(p.c_str());
  volatile int child_error = 0;
  ChildPlan plan{&start, paths.data(), paths.size(), start.folder.empty() ? nullptr : start.folder.c_str(),
                 open_file_limit(), &child_error};

  // No handler of this process may run in the child before its signals are reset.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t child = vfork();
  if (child == 0) become_program(plan);
  int fork_error = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child < 0) return fork_error;
  if (child_error != 0) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return child_error;
  }
  pid = child;
  return 0;
}

bool end_process_tree(pid_t top) {
  // Stopped, the top neither starts more nor reaps what ends below it.
  kill(top, SIGSTOP);
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  bool found = false;
  for (;;) {
    auto living = living_descendants(top);
    if (living.empty() || std::chrono::steady_clock::now() > give_up) break;
    found = true;
    for (pid_t pid : living) kill(pid, SIGKILL);
    poll(nullptr, 0, 2);
  }
  kill(top, SIGKILL);
  return found;
}

}  // namespace platform

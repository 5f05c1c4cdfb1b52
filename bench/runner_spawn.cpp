// The command runner against a bare posix_spawn + waitpid of the same
// program (and, with the shell forced, against /bin/sh -c of it), and the
// runner's peak memory while a command prints 100 MB.

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/command_runner_posix.h"
#include "proc_reading.h"

// posix_spawn gets this process's environment, so the bare child sees exactly what the runner's
// children would inherit from this benchmark.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Times one spawn plus wait, in microseconds. The strings are taken by value so `data()` yields
// the mutable `char*` that posix_spawn wants, and argv must end in nullptr. argv[0] is used as the
// path with no PATH search, so callers pass absolute paths.
double spawn_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = Clock::now();
  pid_t pid;
  // A failed spawn aborts the whole run rather than adding a meaningless time to the totals.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) std::abort();
  int st;
  waitpid(pid, &st, 0);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

long peak_rss_kb() { return bench_support::status_kib("self", "VmHWM"); }

}  // namespace

int main(int argc, char** argv) {
  // Default is 500 runs. Each run times all four variants once, in turn, so slow drift in the
  // machine hits every variant alike.
  int runs = argc > 1 ? std::atoi(argv[1]) : 500;
  platform::PosixCommandRunner runner;
  // With `direct_plain_commands` off, even `/bin/true` goes through the shell, so its fair
  // comparison is the `/bin/sh -c` spawn.
  platform::PosixCommandRunner shell_runner({.direct_plain_commands = false});
  auto timed_run = [](platform::PosixCommandRunner& r) {
    auto start = Clock::now();
    auto outcome = r.run_shell_command("/bin/true", std::chrono::seconds(10));
    // Only a successful run with exit code 0 is timed; anything else aborts, so a failure can't
    // pass for a fast run.
    if (!outcome.ok() || outcome->exit_code != 0) std::abort();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  double bare = 0, shell = 0, ours = 0, ours_shell = 0;
  for (int i = 0; i < runs; ++i) {
    bare += spawn_and_wait({"/bin/true"});
    shell += spawn_and_wait({"/bin/sh", "-c", "/bin/true"});
    ours += timed_run(runner);
    ours_shell += timed_run(shell_runner);
  }
  std::printf("runs: %d\n", runs);
  std::printf("posix_spawn /bin/true:                   %8.1f us per run\n", bare / runs);
  std::printf("posix_spawn /bin/sh -c /bin/true:        %8.1f us per run\n", shell / runs);
  std::printf("runner /bin/true (a plain command):      %8.1f us per run\n", ours / runs);
  std::printf("runner /bin/true forced through /bin/sh: %8.1f us per run\n", ours_shell / runs);
  std::printf("ratio runner / bare spawn: %.2fx (goal <= 1.5x)\n", ours / bare);
  std::printf("ratio runner through the shell / shell spawn: %.2fx\n", ours_shell / shell);

  // VmHWM is this process's peak resident size. Its growth across one command that prints 100 MB
  // shows how much the runner's output capture costs.
  long before = peak_rss_kb();
  auto r = runner.run_shell_command("head -c 100000000 /dev/zero | tr '\\0' x", std::chrono::seconds(120));
  long after = peak_rss_kb();
  if (!r.ok()) return 1;
  std::printf("100 MB of output: peak resident %ld kB before, %ld kB after (+%ld kB), tail %zu bytes\n",
              before, after, after - before, r->output.size());
  return 0;
}

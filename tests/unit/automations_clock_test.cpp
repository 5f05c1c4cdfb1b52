// The engine's default clock for a question's deadline counts the time the
// computer sleeps (CLOCK_BOOTTIME); the steady clock stops meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "automation_base/engine_clock.h"

namespace {

constexpr int NO_TIME_NAMESPACE = 77;
constexpr std::int64_t SLEPT_MS = 86'400'000;

std::int64_t monotonic_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

// Runs in a child: in a time namespace whose boot clock is a day ahead of
// its monotonic clock (as after a day asleep), reads the default clock.
[[noreturn]] void read_after_a_day_asleep() {
  if (::unshare(CLONE_NEWTIME) != 0) ::_exit(NO_TIME_NAMESPACE);
  int fd = ::open("/proc/self/timens_offsets", O_WRONLY | O_CLOEXEC);
  const char offsets[] = "boottime 86400 0\n";
  bool set = fd >= 0 && ::write(fd, offsets, std::strlen(offsets)) ==
                            static_cast<ssize_t>(std::strlen(offsets));
  if (fd >= 0) ::close(fd);
  if (!set) ::_exit(NO_TIME_NAMESPACE);
  // The namespace applies to the children made from here on.
  pid_t reader = ::fork();
  if (reader == 0) {
    std::int64_t boot = automations::system_engine_clock().boot_ms();
    ::_exit(boot - monotonic_ms() >= SLEPT_MS - 60'000 ? 0 : 1);
  }
  int status = 0;
  if (reader < 0 || ::waitpid(reader, &status, 0) != reader || !WIFEXITED(status)) ::_exit(2);
  ::_exit(WEXITSTATUS(status));
}

TEST(EngineClock, TheDeadlineClockCountsTheTimeAsleep) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) read_after_a_day_asleep();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == NO_TIME_NAMESPACE)
    GTEST_SKIP() << "time namespaces need CAP_SYS_ADMIN and Linux 5.6";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the deadline clock does not count the time asleep";
}

}  // namespace

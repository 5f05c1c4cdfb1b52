/*
 * These tests run commands through PosixCommandRunner::run_shell_command and check the
 * CommandOutcome it returns: the combined output, the exit code and the timed_out flag. Exit codes
 * and signals read as the shell reports them, the command starts in HOME and gets only descriptors
 * 0 to 2, and the time limit ends every process the command started, even those that moved to a
 * session of their own. Background children holding the pipe do not hold the caller. Output is cut
 * to an OUTPUT_TAIL tail at a character boundary. The last tests call append_bounded_output and
 * command_output_tail directly.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/linux/command_runner_posix.h"
#include "platform/linux/processes_proc.h"

namespace {

using namespace std::chrono_literals;
using platform::CommandOutcome;
using platform::PosixCommandRunner;

// The runner uses default options, so plain commands may start without the shell. A start failure
// is reported and yields an empty outcome.
CommandOutcome run(const std::string& command, std::chrono::seconds limit = 10s) {
  PosixCommandRunner runner;
  auto r = runner.run_shell_command(command, limit);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : CommandOutcome{};
}

struct RunCase {
  const char* name;
  std::string command;
  std::string output;
  std::int64_t exit_code;
};

TEST(Runner, ExitCodesAndOutput) {
  // exit 300 reads as 300 mod 256, which is 44, and kill -9 reads as 128 plus 9, which is 137. cat
  // ends at once because standard input gives end of input straight away.
  const RunCase cases[] = {
      {"silent success", "true", "", 0},
      {"exit code", "exit 3", "", 3},
      {"exit code wraps at 8 bits", "exit 300", "", 44},
      {"death by signal reads as the shell says", "kill -9 $$", "", 137},
      {"trailing line breaks trimmed, leading space kept", "printf '  a\\nb\\n\\n'", "  a\nb", 0},
      {"both streams in one text", "echo out; echo err >&2; exit 1", "out\nerr", 1},
      {"quotes, ampersands and pipes as typed", "echo \"a  b\" && echo 'c|d' | cat", "a  b\nc|d", 0},
      {"invalid UTF-8 replaced", "printf 'x\\377y'", "x\xEF\xBF\xBDy", 0},
      {"no standard input", "cat; echo done", "done", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CommandOutcome o = run(c.command);
    EXPECT_EQ(o.output, c.output);
    EXPECT_EQ(o.exit_code, c.exit_code);
    EXPECT_FALSE(o.timed_out);
  }
}

TEST(Runner, RunsInTheHomeFolder) {
  auto dir = std::filesystem::temp_directory_path() / ("runner-home-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string old = std::getenv("HOME") ? std::getenv("HOME") : "";
  // HOME is restored right after the run, before any expectation, so a failure cannot leave it
  // changed.
  setenv("HOME", dir.c_str(), 1);
  CommandOutcome o = run("pwd");
  setenv("HOME", old.c_str(), 1);
  // pwd prints the resolved folder, so the expected folder is resolved too.
  EXPECT_EQ(o.output, std::filesystem::canonical(dir).string());
  std::filesystem::remove_all(dir);
}

// Signal 0 only tests that the process exists, and a process that has ended but has not been
// reaped still counts as alive.
bool alive(pid_t pid) { return kill(pid, 0) == 0; }

pid_t read_pid(const std::filesystem::path& file) {
  std::ifstream in(file);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

TEST(Runner, TimeLimitEndsTheWholeGroupAndKeepsWhatWasPrinted) {
  auto file = std::filesystem::temp_directory_path() / ("runner-pid-" + std::to_string(getpid()));
  // The background sleep writes its pid to the file, and the shell then waits. The 1 second limit
  // cuts both short, and the output printed before the limit is kept.
  CommandOutcome o = run("echo started; sleep 30 & echo $! > " + file.string() + "; sleep 10", 1s);
  EXPECT_TRUE(o.timed_out);
  EXPECT_EQ(o.exit_code, 137);
  EXPECT_EQ(o.output, "started");
  pid_t child = read_pid(file);
  ASSERT_GT(child, 0);
  // The killed child is reaped by init: wait for it to leave the table, well
  // before its own 30 seconds end.
  for (int i = 0; i < 1000 && alive(child); ++i) usleep(20000);
  EXPECT_FALSE(alive(child));
  std::filesystem::remove(file);
}

std::vector<pid_t> read_pids(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<pid_t> pids;
  for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
  return pids;
}

// The processes whose arguments, joined by spaces, are `command`.
// Read with the program's own listing: a process may end while it is read.
std::vector<pid_t> processes_running(const std::string& command) {
  platform::ProcProcesses processes;
  std::vector<pid_t> out;
  for (const auto& id : processes.list_ids()) {
    auto process = processes.read_process(id.pid, true);
    if (!process) continue;
    std::string args;
    for (const auto& arg : process->command_line) args += arg + " ";
    // Every argument is followed by a space, so the joined text is compared with the command plus
    // one trailing space.
    if (args == command + " ") out.push_back(static_cast<pid_t>(id.pid));
  }
  return out;
}

// A process that moved to a group or session of its own, or whose parent
// ended, is still ended with the command.
TEST(Runner, TimeLimitEndsEveryProcessTheCommandStarted) {
  auto file = std::filesystem::temp_directory_path() / ("runner-escape-" + std::to_string(getpid()));
  const std::string f = file.string();
  // A plain command, started without the shell: the sleep is found by its
  // arguments, which name this test.
  const std::string marked_sleep = "sleep 600." + std::to_string(getpid());
  struct Case {
    const char* name;
    std::string command;
  } cases[] = {
      {"a plain command in a session of its own", "setsid -w " + marked_sleep},
      {"a session of its own", "setsid -w sh -c 'echo $$ >> " + f + "; exec sleep 600'"},
      {"a process group of its own",
       "perl -e 'setpgrp(0, 0); open(my $f, \">>\", $ARGV[0]); print $f \"$$\\n\"; close $f; exec \"sleep\", 600' " + f},
      {"orphaned in a session of its own",
       "(setsid sh -c 'echo $$ >> " + f + "; exec sleep 600' &); sleep 600"},
      {"several levels down", "sh -c 'setsid sh -c \"echo \\$\\$ >> " + f + "; sleep 600\" & wait'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed before each case, so read_pids sees only that case's pids.
    std::filesystem::remove(file);
    std::vector<pid_t> seen;
    std::atomic<bool> ended{false};
    // The thread polls every 50 ms until it sees the marked sleep or the run returns. seen is read
    // only after join, which orders the thread's write before the read.
    std::thread look([&] {
      while (!ended && seen.empty()) {
        seen = processes_running(marked_sleep);
        std::this_thread::sleep_for(50ms);
      }
    });
    CommandOutcome o = run(c.command, 1s);
    ended = true;
    look.join();
    EXPECT_TRUE(o.timed_out);
    auto pids = read_pids(file);
    pids.insert(pids.end(), seen.begin(), seen.end());
    // Each case must yield at least one pid, either from the file or from the listing.
    ASSERT_FALSE(pids.empty());
    for (pid_t pid : pids) {
      // Ended processes may wait a moment for their new parent to reap them.
      for (int i = 0; i < 1500 && alive(pid); ++i) usleep(20000);
      EXPECT_FALSE(alive(pid)) << pid;
      // Killing any survivor keeps a failed case from leaving sleeps behind.
      if (alive(pid)) kill(pid, SIGKILL);
    }
  }
  std::filesystem::remove(file);
}

// The program's own descriptors, close-on-exec or not, never reach a command.
TEST(Runner, ACommandGetsOnlyStandardInputOutputAndError) {
  // Neither this descriptor nor the socket pair is opened close-on-exec, so only the runner keeps
  // them from the command.
  int inherited = open("/dev/null", O_RDONLY);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_GE(inherited, 0);
  // $$ makes both commands go through the shell, and each lists the shell's own descriptors.
  for (const char* command : {"ls /proc/$$/fd", "/bin/sh -c 'ls /proc/$$/fd'"}) {
    SCOPED_TRACE(command);
    CommandOutcome o = run(command);
    EXPECT_EQ(o.output, "0\n1\n2");
  }
  // A plain command starts without the shell: it sees its own listing only.
  EXPECT_EQ(run("ls /proc/self/fd").output, "0\n1\n2\n3");
  close(inherited);
  close(pair[0]);
  close(pair[1]);
}

TEST(Runner, BackgroundChildHoldingThePipeDoesNotHoldTheCaller) {
  auto start = std::chrono::steady_clock::now();
  // The first echo prints an empty line, because no job has started yet, and the second prints the
  // sleep's pid. The sleep keeps the output pipe open after the shell exits, and the runner must
  // still return.
  CommandOutcome o = run("echo $!; sleep 60 & echo $!", 30s);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.exit_code, 0);
  // Hang guard only: the grace is half a second, the child sleeps a minute.
  EXPECT_LT(took, 20s);
  auto nl = o.output.rfind('\n');
  // The pid is read from the last line of the output.
  pid_t child = std::atoi(o.output.c_str() + (nl == std::string::npos ? 0 : nl + 1));
  ASSERT_GT(child, 0);
  EXPECT_TRUE(alive(child));
  // Killing the sleep keeps it from outliving the test.
  kill(child, SIGKILL);
}

// Writing after the runner returned must not kill the background program.
TEST(Runner, ABackgroundProgramWritingAfterTheReturnRunsOn) {
  auto mark = std::filesystem::temp_directory_path() / ("runner-late-" + std::to_string(getpid()));
  std::filesystem::remove(mark);
  CommandOutcome o = run("(sleep 1; echo late; echo late >&2; touch '" + mark.string() + "') & echo started", 30s);
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_EQ(o.output, "started");
  bool made = false;
  // The loop waits up to 1200 × 50 ms, a minute in all, for the late writer to create the mark.
  for (int i = 0; i < 1200 && !made; ++i) {
    std::this_thread::sleep_for(50ms);
    made = std::filesystem::exists(mark);
  }
  EXPECT_TRUE(made);
  std::filesystem::remove(mark);
}

TEST(Runner, TenThousandLinesKeepTheLastBytesAtACharacterBoundary) {
  // Every line holds two-byte characters, so a cut 2,048 bytes before the end
  // can fall inside one.
  CommandOutcome o = run("i=0; while [ $i -lt 10000 ]; do i=$((i+1)); echo \"é line $i\"; done");
  EXPECT_EQ(o.exit_code, 0);
  EXPECT_LE(o.output.size(), platform::OUTPUT_TAIL);
  // The tail may be one byte short of OUTPUT_TAIL when the cut is moved forward to the start of a
  // character.
  EXPECT_GE(o.output.size(), platform::OUTPUT_TAIL - 1);
  EXPECT_TRUE(base::is_valid_utf8(o.output));
  // A byte of the form 10xxxxxx continues a character, so the first byte must not be one.
  EXPECT_NE(static_cast<unsigned char>(o.output[0]) & 0xC0, 0x80);
  EXPECT_TRUE(o.output.ends_with("é line 10000"));
}

TEST(Runner, MegabytesOfOutputLeaveOnlyTheTail) {
  CommandOutcome o = run("head -c 6000000 /dev/zero | tr '\\0' x; echo; echo end");
  EXPECT_EQ(o.exit_code, 0);
  // All of the output is single-byte, so the tail is exactly OUTPUT_TAIL bytes long.
  EXPECT_EQ(o.output.size(), platform::OUTPUT_TAIL);
  EXPECT_TRUE(o.output.ends_with("x\nend"));
}

TEST(Runner, AStartFailureIsAnErrorText) {
  PosixCommandRunner runner({.shell = "/nonexistent/sh"});
  auto r = runner.run_shell_command("true", 5s);
  ASSERT_FALSE(r.ok());
  // The error text is the system's message for a missing file.
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST(RunnerOutput, BufferStaysBoundedAndKeepsTheNewestBytes) {
  std::string buffer;
  std::string chunk(platform::OUTPUT_CHUNK, 'a');
  for (int i = 0; i < 2000; ++i) {
    // The first byte changes with i % 10, so the final check matches the last chunk appended and
    // not an earlier one that looks the same.
    chunk[0] = static_cast<char>('0' + i % 10);
    platform::append_bounded_output(buffer, chunk);
    ASSERT_LE(buffer.size(), platform::OUTPUT_BUFFER_HIGH);
  }
  EXPECT_GE(buffer.size(), platform::OUTPUT_BUFFER_KEEP);
  EXPECT_EQ(buffer.substr(buffer.size() - platform::OUTPUT_CHUNK), chunk);
}

TEST(RunnerOutput, TailRules) {
  std::string two_byte_run(3000, 'x');
  // The run is 1500 two-byte characters, 3000 bytes, so every character starts at an even offset.
  for (std::size_t i = 0; i < 1500; ++i) two_byte_run.replace(i * 2, 2, "\xC3\xA9");
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"only white space", " \n\t\r", ""},
      {"Unicode white space at the end", "a\xC2\xA0\xE3\x80\x80\n", "a"},
      {"leading space stays", "  a  ", "  a"},
      {"exactly the tail size", std::string(2048, 'a'), std::string(2048, 'a')},
      {"one byte over", "b" + std::string(2048, 'a'), std::string(2048, 'a')},
      {"cut inside a character moves forward", two_byte_run + "z", two_byte_run.substr(954) + "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the run plus "z", 3001 bytes, a 2048-byte tail would start at offset 953, inside a
    // character. The cut moves forward to 954, which leaves 2047 bytes.
    EXPECT_EQ(platform::command_output_tail(c.in), c.out);
  }
}

}  // namespace

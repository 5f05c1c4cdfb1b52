/*
 * These tests check the path that starts a command without /bin/sh and show that it gives the same
 * outcome as the shell. plain_command_words decides whether a command line is a bare list of words
 * or needs the shell, and shell_environment builds the environment the shell would hand its
 * program, or gives nothing when that cannot be reproduced. The PlainRun fixture gives each run a
 * private home folder with small scripts and points HOME at it, since commands start there. Each
 * case runs through run() once directly and once through the shell, and the two outcomes must be
 * equal.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/command_runner_posix.h"
#include "platform/linux/plain_command.h"

namespace {

using namespace std::chrono_literals;
using platform::CommandOutcome;
using platform::PosixCommandRunner;
namespace fs = std::filesystem;

// A command is split on blanks and counts as plain only when no word holds a character the shell
// reads. It is also not plain when its first word is handled by the shell itself, or when it is an
// assignment or a job. This is why "true" needs the shell while "/bin/true" does not. Bytes beyond
// ASCII also send a command to the shell.
TEST(PlainCommand, WhichCommandsStartWithoutTheShell) {
  struct Case {
    std::string command;
    std::vector<std::string> words;  // empty: through the shell
  } cases[] = {
      {"/bin/true", {"/bin/true"}},
      {"  ls\t-la  /tmp ", {"ls", "-la", "/tmp"}},
      {"date +%s", {"date", "+%s"}},
      {"dd if=/dev/zero of=/dev/null count=1", {"dd", "if=/dev/zero", "of=/dev/null", "count=1"}},
      {"printenv a.b-c d,e:f@g_h", {"printenv", "a.b-c", "d,e:f@g_h"}},
      {"./run.sh", {"./run.sh"}},
      // blank lines and shell words
      {"", {}},
      {" \t ", {}},
      {"true", {}},
      {"echo hi", {}},
      {"exit 3", {}},
      {"cd /tmp", {}},
      {"kill 1", {}},
      {"if", {}},
      {"while", {}},
      {"unset x", {}},
      {".", {}},
      {":", {}},
      // an assignment or a job in front
      {"FOO=1 env", {}},
      {"%1", {}},
      // characters the shell reads
      {"ls *", {}},
      {"ls a?", {}},
      {"ls [ab]", {}},
      {"ls ~", {}},
      {"ls ~/x", {}},
      {"printenv $HOME", {}},
      {"cat 'a b'", {}},
      {"cat \"a\"", {}},
      {"cat a\\ b", {}},
      {"ls; ls", {}},
      {"ls | cat", {}},
      {"ls &", {}},
      {"ls && ls", {}},
      {"ls > out", {}},
      {"cat < in", {}},
      {"ls # note", {}},
      {"ls\nls", {}},
      {"ls\r", {}},
      {"(ls)", {}},
      {"ls {a,b}", {}},
      {"! ls", {}},
      {"ls `pwd`", {}},
      {"ls ^x", {}},
      {"cat \xC3\xA9", {}},
  };
  // An empty expected list marks a case that must be refused, so the command goes through the
  // shell.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto words = platform::plain_command_words(c.command);
    if (c.words.empty()) {
      EXPECT_FALSE(words.has_value());
    } else {
      ASSERT_TRUE(words.has_value());
      EXPECT_EQ(*words, c.words);
    }
  }
}

TEST(PlainCommand, EnvironmentAsTheShellHandsItOn) {
  // The expected PWD is the resolved temporary folder, which is passed as the folder the command
  // starts in.
  std::string home = fs::canonical(fs::temp_directory_path()).string();
  struct Case {
    const char* name;
    std::vector<std::string> in;
    std::vector<std::string> out;  // empty: the shell has to start it
  } cases[] = {
      {"PWD set to the folder", {"PATH=/bin", "A=1"}, {"PATH=/bin", "A=1", "PWD=" + home}},
      {"a stale PWD replaced", {"PWD=/proc", "PATH=/bin"}, {"PATH=/bin", "PWD=" + home}},
      {"a relative PWD replaced", {"PWD=.", "PATH=/bin"}, {"PATH=/bin", "PWD=" + home}},
      {"a PWD naming the folder another way kept",
       {"PWD=" + home + "/.", "PATH=/bin"},
       {"PATH=/bin", "PWD=" + home + "/."}},
      {"names the shell cannot hold dropped",
       {"PATH=/bin", "a-b=1", "x.y=2", "=3", "9z=4", "noequals", "_ok9=5"},
       {"PATH=/bin", "_ok9=5", "PWD=" + home}},
      {"no PATH", {"A=1"}, {}},
      {"a PATH with the shell's own notes", {"PATH=/bin%builtin:/usr/bin"}, {}},
      {"a name given twice", {"PATH=/bin", "A=1", "A=2"}, {}},
      {"IFS is the shell's own", {"PATH=/bin", "IFS=x"}, {}},
      {"OPTIND is the shell's own", {"PATH=/bin", "OPTIND=4"}, {}},
      {"PPID is the shell's own", {"PATH=/bin", "PPID=4"}, {}},
  };
  // The loop variable is not const, so data() yields the char* that a null-terminated environment
  // array needs.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char*> env;
    for (auto& e : c.in) env.push_back(e.data());
    env.push_back(nullptr);
    // PWD always comes last. A PWD that names the start folder in another form is kept, and any
    // other PWD is replaced. Names that are not valid shell variable names are dropped. No PATH, a
    // PATH holding %, a repeated name, or a name the shell sets itself all give nothing.
    auto out = platform::shell_environment(env.data(), home);
    if (c.out.empty()) {
      EXPECT_FALSE(out.has_value());
    } else {
      ASSERT_TRUE(out.has_value());
      EXPECT_EQ(*out, c.out);
    }
  }
}

// direct_plain_commands chooses whether plain commands skip the shell. A start failure is reported
// as a test failure, and an empty outcome is returned so the comparisons can go on.
CommandOutcome run(const std::string& command, bool direct, std::chrono::seconds limit = 10s) {
  PosixCommandRunner runner({.direct_plain_commands = direct});
  auto r = runner.run_shell_command(command, limit);
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : CommandOutcome{};
}

// env prints variables in environment order, which can differ between the two paths, so the lines
// are sorted before they are compared.
std::vector<std::string> sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A home folder of its own with a few files the cases run.
class PlainRun : public ::testing::Test {
 protected:
  // home_ is resolved, so /bin/pwd output compares equal to it. no-hash-bang is executable but has
  // no #! line, and its expected exit code 4 shows that the direct path still runs it as a shell
  // script, as the shell would.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("runner-plain-" + std::to_string(getpid()));
    fs::create_directories(dir_ / "home");
    home_ = fs::canonical(dir_ / "home");
    write(home_ / "not-executable", "echo never\n", 0644);
    write(home_ / "no-hash-bang", "echo script ran; exit 4\n", 0755);
    write(home_ / "prints", "#!/bin/sh\necho \"out $1\"; echo err >&2; exit 5\n", 0755);
    write(home_ / "dies-by", "#!/bin/sh\necho before; kill -$1 $$\n", 0755);
    fs::create_directories(home_ / "a-folder");
    // HOME is saved so TearDown can restore it for later tests.
    old_home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // The temporary stream closes the file before chmod sets its mode.
  static void write(const fs::path& file, const std::string& text, mode_t mode) {
    std::ofstream(file) << text;
    chmod(file.c_str(), mode);
  }
  fs::path dir_, home_;
  std::string old_home_;
};

TEST_F(PlainRun, StartedDirectlyOrThroughTheShellTheResultIsTheSame) {
  struct Case {
    std::string command;
    bool plain;
    std::int64_t exit_code;
  } cases[] = {
      {"/bin/true", true, 0},
      {"/bin/false", true, 1},
      {"seq 3", true, 0},
      {"seq 20000", true, 0},  // only the tail comes back
      {"./prints one", true, 5},
      {"ls /no-such-folder", true, 2},
      {"/bin/pwd", true, 0},
      {"no-such-program-vantrel arg", true, 127},
      {"/no/such/program", true, 127},
      {"./not-executable", true, 126},
      {"./a-folder", true, 126},
      {"./no-hash-bang", true, 4},
      {"./dies-by TERM", true, 143},
      {"./dies-by INT", true, 130},
      {"./dies-by PIPE", true, 141},
      {"true", false, 0},
      {"exit 3", false, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // Each case also confirms whether the command takes the direct path, so the comparison covers
    // the path intended.
    EXPECT_EQ(platform::plain_command_words(c.command).has_value(), c.plain);
    CommandOutcome direct = run(c.command, true);
    CommandOutcome shell = run(c.command, false);
    EXPECT_EQ(direct, shell);
    // Failures follow the shell's numbers: 127 when a program is not found and 126 when it cannot
    // run. A signal gives 128 plus the signal number: TERM 15 gives 143, INT 2 gives 130 and PIPE
    // 13 gives 141.
    EXPECT_EQ(direct.exit_code, c.exit_code);
  }
  // What the shell says for a program it cannot find or start.
  EXPECT_EQ(run("no-such-program-vantrel arg", true).output,
            "/bin/sh: 1: no-such-program-vantrel: not found");
  EXPECT_EQ(run("./not-executable", true).output, "/bin/sh: 1: ./not-executable: Permission denied");
  EXPECT_EQ(run("./prints one", true).output, "out one\nerr");
  // The command starts in HOME, so pwd prints the fixture's home folder.
  EXPECT_EQ(run("/bin/pwd", true).output, home_.string());
  // The shell names a signal that ended its program, but not SIGINT or SIGPIPE.
  EXPECT_EQ(run("./dies-by TERM", true).output, "before\nTerminated");
  EXPECT_EQ(run("./dies-by INT", true).output, "before");
}

TEST_F(PlainRun, TheProgramSeesTheEnvironmentTheShellWouldGiveIt) {
  std::string old_pwd = std::getenv("PWD") ? std::getenv("PWD") : "";
  // The link is a second path to home, used to show that a PWD naming home through the link is
  // kept.
  fs::create_directory_symlink(home_, dir_ / "link");
  struct Case {
    const char* name;
    std::string home, pwd;
  } cases[] = {
      {"a PWD that names another folder", home_.string(), "/proc"},
      {"home reached through a link, named so by PWD", (dir_ / "link").string(), (dir_ / "link").string()},
  };
  // A name holding "-" cannot be a shell variable, so neither path may pass it on.
  setenv("VANTREL-NOT-A-NAME", "1", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setenv("HOME", c.home.c_str(), 1);
    setenv("PWD", c.pwd.c_str(), 1);
    // env is plain and runs directly, so its output shows exactly what the direct path hands the
    // program.
    CommandOutcome direct = run("env", true);
    CommandOutcome shell = run("env", false);
    EXPECT_EQ(sorted_lines(direct.output), sorted_lines(shell.output));
    EXPECT_EQ(direct.output.find("VANTREL-NOT-A-NAME"), std::string::npos);
  }
  unsetenv("VANTREL-NOT-A-NAME");
  // The test's own PWD is restored so later tests see the original.
  setenv("PWD", old_pwd.c_str(), 1);
}

TEST_F(PlainRun, APlainCommandRunsInASessionOfItsOwnThatTheTimeLimitEnds) {
  // Fields 1, 5 and 6 of /proc/<pid>/stat: the process, its group, its session.
  CommandOutcome o = run("cat /proc/self/stat", true);
  // The command name in the stat line can hold spaces and parentheses, so reading starts two bytes
  // after the last ")", past the ") ".
  std::istringstream in(o.output.substr(o.output.rfind(')') + 2));
  std::string state, ppid, group, session;
  in >> state >> ppid >> group >> session;
  std::string pid = o.output.substr(0, o.output.find(' '));
  // Group and session both equal the process id, so the command leads a new session and group of
  // its own.
  EXPECT_EQ(group, pid);
  EXPECT_EQ(session, pid);

  // A 30 second sleep under a 1 second limit is killed: 137 is 128 plus 9, the number of SIGKILL.
  CommandOutcome stopped = run("sleep 30", true, 1s);
  EXPECT_TRUE(stopped.timed_out);
  EXPECT_EQ(stopped.exit_code, 137);
}

}  // namespace

// Linux facilities that need neither a bus nor a display: /proc and the
// kernel's power_supply folders.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "platform/linux/first_answer.h"
#include "platform/linux/power_linux.h"
#include "platform/linux/processes_proc.h"

namespace {

namespace fs = std::filesystem;

// The pid in the folder name keeps parallel runs apart, and removing first clears what an earlier
// crashed run left behind.
fs::path temp_folder(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / (name + "-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Parent folders are made so a nested path can be written in one call. The stream is a temporary,
// so the file is closed by the end of the statement.
void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(ProcProcesses, ACopyOfAProgramIsFoundByItsOwnFileName) {
  fs::path dir = temp_folder("procs");
  fs::path app = dir / "vantrel-test-app-with-a-long-name";
  // The copy's file name is longer than the 15 characters the kernel keeps in comm, so the name
  // check below shows the reader does not rely on comm.
  fs::copy_file("/bin/sh", app);
  const std::string script = "echo running; read line";
  testing_child::ChildProcess child(app.string(), {"-c", script});
  ASSERT_TRUE(child.started());
  // Its arguments are in place once it runs its script.
  ASSERT_EQ(child.read_line(), "running");
  platform::ProcProcesses procs;
  // Found by its id: another run of this test beside this one runs a program
  // of the same name.
  std::optional<platform::ProcessInfo> found;
  for (const auto& id : procs.list_ids())
    if (id.pid == child.pid()) found = procs.read_process(id.pid, true);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->name, app.filename().string());
  EXPECT_EQ(found->exe_path, app.string());
  EXPECT_EQ(found->command_line, (std::vector<std::string>{app.string(), "-c", script}));
  // With false as the second argument the command line is not read, so it comes back empty.
  EXPECT_FALSE(procs.read_process(found->pid, false)->command_line.size());
  child.terminate();
  child.wait();
  // Once the child has been waited for its /proc entry is gone, and read_process gives nothing.
  EXPECT_FALSE(procs.read_process(found->pid, true).has_value());
  fs::remove_all(dir);
}

TEST(ProcProcesses, FallsBackToTheFirstArgumentThenToComm) {
  fs::path root = temp_folder("fakeproc");
  fs::create_directories(root / "10");
  // sizeof counts the literal's own final NUL, and subtracting 1 drops it, so the file ends with
  // the explicit NUL after --flag, as the kernel writes it.
  constexpr char cmdline[] = "/opt/tool/bin/long-program-name\0--flag\0";
  write_file(root / "10/cmdline", std::string(cmdline, sizeof cmdline - 1));
  // comm holds the name cut to 15 characters, so pid 10's full name can only come from the first
  // argument's base name.
  write_file(root / "10/comm", "long-program-na\n");
  fs::create_directories(root / "11");
  write_file(root / "11/cmdline", "");
  write_file(root / "11/comm", "kworker/0:1\n");
  // "self" is not a number, so list_ids must skip it; only 10 and 11 are listed.
  fs::create_directories(root / "self");
  platform::ProcProcesses procs(root);
  std::vector<std::int64_t> ids;
  for (const auto& id : procs.list_ids()) ids.push_back(id.pid);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::int64_t>{10, 11}));
  EXPECT_EQ(procs.read_process(10, true)->name, "long-program-name");
  EXPECT_EQ(procs.read_process(10, true)->command_line,
            (std::vector<std::string>{"/opt/tool/bin/long-program-name", "--flag"}));
  EXPECT_EQ(procs.read_process(11, false)->name, "kworker/0:1");
  // With no folder for 12 the result is empty rather than an error.
  EXPECT_FALSE(procs.read_process(12, false).has_value());
  fs::remove_all(root);
}

// Each listing is read afresh. Here loadavg stays as it was while a process
// ends, as it does when another pid namespace starts one meanwhile: its thread
// count is the whole machine's and its last id this namespace's.
TEST(ProcProcesses, AProcessThatEndedIsLeftOutOfTheNextListing) {
  fs::path root = temp_folder("endedproc");
  write_file(root / "loadavg", "0.10 0.20 0.30 1/180 4242\n");
  write_file(root / "30/comm", "stays\n");
  write_file(root / "31/comm", "ends\n");
  platform::ProcProcesses procs(root);
  auto listed = [&] {
    std::vector<std::int64_t> ids;
    for (const auto& id : procs.list_ids()) ids.push_back(id.pid);
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(listed(), (std::vector<std::int64_t>{30, 31}));
  // The listing must drop 31 even though loadavg did not change, so an unchanged loadavg cannot
  // let the reader reuse its earlier listing.
  fs::remove_all(root / "31");
  EXPECT_EQ(listed(), std::vector<std::int64_t>{30});
  fs::remove_all(root);
}

// The instance of an id stays while its process lives and changes when another
// process takes the id (here: another folder put in the place of the first).
TEST(ProcProcesses, AnIdTakenByAnotherProcessHasAnotherInstance) {
  fs::path root = temp_folder("reusedproc");
  write_file(root / "20/comm", "first\n");
  platform::ProcProcesses procs(root);
  auto instance_of_20 = [&] {
    for (const auto& id : procs.list_ids())
      if (id.pid == 20) return id.instance;
    // Zero stands for "20 not listed", so the ASSERT_NE below also checks that 20 was found.
    return std::uint64_t{0};
  };
  std::uint64_t first = instance_of_20();
  ASSERT_NE(first, 0u);
  EXPECT_EQ(instance_of_20(), first);
  // The new folder is built under another name and then moved into place, so only the name 20
  // stays the same while the folder itself is new.
  write_file(root / "next/comm", "second\n");
  fs::remove_all(root / "20");
  fs::rename(root / "next", root / "20");
  EXPECT_NE(instance_of_20(), first);
  EXPECT_EQ(procs.read_process(20, false)->name, "second");
  fs::remove_all(root);
}

// FirstAnswer asks its sources starting with the last one that answered, then the rest in order.
// When none answers it asks nothing for 30 s. The clock lambda returns now, so the test moves time
// itself. Trace: the silence starts at 6 s, nothing is asked at 35 s, and at 36 s (exactly 30 s
// later) a is asked first again, since it answered last.
TEST(FirstAnswer, TheLastSourceThatAnsweredIsAskedFirstAndSilenceIsLeftAlone) {
  using Clock = platform::FirstAnswer<int>::Clock;
  Clock::time_point now{};
  std::optional<int> a, b;
  std::string asked;
  platform::FirstAnswer<int> value({[&] { asked += "a"; return a; }, [&] { asked += "b"; return b; }},
                                   std::chrono::seconds(30), [&] { return now; });
  struct Step {
    std::optional<int> a, b;
    int seconds_later;
    std::optional<int> answer;
    std::string asked;
  };
  const Step steps[] = {
      {std::nullopt, 2, 0, 2, "ab"},              // the second answers
      {1, 2, 2, 2, "b"},                          // and is asked first from then on
      {1, std::nullopt, 2, 1, "ba"},              // silent: the others are asked in order
      {std::nullopt, std::nullopt, 2, std::nullopt, "ab"},
      {1, 2, 29, std::nullopt, ""},               // none answered: left alone for 30 s
      {1, 2, 1, 1, "a"},
  };
  for (const auto& step : steps) {
    a = step.a;
    b = step.b;
    now += std::chrono::seconds(step.seconds_later);
    asked.clear();
    // The expected asking order is streamed with a failure to tell the steps apart.
    EXPECT_EQ(value.ask(), step.answer) << step.asked;
    EXPECT_EQ(asked, step.asked);
  }
}

// Each case builds fake power_supply folders, and use_upower false makes LinuxPower read only
// them. In these cases the second PowerStatus value follows the Mains online file, or the
// battery's status when no Mains is listed. A Device-scope battery and a non-numeric capacity both
// give no status.
TEST(PowerSupply, ReadingsOfTheKernelFolders) {
  struct Entry {
    std::string dir, type, extra_file, extra_value;
    std::string capacity, status, online, scope;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<platform::PowerStatus> expected;
  } cases[] = {
      {"no supplies at all", {}, std::nullopt},
      {"charger only (a desktop)", {{"AC", "Mains", "", "", "", "", "1", ""}}, std::nullopt},
      {"battery on the charger",
       {{"BAT0", "Battery", "", "", "80", "Charging", "", ""}, {"AC", "Mains", "", "", "", "", "1", ""}},
       platform::PowerStatus{80, true}},
      {"battery with the charger out",
       {{"BAT0", "Battery", "", "", "35", "Discharging", "", ""}, {"AC", "Mains", "", "", "", "", "0", ""}},
       platform::PowerStatus{35, false}},
      {"a mouse's battery is not the computer's",
       {{"hidpp_battery_0", "Battery", "", "", "90", "Discharging", "", "Device"}}, std::nullopt},
      {"no charger listed: the battery's status tells",
       {{"BAT1", "Battery", "", "", "100", "Full", "", ""}}, platform::PowerStatus{100, true}},
      {"unreadable capacity", {{"BAT0", "Battery", "", "", "n/a", "Unknown", "", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path root = temp_folder("power");
    for (const auto& e : c.entries) {
      write_file(root / e.dir / "type", e.type + "\n");
      // Empty fields write no file, so the cases test a missing file rather than an empty one.
      if (!e.capacity.empty()) write_file(root / e.dir / "capacity", e.capacity + "\n");
      if (!e.status.empty()) write_file(root / e.dir / "status", e.status + "\n");
      if (!e.online.empty()) write_file(root / e.dir / "online", e.online + "\n");
      if (!e.scope.empty()) write_file(root / e.dir / "scope", e.scope + "\n");
    }
    platform::LinuxPower power({.use_upower = false, .sysfs = root});
    EXPECT_EQ(power.read_power(), c.expected);
    // has_battery must agree with whether read_power gives a value.
    EXPECT_EQ(power.has_battery(), c.expected.has_value());
    fs::remove_all(root);
  }
}

}  // namespace

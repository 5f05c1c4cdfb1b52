// Whole update checks against a loopback HTTPS server with a test CA: the
// manifest exchange, the download, the signature, the trial start, the
// install and the restart hook; every failure ending in "error" with `busy`
// released; and a kill at each step of an install.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/linux/command_runner_posix.h"
#include "unit/updater_support.h"
#include "updater/updater.h"
#include "updater_tls_server.h"

namespace {

using namespace updater_test;
using namespace std::chrono_literals;
using base::Json;
namespace fs = std::filesystem;

// Path the manifest is served at; SetUp points the updater's single endpoint at it on this test's
// server, and route_observed notes the status whenever it is fetched.
const std::string MANIFEST = "/updates/desktop.json";
// Version the checks claim to be running unless a test passes another; the user-agent header is
// expected to carry it, and NEW compares newer, so publish(NEW) is an offer the updater takes.
const std::string RUNNING = "0.6.3";
const std::string NEW = "0.7.0";

// The state and version read from get_update_status, kept as one comparable pair so seen_ and
// expectations compare whole; states such as "error" and "up_to_date" are expected with no
// version.
struct Status {
  std::string state;
  std::optional<std::string> version;
  bool operator==(const Status&) const = default;
};

// Prints a Status as state(version), for example "restarting(0.7.0)" or "error()", so a failed
// EXPECT_EQ shows both parts.
std::ostream& operator<<(std::ostream& os, const Status& s) {
  return os << s.state << "(" << s.version.value_or("") << ")";
}

// Each test gets its own home folder, a loopback HTTPS server whose certificate chains to the
// suite's CA, and an UpdaterSetup whose restart and desktop hooks record their calls instead of
// acting. seen_, restarted_with_ and placed_ are written from server threads and hooks, so they
// are guarded by mutex_. updates_ carries `busy` and the status from one run_check to the next
// within a test.
class UpdaterCheck : public ::testing::Test {
 public:
  // The CA and the two signing keys are made once for the whole suite and kept under shared_'s
  // folder; key_ signs every package, other_key_ serves only as a wrong trusted key.
  static void SetUpTestSuite() {
    shared_ = new TempDir;
    ca_ = new TestCa(make_test_ca(shared_->path() / "ca"));
    key_ = new Key(make_key(shared_->path(), "release"));
    other_key_ = new Key(make_key(shared_->path(), "other"));
  }
  // The keys and the CA live in shared_'s folder, so shared_ is deleted last.
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete ca_;
    delete shared_;
  }

  // Reassigns endpoints, key, CA file, install paths, launch arguments, runner and hooks; some
  // tests call it again between cases to restore these settings. It leaves the recorded vectors,
  // limits, trial_limit and running_program as they are.
  void SetUp() override {
    setup_.settings.endpoints = {server_.url(MANIFEST)};
    setup_.settings.pubkey = key_->pubkey;
    setup_.settings.extra_ca_file = ca_->ca_file;
    setup_.paths = updater::InstallPaths{home_ / "data/vantrel-desktop", home_ / "bin",
                                         home_ / "cache/updates"};
    // One argument contains a space, so the restart record shows whether arguments arrive as
    // separate strings without being split.
    setup_.launch_args = {"--minimized", "two words"};
    setup_.runner = std::make_shared<platform::PosixCommandRunner>();
    // Records the program and arguments, notes the status at that moment (so seen_ ends with
    // "restarting"), and returns restart_result_, which tests set to an error to drive the switch
    // back.
    setup_.restart = [this](const fs::path& program, const std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      restarted_with_ = {program.string()};
      restarted_with_.insert(restarted_with_.end(), args.begin(), args.end());
      seen_.push_back(status());
      return restart_result_;
    };
    // Records every path the updater asks the desktop entries to start.
    setup_.place_on_desktop = [this](const fs::path& program) {
      std::lock_guard<std::mutex> lock(mutex_);
      placed_.push_back(program);
    };
  }

  // A program outside the install folders, as a download started by hand.
  fs::path outside_program(const std::string& version) {
    // A folder per version under home_, so several outside programs can exist side by side; the
    // script prints its version, which output_of reads to tell what a path starts.
    const fs::path program = home_ / ("outside-" + version) / "vantrel-desktop";
    fs::create_directories(program.parent_path());
    write_all(program, "#!/bin/sh\necho " + version + "\n");
    // Executable, so output_of and the updater's trial run can start it.
    fs::permissions(program, fs::perms(0755));
    return program;
  }

  // Installs `version` through a whole check, as a program running `running`
  // would; afterwards that version is the one running.
  void install_first(const std::string& version, const std::string& running = RUNNING) {
    // After a successful restart `busy` stays held, so it is released by hand before the next
    // check can run.
    publish(version);
    updater::run_check(&setup_, running, updates_);
    ASSERT_EQ(status(), (Status{"restarting", version}));
    updates_.busy.store(false);
    // canonical resolves the current link to versions/<version>/vantrel-desktop, the real path an
    // installed program would report as its own.
    setup_.running_program = fs::canonical(setup_.paths->data / "current" / "vantrel-desktop");
  }

  // Offers `version` as `program`, checks from `running`, and expects the
  // offer refused with the installed version still in place.
  void expect_refused(const std::string& version, const std::string& program, const std::string& running,
                      const std::string& name) {
    const auto& paths = *setup_.paths;
    // Cleared so that only this offer's restart and desktop calls are checked below.
    restarted_with_.clear();
    placed_.clear();
    // A single member named vantrel-desktop with the given script as its content and mode 0755,
    // replacing the normal program.
    publish(version, {{"vantrel-desktop", program, 0755}});
    updater::run_check(&setup_, running, updates_);
    EXPECT_EQ(status(), (Status{"error", std::nullopt})) << name;
    EXPECT_FALSE(updates_.busy.load()) << name;
    EXPECT_TRUE(restarted_with_.empty()) << name;  // the running program goes on
    EXPECT_TRUE(placed_.empty()) << name;
    // current is a relative link, "versions/<running>", so this holds only when `running` is the
    // installed version.
    EXPECT_EQ(fs::read_symlink(paths.data / "current"), fs::path("versions") / running) << name;
    EXPECT_EQ(fs::read_symlink(paths.bin / "vantrel-desktop"), paths.data / "current/vantrel-desktop") << name;
    EXPECT_FALSE(fs::exists(paths.data / "versions" / version)) << name;
    EXPECT_TRUE(no_download_left()) << name;
  }

  // Read live; it is called from server handlers and the restart hook, so it captures the state at
  // that point of the check.
  Status status() {
    auto s = updater::get_update_status(updates_);
    return {s.state, s.version};
  }

  // A package of `version` with its signature, served at /pkg/<version>.tar.gz,
  // and a manifest listing it for this computer.
  void publish(const std::string& version, std::vector<Member> members = {},
               std::string trusted = "") {
    // An empty list means the normal program for `version`.
    if (members.empty()) members = program_members(version);
    // Named by version, so publishing several versions in one test does not overwrite an earlier
    // package file.
    const fs::path package = home_ / ("package-" + version + ".tar.gz");
    make_tarball(package, members);
    // The trusted comment is "version:<version>" unless `trusted` is given; tests pass another to
    // sign for a different version or for none.
    const std::string signature = sign(*key_, package, trusted.empty() ? "version:" + version : trusted);
    // The bytes go into package_bytes_, which the handler reads at each request, so a test may
    // change them after publish and the changed bytes are served against the old signature.
    serve_package(version, read_all(package));
    // Platform form: an entry under this computer's first platform key and a Windows entry the
    // updater has to pass over.
    serve_manifest(Json{{"version", version},
                        {"platforms",
                         {{updater::platform_keys()[0],
                           {{"url", server_.url("/pkg/" + version + ".tar.gz")}, {"signature", signature}}},
                          {"windows-x86_64", {{"url", "https://e.test/x.msi"}, {"signature", "x"}}}}}});
  }

  // Stores the bytes for the handler, which captures `this` and reads package_bytes_ when the
  // request arrives rather than keeping a copy.
  void serve_package(const std::string& version, std::string bytes) {
    package_bytes_ = std::move(bytes);
    route_observed("/pkg/" + version + ".tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_bytes_, "application/octet-stream");
    });
  }

  void serve_manifest(const Json& manifest) {
    // Dumped once here; the handler holds its own copy of the body.
    const std::string body = manifest.dump();
    route_observed(MANIFEST, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }

  // Notes the status as each request arrives, then answers.
  void route_observed(const std::string& path, LoopbackServer::Handler handler) {
    // The status is noted under mutex_ before the handler answers, so the manifest request records
    // "checking" and the package request "downloading".
    server_.route(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(status());
      }
      handler(req, res);
    });
  }

  // A check from RUNNING with the fixture's setup and shared updates_.
  void run() { updater::run_check(&setup_, RUNNING, updates_); }

  // Returned as a copy taken under the lock, since server threads may still append.
  std::vector<Status> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  // True when neither link exists and the versions folder is empty or missing. symlink_status
  // counts a dangling link as present, and the error_code makes a missing folder yield no entries
  // rather than throw.
  bool nothing_installed() const {
    std::error_code ec;
    // Copy of the InstallPaths, read only.
    const auto data = *setup_.paths;
    if (fs::exists(fs::symlink_status(data.data / "current", ec))) return false;
    if (fs::exists(fs::symlink_status(data.bin / "vantrel-desktop", ec))) return false;
    // Any entry at all, file, folder or link, counts as something installed.
    for (const auto& e : fs::directory_iterator(data.data / "versions", ec)) {
      (void)e;
      return false;
    }
    return true;
  }

  // True when the downloads folder is empty or absent; the error_code turns a missing folder into
  // an empty listing.
  bool no_download_left() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(setup_.paths->downloads, ec)) {
      (void)e;
      return false;
    }
    return true;
  }

  // The state every failed first install must end in: error with no version, `busy` released, no
  // restart attempted, nothing installed and no download left.
  void expect_failed(const std::string& why) {
    EXPECT_EQ(status(), (Status{"error", std::nullopt})) << why;
    EXPECT_FALSE(updates_.busy.load()) << why;
    EXPECT_TRUE(restarted_with_.empty()) << why;
    EXPECT_TRUE(nothing_installed()) << why;
    EXPECT_TRUE(no_download_left()) << why;
  }

  // Created in SetUpTestSuite and shared by every test in the suite.
  static TempDir* shared_;
  static TestCa* ca_;
  static Key* key_;
  static Key* other_key_;

  TempDir home_;
  // Built from the suite CA, whose file SetUp passes as extra_ca_file; clearing that file makes
  // this server untrusted.
  LoopbackServer server_{ca_};
  // Holds `busy` and the status; it persists across every run_check within one test.
  updater::Updates updates_;
  updater::UpdaterSetup setup_;
  std::mutex mutex_;
  std::vector<Status> seen_;
  std::vector<std::string> restarted_with_;
  std::vector<fs::path> placed_;
  // Success unless a test sets an error to make the restart fail.
  base::Status restart_result_ = base::Status::success();
  // The package the route serves, read at request time.
  std::string package_bytes_;
};

TempDir* UpdaterCheck::shared_ = nullptr;
TestCa* UpdaterCheck::ca_ = nullptr;
Key* UpdaterCheck::key_ = nullptr;
Key* UpdaterCheck::other_key_ = nullptr;

// The whole successful path: manifest, package, signature, trial, install, stable link and
// restart.
TEST_F(UpdaterCheck, NewerSignedPackageIsInstalledAndTheRestartGetsItsPathAndOurArguments) {
  publish(NEW);
  run();

  // One entry per request plus one from the restart hook: checking at the manifest, downloading at
  // the package, restarting at the restart.
  EXPECT_EQ(seen(), (std::vector<Status>{{"checking", std::nullopt},
                                         {"downloading", NEW},
                                         {"restarting", NEW}}));
  EXPECT_EQ(status(), (Status{"restarting", NEW}));
  EXPECT_TRUE(updates_.busy.load());  // the program is on its way out

  const auto& paths = *setup_.paths;
  // canonical follows the links, giving the versions/0.7.0 path the restart must receive.
  const fs::path program = fs::canonical(paths.data / "versions" / NEW / "vantrel-desktop");
  EXPECT_EQ(restarted_with_, (std::vector<std::string>{program.string(), "--minimized", "two words"}));
  EXPECT_EQ(fs::read_symlink(paths.data / "current"), fs::path("versions") / NEW);
  EXPECT_EQ(fs::read_symlink(paths.bin / "vantrel-desktop"), paths.data / "current/vantrel-desktop");
  EXPECT_TRUE(no_download_left());
  // The desktop's entries start the stable path from now on.
  EXPECT_EQ(placed_, std::vector<fs::path>{paths.bin / "vantrel-desktop"});

  // Exactly the manifest and then the package; no retries or extra requests.
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[1].headers.at("accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "vantrel-desktop/" + RUNNING);
  // No credentials are sent to the update server.
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

// A restart that reports an error makes the updater undo the links, first for a first install and
// then for an update.
TEST_F(UpdaterCheck, ARestartThatFailsLeavesErrorAndSwitchesTheLinksBack) {
  // A first install: afterwards nothing is installed and the desktop's
  // entries start the running program again.
  setup_.running_program = outside_program(RUNNING);
  // The hook will return "exec failed", so the install completes and the restart is attempted and
  // then undone.
  publish(NEW);
  restart_result_ = base::error("exec failed");
  run();
  EXPECT_EQ(status(), (Status{"error", std::nullopt}));
  EXPECT_FALSE(updates_.busy.load());
  // The restart was attempted: the program plus the two launch arguments gives 3 entries.
  EXPECT_EQ(restarted_with_.size(), 3u);
  EXPECT_TRUE(nothing_installed());
  // Placed twice: the stable path on install, then the running program again once the install is
  // undone.
  EXPECT_EQ(placed_, (std::vector<fs::path>{setup_.paths->bin / "vantrel-desktop", *setup_.running_program}));

  // An update: the version that runs is current again.
  restart_result_ = base::Status::success();
  // A successful install of NEW first, so the next offer is an update from NEW.
  install_first(NEW);
  const auto& paths = *setup_.paths;
  restart_result_ = base::error("exec failed");
  placed_.clear();
  publish("0.8.0");
  // The check runs as NEW, the version now installed.
  updater::run_check(&setup_, NEW, updates_);
  EXPECT_EQ(status(), (Status{"error", std::nullopt}));
  EXPECT_EQ(fs::read_symlink(paths.data / "current"), fs::path("versions") / NEW);
  EXPECT_EQ(fs::read_symlink(paths.bin / "vantrel-desktop"), paths.data / "current/vantrel-desktop");
  EXPECT_FALSE(fs::exists(paths.data / "versions/0.8.0"));
  // The stable path is placed on the switch and again on the switch back to NEW.
  EXPECT_EQ(placed_, (std::vector<fs::path>{paths.bin / "vantrel-desktop", paths.bin / "vantrel-desktop"}));
}

TEST_F(UpdaterCheck, AVersionThatCannotStartIsNeverSwitchedTo) {
  install_first(NEW);
  // Bounds each trial start; the "never answers" case ends only through this limit.
  setup_.trial_limit = 1s;
  struct Case {
    const char* name;
    std::string program;
  };
  const Case cases[] = {
      {"exits 127 at start (a missing library)", "#!/bin/sh\nexit 127\n"},
      {"cannot be executed", "#!/nonexistent/interpreter\n"},
      {"names another version", "#!/bin/sh\necho 0.7.9\n"},
      {"never answers", "#!/bin/sh\nexec sleep 30\n"},
  };
  // Each program is offered as 0.8.0 while NEW is installed and running, and each must be refused.
  for (const auto& c : cases) expect_refused("0.8.0", c.program, NEW, c.name);
}

// Whether `pid` runs: a zombie has ended.
bool running(pid_t pid) {
  // The state letter follows the last ')' since the command name inside the parentheses may hold
  // spaces or ')'. For "123 (sleep) S ..." the paren is at index 10 and the state at 12, 'S'.
  const std::string text = read_all("/proc/" + std::to_string(pid) + "/stat");
  const auto close_paren = text.rfind(')');
  // Text too short to hold a state letter after the paren, such as for a process already gone,
  // counts as not running.
  if (close_paren == std::string::npos || close_paren + 2 >= text.size()) return false;
  const char state = text[close_paren + 2];
  // Z is a zombie and X is dead; every other state is treated as running.
  return state != 'Z' && state != 'X';
}

// Polls every 5 ms until the process ends or `limit` passes, then checks once more, so an end
// right at the limit still counts.
bool ends_within(pid_t pid, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (running(pid) && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
  return !running(pid);
}

// A script line that starts `command` in the background, noting its process
// id in `pid_file` first.
std::string noted(const std::string& how, const fs::path& pid_file, const std::string& command) {
  // sh -c gets the quoted pid file as $0; the inner shell writes its own pid and then execs
  // `command`, so the noted pid is the command's. `how` is "" or "setsid", and the trailing & puts
  // it in the background. `command` sits inside single quotes, so it must hold none.
  return how + " sh -c 'echo $$ > \"$0\"; exec " + command + "' " + shell_quote(pid_file.string()) +
         " &";
}

// A script line that waits until the process id is noted.
std::string wait_for(const fs::path& pid_file) {
  // -s waits for a non-empty file, so the script answers only after the pid is written.
  return "while [ ! -s " + shell_quote(pid_file.string()) + " ]; do sleep 0.01; done\n";
}

TEST_F(UpdaterCheck, ANewVersionThatLeavesAnythingRunningIsRefusedAndEverythingItStartedIsEnded) {
  install_first(NEW);
  // Long enough for the scripts to note their pids and answer, short enough that the
  // never-answering case ends quickly.
  setup_.trial_limit = 2s;
  const fs::path pids = home_ / "pids";
  fs::create_directories(pids);
  struct Case {
    const char* name;
    std::string program;
  };
  // Pid files the cases write; a case uses one or the other.
  const auto child = pids / "child";
  const auto daemon = pids / "daemon";
  // The daemon's descriptors go to /dev/null, so it holds no pipe of the trial run and is found
  // only as a leftover process.
  const std::string closed = " </dev/null >/dev/null 2>&1";
  const Case cases[] = {
      {"a child that keeps the output pipe",
       "#!/bin/sh\n" + noted("", child, "sleep 3131") + "\n" + wait_for(child) + "echo 0.8.0\n"},
      {"a setsid daemon with its output closed",
       "#!/bin/sh\n(" + noted("setsid", daemon, "sleep 3132" + closed) + ")" + closed + "\n" + wait_for(daemon) +
           "echo 0.8.0\n"},
      {"a child left by a program that fails",
       "#!/bin/sh\n" + noted("", child, "sleep 3133") + "\n" + wait_for(child) + "exit 3\n"},
      {"a daemon left by a program that never answers",
       "#!/bin/sh\n(" + noted("setsid", daemon, "sleep 3134" + closed) + ")" + closed + "\n" + wait_for(daemon) +
           "exec sleep 3135\n"},
  };
  for (const auto& c : cases) {
    // Old pid files are removed, so a pid from an earlier case is not read again.
    for (const auto& f : {child, daemon}) fs::remove(f);
    expect_refused("0.8.0", c.program, NEW, c.name);
    for (const auto& f : {child, daemon}) {
      // This case noted no process in this file.
      if (!fs::exists(f)) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(read_all(f)));
      // Everything the refused version started must be gone after the refusal, within 10 s.
      EXPECT_TRUE(ends_within(pid, 10s)) << c.name << ": " << f.filename();
      // Anything still alive is killed, so a failed case leaves no process behind.
      if (running(pid)) ::kill(pid, SIGKILL);
    }
  }
}

// Stray lines on standard error, and a name line or padding on standard output, must not hide the
// version.
TEST_F(UpdaterCheck, TheVersionIsReadFromStandardOutputAloneWhateverGoesToStandardError) {
  const std::string preload = "ERROR: ld.so: object 'libgone.so' from LD_PRELOAD cannot be preloaded: ignored.";
  struct Case {
    const char* name;
    std::string program;
  };
  const Case cases[] = {
      {"a loader note before the version", "#!/bin/sh\necho \"" + preload + "\" >&2\necho " + NEW + "\n"},
      {"a warning after the version", "#!/bin/sh\necho " + NEW + "\necho 'warning: no tray host' >&2\n"},
      {"a name line and blank lines around the version",
       "#!/bin/sh\necho 'Vantrel Desktop'\nprintf '  " + NEW + " \\r\\n\\n\\n'\necho oops >&2\n"},
  };
  for (const auto& c : cases) {
    // Settings restored, since publish and the install below change the fixture's state.
    SetUp();
    publish(NEW, {{"vantrel-desktop", c.program, 0755}});
    run();
    EXPECT_EQ(status(), (Status{"restarting", NEW})) << c.name;
    // Released by hand after the successful restart, so the next case can check.
    updates_.busy.store(false);
    // With data and bin removed, each case is a first install again.
    fs::remove_all(home_ / "data");
    fs::remove_all(home_ / "bin");
  }
}

TEST_F(UpdaterCheck, NoNewerVersionIsUpToDate) {
  // An equal, an older and a prerelease of the running version, none of them newer.
  for (const char* offered : {"0.6.3", "0.6.2", "0.6.3-rc.1"}) {
    publish(offered);
    run();
    EXPECT_EQ(status(), (Status{"up_to_date", std::nullopt})) << offered;
    EXPECT_FALSE(updates_.busy.load());
  }
  // No package was fetched for the version equal to the running one.
  EXPECT_EQ(server_.requests_to("/pkg/0.6.3.tar.gz"), 0u);
  EXPECT_TRUE(nothing_installed());
}

// Each case makes one step fail and expects the fixture's failed state, with no x written outside
// the unpack folder.
TEST_F(UpdaterCheck, EveryFailureEndsInErrorWithNothingSwapped) {
  struct Case {
    const char* name;
    std::function<void(UpdaterCheck&)> arrange;
  };
  const Case cases[] = {
      {"package byte flipped",
       [](UpdaterCheck& t) {
         t.publish(NEW);
         // Flips one bit of the middle byte after signing; the route reads package_bytes_ when
         // asked, so the served bytes no longer match the signature.
         t.package_bytes_[t.package_bytes_.size() / 2] ^= 0x20;
       }},
      {"signed by another key", [](UpdaterCheck& t) {
         t.publish(NEW);
         // The trusted key is replaced after signing with key_, so the signature does not verify.
         t.setup_.settings.pubkey = other_key_->pubkey;
       }},
      {"signed for another version", [](UpdaterCheck& t) { t.publish(NEW, {}, "version:0.7.1"); }},
      {"package missing (404)", [](UpdaterCheck& t) {
         t.publish(NEW);
         // The package route now answers 404.
         t.server_.answer("/pkg/" + NEW + ".tar.gz", 404, "Not Found", "text/plain");
       }},
      {"package over the size bound", [](UpdaterCheck& t) {
         t.publish(NEW);
         // A 256 KiB bound against a route that sends 4 MiB.
         t.setup_.limits.max_package = 256 * 1024;
         t.server_.endless("/pkg/" + NEW + ".tar.gz", 4 * 1024 * 1024);
       }},
      {"server stalls mid-package", [](UpdaterCheck& t) {
         t.publish(NEW);
         // One second of low speed is allowed while the route stalls after 10 bytes.
         t.setup_.limits.low_speed_time = 1s;
         t.server_.stall("/pkg/" + NEW + ".tar.gz", t.package_bytes_, 10);
       }},
      {"tarball with ../x", [](UpdaterCheck& t) {
         t.publish(NEW, {{"vantrel-desktop", "#!/bin/sh\n", 0755}, {"../x", "escaped"}});
       }},
      {"tarball without the program", [](UpdaterCheck& t) {
         t.publish(NEW, {{"readme.txt", "nothing to run"}});
       }},
      {"package redirected to plain http", [](UpdaterCheck& t) {
         t.publish(NEW);
         // The package request is redirected to plain http, which must not be followed.
         t.server_.redirect("/pkg/" + NEW + ".tar.gz", "http://127.0.0.1:9/pkg.tar.gz");
       }},
      {"untrusted server certificate", [](UpdaterCheck& t) {
         t.publish(NEW);
         // Without the CA file the loopback server's certificate does not chain to a trusted root.
         t.setup_.settings.extra_ca_file.reset();
       }},
      {"signed without a version", [](UpdaterCheck& t) {
         // A trusted comment with no version field at all.
         t.publish(NEW, {}, "timestamp:1700000000\tfile:package.tar.gz");
       }},
      {"package trickles past the download's time limit", [](UpdaterCheck& t) {
         t.publish(NEW);
         t.setup_.limits.package_total = 1s;
         // The total download time is bounded at 1 s while the route sends the package in small
         // pieces with pauses.
         t.server_.trickle("/pkg/" + NEW + ".tar.gz", t.package_bytes_, 8, 100ms);
       }},
  };
  for (const auto& c : cases) {
    // Only the fields SetUp assigns are restored; the limits changed by earlier cases are not
    // among them.
    SetUp();  // fresh settings for each case
    c.arrange(*this);
    run();
    expect_failed(c.name);
    EXPECT_EQ(fs::exists(home_ / "x"), false) << c.name;
  }
  // One of them may leave the versions folder itself, never a version in it.
  EXPECT_FALSE(fs::exists(setup_.paths->data / "current"));
}

TEST_F(UpdaterCheck, EndpointsAreAskedInOrderWithThePartsOutcomes) {
  // A second server that answers the running version in flat form, so reaching it gives
  // "up_to_date".
  LoopbackServer second{ca_};
  const std::string up_to_date = Json{{"version", RUNNING}, {"url", "https://e.test/p"}, {"signature", "s"}}.dump();
  second.answer(MANIFEST, 200, up_to_date, "application/json");
  // A port that refuses connections: a server that has stopped.
  std::string refused;
  {
    // gone is destroyed at the end of this block, so its port refuses connections.
    LoopbackServer gone{ca_};
    refused = gone.url(MANIFEST);
  }
  struct Case {
    const char* name;
    std::function<void()> first;  // arranges the first endpoint
    std::vector<std::string> endpoints;
    const char* outcome;
    std::size_t second_asked;
  };
  const std::string first = server_.url(MANIFEST);
  const Case cases[] = {
      {"204 stops", [&] { server_.answer(MANIFEST, 204, ""); }, {first, second.url(MANIFEST)}, "up_to_date", 0},
      {"500 goes to the next", [&] { server_.answer(MANIFEST, 500, "oops", "text/plain"); },
       {first, second.url(MANIFEST)}, "up_to_date", 1},
      {"unreachable goes to the next", [] {}, {refused, second.url(MANIFEST)}, "up_to_date", 1},
      {"not JSON fails at once", [&] { server_.answer(MANIFEST, 200, "<html>hi</html>", "text/html"); },
       {first, second.url(MANIFEST)}, "error", 0},
      {"invalid manifest goes to the next",
       [&] { server_.answer(MANIFEST, 200, R"({"version":"V1.0.0","url":"https://e.test/p","signature":"s"})"); },
       {first, second.url(MANIFEST)}, "up_to_date", 1},
      {"500 alone fails", [&] { server_.answer(MANIFEST, 500, ""); }, {first}, "error", 0},
      {"unreachable then 500 fails", [&] { server_.answer(MANIFEST, 500, ""); }, {refused, first}, "error", 0},
      {"redirect to https is followed", [&] { server_.redirect(MANIFEST, second.url(MANIFEST)); }, {first},
       "up_to_date", 1},
      {"redirect to http is refused", [&] { server_.redirect(MANIFEST, "http://127.0.0.1:9/m.json"); }, {first},
       "error", 0},
      {"manifest over the size bound", [&] { server_.endless(MANIFEST, 2 * 1024 * 1024); }, {first}, "error", 0},
      {"platform form without this computer",
       [&] {
         // The platform form with only a Windows entry leaves nothing for this computer.
         serve_manifest(Json{{"version", RUNNING}, {"platforms", {{"windows-x86_64", {{"url", "https://e.test/p"}, {"signature", "s"}}}}}});
       },
       {first}, "error", 0},
  };
  for (const auto& c : cases) {
    // second keeps its count across cases, so each case measures only its own requests.
    const std::size_t before = second.requests_to(MANIFEST);
    c.first();
    setup_.settings.endpoints = c.endpoints;
    run();
    EXPECT_EQ(status().state, c.outcome) << c.name;
    EXPECT_FALSE(updates_.busy.load()) << c.name;
    EXPECT_EQ(second.requests_to(MANIFEST) - before, c.second_asked) << c.name;
  }
}

TEST_F(UpdaterCheck, ACheckWhileAnotherDownloadsEndsAtOnce) {
  publish(NEW);
  std::atomic<bool> stalled{false}, release{false};
  const std::string bytes = package_bytes_;
  // Sends 10 bytes, then blocks until release and returns false, so the first check holds `busy`
  // in "downloading" as long as the test needs.
  server_.route("/pkg/" + NEW + ".tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(bytes.data(), 10);
                               stalled.store(true);
                               while (!release.load()) std::this_thread::sleep_for(1ms);
                               return false;  // ends short of the announced length
                             });
  });
  // The first check runs in its own thread and stalls in the download.
  std::thread first([&] { run(); });
  while (!stalled.load()) std::this_thread::sleep_for(1ms);
  // A check started while `busy` is held ends at once, without asking the server.
  run();  // finds `busy` held
  // The status is still the first check's.
  EXPECT_EQ(status(), (Status{"downloading", NEW}));
  EXPECT_TRUE(updates_.busy.load());
  release.store(true);
  first.join();
  // A single manifest request, so the second check made none.
  EXPECT_EQ(server_.requests_to(MANIFEST), 1u);
  // Released, the first check gets a short package and fails, releasing `busy`.
  EXPECT_EQ(status(), (Status{"error", std::nullopt}));
  EXPECT_FALSE(updates_.busy.load());
}

TEST_F(UpdaterCheck, PlainHttpOnlyWithTheInsecureSwitch) {
  // A server without TLS, so every URL it gives is plain http.
  LoopbackServer plain;
  const fs::path package = home_ / "plain.tar.gz";
  make_tarball(package, program_members(NEW));
  const std::string signature = sign(*key_, package, "version:" + NEW);
  plain.answer("/pkg.tar.gz", 200, read_all(package));
  // Flat form, pointing at the plain package and signed for NEW.
  plain.answer(MANIFEST, 200,
               Json{{"version", NEW}, {"url", plain.url("/pkg.tar.gz")}, {"signature", signature}}.dump(),
               "application/json");
  setup_.settings.endpoints = {plain.url(MANIFEST)};
  // Without the switch the plain endpoint is refused before any request reaches it.
  run();
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(plain.requests().size(), 0u);

  // With insecure_transport the same plain manifest and package install.
  setup_.settings.insecure_transport = true;
  run();
  EXPECT_EQ(status(), (Status{"restarting", NEW}));
}

// Each scenario as the program would meet it: what is installed, which
// program runs, and the version offered.
struct Scenario {
  // Names the scenario in failure messages.
  const char* name;
  std::optional<std::string> installed;  // installed before, by a whole check
  bool running_installed;                // the running program is that version
  std::string offered;
};

// popen runs the quoted path through the shell and reads all of its standard output; when popen
// fails the result is empty.
std::string output_of(const fs::path& program) {
  std::string out;
  FILE* f = ::popen(shell_quote(program.string()).c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (std::size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  ::pclose(f);
  return out;
}

// The last part of the link's target, for example "versions/0.7.0" gives "0.7.0"; nullopt when the
// path is missing or not a link.
std::optional<std::string> link_folder(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  if (ec) return std::nullopt;
  return target.filename().string();
}

// Everything under `root`, links not followed, with each file's bytes and
// each link's target.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  // Relative path to content: file bytes, "-> target" for links and "/" for folders. Links to
  // folders are listed but not entered, and an error ends the walk quietly.
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) found[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_regular_file()) found[name] = read_all(it->path());
    else found[name] = "/";
  }
  return found;
}

TEST_F(UpdaterCheck, TheCleanUpAtStartRemovesOnlyTheUpdatersOwnFolders) {
  install_first(NEW);
  const auto& paths = *setup_.paths;
  const fs::path versions = paths.data / "versions";
  const fs::path mine = home_ / "mine";
  fs::create_directories(mine / "family-photos");
  write_all(mine / "family-photos/beach.jpg", "jpeg");

  // Beside the version folders: the user's own things, a link named like a
  // version, and what an unfinished update left.
  fs::create_directories(versions / "family-photos");
  write_all(versions / "family-photos/beach.jpg", "jpeg");
  write_all(versions / "notes.txt", "notes");
  write_all(versions / "0.5.0.txt", "a file named after a version");
  // A link named like a version that points into the user's folder; it must neither be removed nor
  // followed.
  fs::create_directory_symlink(mine, versions / "0.4.0");
  // A whole old version folder that is neither current nor the running one.
  fs::create_directories(versions / "0.6.0/share");
  // A leftover unpack folder named after a version.
  fs::create_directories(versions / "0.8.0_Ab12Cd");
  // A leftover download folder; keep.txt beside it is the user's.
  fs::create_directories(paths.downloads / "update-Xy34Zw");
  write_all(paths.downloads / "update-Xy34Zw/package", "half");
  write_all(paths.downloads / "keep.txt", "mine");
  // Snapshot taken to show the user's folder is untouched, including through the 0.4.0 link.
  const auto user_things = tree_of(home_.path() / "mine");

  // The running program's folder, versions/0.7.0, is passed so it is kept.
  updater::remove_stale_updates(paths, setup_.running_program->parent_path());
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(versions)) left.insert(e.path().filename().string());
  // Only 0.6.0, 0.8.0_Ab12Cd and the update folder are gone.
  EXPECT_EQ(left, (std::set<std::string>{NEW, "family-photos", "notes.txt", "0.5.0.txt", "0.4.0"}));
  EXPECT_EQ(read_all(versions / "family-photos/beach.jpg"), "jpeg");
  EXPECT_EQ(read_all(versions / "notes.txt"), "notes");
  EXPECT_EQ(tree_of(mine), user_things);
  EXPECT_FALSE(fs::exists(paths.downloads / "update-Xy34Zw"));
  EXPECT_EQ(read_all(paths.downloads / "keep.txt"), "mine");

  // `versions` as a link to a folder of the user's: neither is touched.
  const fs::path elsewhere = home_ / "elsewhere";
  // versions becomes a link to a folder of the user's.
  fs::rename(versions, elsewhere);
  fs::create_directory_symlink(elsewhere, versions);
  // A folder that would be removed if the link were followed.
  fs::create_directories(elsewhere / "0.6.0");
  const auto before = tree_of(elsewhere);
  updater::remove_stale_updates(paths, setup_.running_program->parent_path());
  EXPECT_TRUE(fs::is_symlink(versions));
  EXPECT_EQ(fs::read_symlink(versions), elsewhere);
  EXPECT_EQ(tree_of(elsewhere), before);
  EXPECT_EQ(tree_of(mine), user_things);
  // The installed program still starts through current.
  EXPECT_EQ(output_of(paths.data / "current/vantrel-desktop"), NEW + "\n");
}

// A kill at each step of an update, a reinstall of the version `current`
// holds and a first install, then a start: the program that ran still runs,
// what `current` and the stable path start is a whole version, and nothing
// else of the unfinished install is left.
TEST_F(UpdaterCheck, AKillAtEachStepOfAnInstallLeavesAWorkingProgramAndNoLeftover) {
  using Step = updater::InstallStep;
  // nullopt stands for a kill during the download; each other step kills the child when
  // install_reached reports it.
  const std::optional<Step> steps[] = {std::nullopt,  // during the download
                                       Step::unpacking, Step::unpacked, Step::tried, Step::previous_made,
                                       Step::previous_switched, Step::current_made, Step::current_switched,
                                       Step::stable_link_made};
  // Update from the installed version, reinstall of the installed version by an outside copy, and
  // a first install.
  const Scenario scenarios[] = {
      {"update", NEW, true, "0.8.0"},
      {"reinstall by an older copy", NEW, false, NEW},
      {"first install", std::nullopt, false, NEW},
  };
  // Moves all three install folders under `root`.
  auto use_root = [this](const fs::path& root) {
    setup_.paths = updater::InstallPaths{root / "data/vantrel-desktop", root / "bin", root / "cache/updates"};
  };
  // Numbers the copy of each step so every step works on fresh folders.
  int round = 0;
  for (const auto& sc : scenarios) {
    // What is installed before, made once and copied for each step.
    const fs::path made = home_ / (std::string("made-") + std::to_string(round));
    use_root(made);
    // Cleared so the install_first below runs whole.
    setup_.install_reached = nullptr;
    setup_.running_program = outside_program(RUNNING);
    std::string running_version = RUNNING;
    if (sc.installed) {
      install_first(*sc.installed);
      if (sc.running_installed) running_version = *sc.installed;
    }
    for (const auto& step : steps) {
      const std::string where = std::string(sc.name) + ", step " +
                                (step ? std::to_string(static_cast<int>(*step)) : std::string("download"));
      const fs::path root = home_ / ("round-" + std::to_string(round++));
      // Made even when nothing is installed, so the copy has a source.
      fs::create_directories(made);
      // copy_symlinks copies links as links: current, relative, still works in the copy.
      fs::copy(made, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      use_root(root);
      // The stable link's target is absolute and points into `made`, so it is redone to point into
      // this copy.
      if (fs::is_symlink(root / "bin/vantrel-desktop")) {
        fs::remove(root / "bin/vantrel-desktop");
        fs::create_symlink(root / "data/vantrel-desktop/current/vantrel-desktop", root / "bin/vantrel-desktop");
      }
      setup_.running_program = outside_program(RUNNING);
      if (sc.running_installed)
        setup_.running_program = fs::canonical(root / "data/vantrel-desktop/current/vantrel-desktop");
      const fs::path running = *setup_.running_program;
      // Whether the stable link existed before, so it can be checked after the kill.
      const bool had_stable_link = fs::is_symlink(setup_.paths->bin / "vantrel-desktop");
      publish(sc.offered);
      // The download kill needs the package to stall after its first bytes.
      if (!step) server_.stall("/pkg/" + sc.offered + ".tar.gz", package_bytes_, 10);

      // The check runs in a child, so SIGKILL ends it mid-install as a real kill would.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        // The hook kills the child at the chosen step.
        if (step) setup_.install_reached = [at = *step](Step reached) {
          if (reached == at) ::raise(SIGKILL);
        };
        updater::run_check(&setup_, running_version, updates_);
        ::_exit(0);
      }
      // The parent waits, up to 30 s, until the package file has bytes, then kills.
      if (!step) {
        // Killed once the package has begun to arrive.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        auto arriving = [&] {
          std::error_code ec;
          for (const auto& e : fs::recursive_directory_iterator(setup_.paths->downloads, ec))
            if (e.path().filename() == "package" && fs::file_size(e.path(), ec) > 0) return true;
          return false;
        };
        while (!arriving() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
        ::kill(child, SIGKILL);
      }
      int wstatus = 0;
      // The child has ended, by SIGKILL or by exit.
      ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
      // A first install has no way back to record: it runs to its end there.
      if (!sc.installed && step == Step::previous_made) {
        EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << where;
      } else {
        EXPECT_TRUE(WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL) << where;
      }

      // The next start.
      const auto& paths = *setup_.paths;
      // What the next start does before anything else.
      updater::remove_stale_updates(paths, running.parent_path());

      // The program that ran before still works.
      EXPECT_EQ(output_of(running), running_version + "\n") << where;
      const auto current = link_folder(paths.data / "current");
      const auto previous = link_folder(paths.data / "previous");
      // current may start the version that ran, the one offered, or the one installed before; "-"
      // matches nothing when there was none.
      const std::string whole_versions[] = {running_version + "\n", sc.offered + "\n",
                                            sc.installed.value_or("-") + "\n"};
      if (current) {
        const std::string said = output_of(paths.data / "current/vantrel-desktop");
        EXPECT_NE(std::find(std::begin(whole_versions), std::end(whole_versions), said), std::end(whole_versions))
            << where << ": " << said;
      }
      // A stable link that existed is never lost.
      if (had_stable_link) {
        EXPECT_TRUE(fs::is_symlink(paths.bin / "vantrel-desktop")) << where;
      }
      // When the stable link exists, it starts what current starts.
      if (fs::is_symlink(paths.bin / "vantrel-desktop")) {
        EXPECT_TRUE(current.has_value()) << where;  // never dangling
        EXPECT_EQ(output_of(paths.bin / "vantrel-desktop"), output_of(paths.data / "current/vantrel-desktop"))
            << where;
      }
      // An update must leave the earlier version reachable.
      if (sc.installed) {
        // The version installed before is still there, as current or as the way back.
        const bool kept = (current && output_of(paths.data / "versions" / *current / "vantrel-desktop") ==
                                          *sc.installed + "\n") ||
                          (previous && output_of(paths.data / "versions" / *previous / "vantrel-desktop") ==
                                           *sc.installed + "\n");
        EXPECT_TRUE(kept) << where;
      }
      // Nothing but what current, previous and the running program are.
      std::set<std::string> expected;
      // The only version folders allowed: current, previous and the running program's.
      for (const auto& name : {current, previous})
        if (name) expected.insert(*name);
      std::error_code ec;
      // The running program's folder counts only when it is inside versions.
      if (running.parent_path().parent_path() == fs::weakly_canonical(paths.data / "versions", ec))
        expected.insert(running.parent_path().filename().string());
      std::set<std::string> found;
      for (const auto& e : fs::directory_iterator(paths.data / "versions", ec))
        found.insert(e.path().filename().string());
      EXPECT_EQ(found, expected) << where;
      // No *.new link from an unfinished switch is left.
      for (const auto& e : fs::directory_iterator(paths.data, ec))
        EXPECT_NE(e.path().extension(), ".new") << where << ": " << e.path();
      // The downloads folder itself is gone after the start's clean-up.
      EXPECT_FALSE(fs::exists(paths.downloads)) << where;
      server_.route("/pkg/" + sc.offered + ".tar.gz", nullptr);
    }
  }
}

}  // namespace

// Whole update checks against a loopback HTTPS server with a test CA: the
// manifest exchange, the download, the signature, the install and the
// restart hook; and every failure ending in "error" with `busy` released.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "unit/updater_support.h"
#include "updater/updater.h"
#include "updater_tls_server.h"

namespace {

using namespace updater_test;
using namespace std::chrono_literals;
using base::Json;
namespace fs = std::filesystem;

const std::string MANIFEST = "/updates/desktop.json";
const std::string RUNNING = "0.6.3";
const std::string NEW = "0.7.0";

struct Status {
  std::string state;
  std::optional<std::string> version;
  bool operator==(const Status&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Status& s) {
  return os << s.state << "(" << s.version.value_or("") << ")";
}

class UpdaterCheck : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    shared_ = new TempDir;
    ca_ = new TestCa(make_test_ca(shared_->path() / "ca"));
    key_ = new Key(make_key(shared_->path(), "release"));
    other_key_ = new Key(make_key(shared_->path(), "other"));
  }
  static void TearDownTestSuite() {
    delete key_;
    delete other_key_;
    delete ca_;
    delete shared_;
  }

  void SetUp() override {
    setup_.settings.endpoints = {server_.url(MANIFEST)};
    setup_.settings.pubkey = key_->pubkey;
    setup_.settings.extra_ca_file = ca_->ca_file;
    setup_.paths = updater::InstallPaths{home_ / "data/vantrel-desktop", home_ / "bin",
                                         home_ / "cache/updates"};
    setup_.launch_args = {"--minimized", "two words"};
    setup_.restart = [this](const fs::path& program, const std::vector<std::string>& args) {
      std::lock_guard<std::mutex> lock(mutex_);
      restarted_with_ = {program.string()};
      restarted_with_.insert(restarted_with_.end(), args.begin(), args.end());
      seen_.push_back(status());
      return restart_result_;
    };
  }

  Status status() {
    auto s = updater::get_update_status(updates_);
    return {s.state, s.version};
  }

  // A package of `version` with its signature, served at /pkg/<version>.tar.gz,
  // and a manifest listing it for this computer.
  void publish(const std::string& version, std::vector<Member> members = {},
               std::string trusted = "") {
    if (members.empty()) members = program_members(version);
    const fs::path package = home_ / ("package-" + version + ".tar.gz");
    make_tarball(package, members);
    const std::string signature = sign(*key_, package, trusted.empty() ? "version:" + version : trusted);
    serve_package(version, read_all(package));
    serve_manifest(Json{{"version", version},
                        {"platforms",
                         {{updater::platform_keys()[0],
                           {{"url", server_.url("/pkg/" + version + ".tar.gz")}, {"signature", signature}}},
                          {"windows-x86_64", {{"url", "https://e.test/x.msi"}, {"signature", "x"}}}}}});
  }

  void serve_package(const std::string& version, std::string bytes) {
    package_bytes_ = std::move(bytes);
    route_observed("/pkg/" + version + ".tar.gz", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(package_bytes_, "application/octet-stream");
    });
  }

  void serve_manifest(const Json& manifest) {
    const std::string body = manifest.dump();
    route_observed(MANIFEST, [body](const httplib::Request&, httplib::Response& res) {
      res.set_content(body, "application/json");
    });
  }

  // Notes the status as each request arrives, then answers.
  void route_observed(const std::string& path, LoopbackServer::Handler handler) {
    server_.route(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(status());
      }
      handler(req, res);
    });
  }

  void run() { updater::run_check(&setup_, RUNNING, updates_); }

  std::vector<Status> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

  bool nothing_installed() const {
    std::error_code ec;
    const auto data = *setup_.paths;
    if (fs::exists(fs::symlink_status(data.data / "current", ec))) return false;
    if (fs::exists(fs::symlink_status(data.bin / "vantrel-desktop", ec))) return false;
    for (const auto& e : fs::directory_iterator(data.data / "versions", ec)) {
      (void)e;
      return false;
    }
    return true;
  }

  bool no_download_left() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(setup_.paths->downloads, ec)) {
      (void)e;
      return false;
    }
    return true;
  }

  void expect_failed(const std::string& why) {
    EXPECT_EQ(status(), (Status{"error", std::nullopt})) << why;
    EXPECT_FALSE(updates_.busy.load()) << why;
    EXPECT_TRUE(restarted_with_.empty()) << why;
    EXPECT_TRUE(nothing_installed()) << why;
    EXPECT_TRUE(no_download_left()) << why;
  }

  static TempDir* shared_;
  static TestCa* ca_;
  static Key* key_;
  static Key* other_key_;

  TempDir home_;
  LoopbackServer server_{ca_};
  updater::Updates updates_;
  updater::UpdaterSetup setup_;
  std::mutex mutex_;
  std::vector<Status> seen_;
  std::vector<std::string> restarted_with_;
  base::Status restart_result_ = base::Status::success();
  std::string package_bytes_;
};

TempDir* UpdaterCheck::shared_ = nullptr;
TestCa* UpdaterCheck::ca_ = nullptr;
Key* UpdaterCheck::key_ = nullptr;
Key* UpdaterCheck::other_key_ = nullptr;

TEST_F(UpdaterCheck, NewerSignedPackageIsInstalledAndTheRestartGetsItsPathAndOurArguments) {
  publish(NEW);
  run();

  EXPECT_EQ(seen(), (std::vector<Status>{{"checking", std::nullopt},
                                         {"downloading", NEW},
                                         {"restarting", NEW}}));
  EXPECT_EQ(status(), (Status{"restarting", NEW}));
  EXPECT_TRUE(updates_.busy.load());  // the program is on its way out

  const auto& paths = *setup_.paths;
  const fs::path program = fs::canonical(paths.data / "versions" / NEW / "vantrel-desktop");
  EXPECT_EQ(restarted_with_, (std::vector<std::string>{program.string(), "--minimized", "two words"}));
  EXPECT_EQ(fs::read_symlink(paths.data / "current"), fs::path("versions") / NEW);
  EXPECT_EQ(fs::read_symlink(paths.bin / "vantrel-desktop"), paths.data / "current/vantrel-desktop");
  EXPECT_TRUE(no_download_left());

  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers.at("accept"), "application/json");
  EXPECT_EQ(requests[1].headers.at("accept"), "application/octet-stream");
  EXPECT_EQ(requests[0].headers.at("user-agent"), "vantrel-desktop/" + RUNNING);
  EXPECT_EQ(requests[0].headers.count("authorization"), 0u);
}

TEST_F(UpdaterCheck, ARestartThatFailsLeavesError) {
  publish(NEW);
  restart_result_ = base::error("exec failed");
  run();
  EXPECT_EQ(status(), (Status{"error", std::nullopt}));
  EXPECT_FALSE(updates_.busy.load());
  EXPECT_EQ(restarted_with_.size(), 3u);
}

TEST_F(UpdaterCheck, NoNewerVersionIsUpToDate) {
  for (const char* offered : {"0.6.3", "0.6.2", "0.6.3-rc.1"}) {
    publish(offered);
    run();
    EXPECT_EQ(status(), (Status{"up_to_date", std::nullopt})) << offered;
    EXPECT_FALSE(updates_.busy.load());
  }
  EXPECT_EQ(server_.requests_to("/pkg/0.6.3.tar.gz"), 0u);
  EXPECT_TRUE(nothing_installed());
}

TEST_F(UpdaterCheck, EveryFailureEndsInErrorWithNothingSwapped) {
  struct Case {
    const char* name;
    std::function<void(UpdaterCheck&)> arrange;
  };
  const Case cases[] = {
      {"package byte flipped",
       [](UpdaterCheck& t) {
         t.publish(NEW);
         t.package_bytes_[t.package_bytes_.size() / 2] ^= 0x20;
       }},
      {"signed by another key", [](UpdaterCheck& t) {
         t.publish(NEW);
         t.setup_.settings.pubkey = other_key_->pubkey;
       }},
      {"signed for another version", [](UpdaterCheck& t) { t.publish(NEW, {}, "version:0.7.1"); }},
      {"package missing (404)", [](UpdaterCheck& t) {
         t.publish(NEW);
         t.server_.answer("/pkg/" + NEW + ".tar.gz", 404, "Not Found", "text/plain");
       }},
      {"package over the size bound", [](UpdaterCheck& t) {
         t.publish(NEW);
         t.setup_.limits.max_package = 256 * 1024;
         t.server_.endless("/pkg/" + NEW + ".tar.gz", 4 * 1024 * 1024);
       }},
      {"server stalls mid-package", [](UpdaterCheck& t) {
         t.publish(NEW);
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
         t.server_.redirect("/pkg/" + NEW + ".tar.gz", "http://127.0.0.1:9/pkg.tar.gz");
       }},
      {"untrusted server certificate", [](UpdaterCheck& t) {
         t.publish(NEW);
         t.setup_.settings.extra_ca_file.reset();
       }},
  };
  for (const auto& c : cases) {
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
  LoopbackServer second{ca_};
  const std::string up_to_date = Json{{"version", RUNNING}, {"url", "https://e.test/p"}, {"signature", "s"}}.dump();
  second.answer(MANIFEST, 200, up_to_date, "application/json");
  // A port that refuses connections: a server that has stopped.
  std::string refused;
  {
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
         serve_manifest(Json{{"version", RUNNING}, {"platforms", {{"windows-x86_64", {{"url", "https://e.test/p"}, {"signature", "s"}}}}}});
       },
       {first}, "error", 0},
  };
  for (const auto& c : cases) {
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
  server_.route("/pkg/" + NEW + ".tar.gz", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset == 0) return sink.write(bytes.data(), 10);
                               stalled.store(true);
                               while (!release.load()) std::this_thread::sleep_for(1ms);
                               return false;  // ends short of the announced length
                             });
  });
  std::thread first([&] { run(); });
  while (!stalled.load()) std::this_thread::sleep_for(1ms);
  run();  // finds `busy` held
  EXPECT_EQ(status(), (Status{"downloading", NEW}));
  EXPECT_TRUE(updates_.busy.load());
  release.store(true);
  first.join();
  EXPECT_EQ(server_.requests_to(MANIFEST), 1u);
  EXPECT_EQ(status(), (Status{"error", std::nullopt}));
  EXPECT_FALSE(updates_.busy.load());
}

TEST_F(UpdaterCheck, PlainHttpOnlyWithTheInsecureSwitch) {
  LoopbackServer plain;
  const fs::path package = home_ / "plain.tar.gz";
  make_tarball(package, program_members(NEW));
  const std::string signature = sign(*key_, package, "version:" + NEW);
  plain.answer("/pkg.tar.gz", 200, read_all(package));
  plain.answer(MANIFEST, 200,
               Json{{"version", NEW}, {"url", plain.url("/pkg.tar.gz")}, {"signature", signature}}.dump(),
               "application/json");
  setup_.settings.endpoints = {plain.url(MANIFEST)};
  run();
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(plain.requests().size(), 0u);

  setup_.settings.insecure_transport = true;
  run();
  EXPECT_EQ(status(), (Status{"restarting", NEW}));
}

}  // namespace

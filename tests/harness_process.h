#pragma once
// Runs vantrel-harness as a child process with its own XDG_CONFIG_HOME and
// calls its bridge. Its home, data, state, cache and runtime folders are under the
// same folder unless the test names its own: the harness starts as the
// program does and removes what a killed run left in them.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/http_client.h"
#include "base/json.h"
#include "child_process.h"
#include "temp_dir.h"

namespace testing_harness {

class Harness {
 public:
  // `error_file`, when named, takes what the harness writes on standard error.
  explicit Harness(const std::filesystem::path& xdg, testing_child::ChildProcess::Env env = {},
                   const std::filesystem::path& error_file = {})
      : child_(HARNESS_PATH, {}, with_config_home(xdg, std::move(env)), error_file.string()) {
    // A loaded machine may take long to start it: the test's own time-out is
    // the bound, and a harness that ends says nothing.
    std::string first = child_.read_line(std::chrono::hours(24));
    if (std::sscanf(first.c_str(), "PORT %d", &port_) != 1) port_ = 0;
  }
  ~Harness() {
    child_.terminate();
    child_.wait();
  }
  int port() const { return port_; }
  pid_t pid() const { return child_.pid(); }

  // Sends the signal and waits: the harness's exit code, or 128 + the signal
  // that ended it.
  int stop(int signal) {
    ::kill(child_.pid(), signal);
    return child_.wait_exit_code();
  }

  // Sends the signal: the exit code (as stop gives it) once the harness ended
  // within `guard`; -1 when it did not, and it is then killed.
  int stop_within(int signal, std::chrono::milliseconds guard) {
    ::kill(child_.pid(), signal);
    const int code = child_.exit_code_within(guard);
    if (code == -1) ::kill(child_.pid(), SIGKILL);
    return code;
  }

  // The exit code once the harness ended by itself (a hang guard of two
  // minutes); -1 while it still runs.
  int ended() { return child_.exit_code_within(std::chrono::minutes(2)); }

  base::Json call(const std::string& cmd, const base::Json& args) {
    base::HttpClient client;
    base::HttpRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port_) + "/__bridge/invoke";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = base::Json{{"cmd", cmd}, {"args", args}, {"label", "main"}}.dump();
    req.total_timeout = std::chrono::seconds(60);  // a hang guard, long enough for a loaded machine
    auto res = client.perform(req);
    if (!res) return {{"transport", res.error().text}};
    return base::Json::parse(res->body);
  }

 private:
  static testing_child::ChildProcess::Env with_config_home(const std::filesystem::path& xdg,
                                                           testing_child::ChildProcess::Env env) {
    env.emplace_back("XDG_CONFIG_HOME", xdg.string());
    const std::filesystem::path own = xdg / "harness";
    for (const auto& [name, sub] : {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"},
                                    std::pair{"XDG_CACHE_HOME", "cache"},
                                    std::pair{"XDG_STATE_HOME", "state"},
                                    std::pair{"XDG_RUNTIME_DIR", "run"}}) {
      bool named = false;
      for (const auto& e : env) named = named || e.first == name;
      if (named) continue;
      std::filesystem::create_directories(own / sub);
      std::filesystem::permissions(own / sub, std::filesystem::perms::owner_all);
      env.emplace_back(name, (own / sub).string());
    }
    return env;
  }

  testing_child::ChildProcess child_;
  int port_ = 0;
};

using TempDir = testing_files::TempDir;

}  // namespace testing_harness

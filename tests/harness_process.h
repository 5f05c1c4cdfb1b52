#pragma once
// Runs vantrel-harness as a child process with its own XDG_CONFIG_HOME and
// calls its bridge.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/http_client.h"
#include "base/json.h"

namespace testing_harness {

class Harness {
 public:
  explicit Harness(const std::filesystem::path& xdg) {
    int out[2];
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      execl(HARNESS_PATH, HARNESS_PATH, static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
    if (!out_ || std::fscanf(out_, "PORT %d", &port_) != 1) port_ = 0;
  }
  ~Harness() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_) fclose(out_);
  }
  int port() const { return port_; }

  base::Json call(const std::string& cmd, const base::Json& args) {
    base::HttpClient client;
    base::HttpRequest req;
    req.method = "POST";
    req.url = "http://127.0.0.1:" + std::to_string(port_) + "/__bridge/invoke";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = base::Json{{"cmd", cmd}, {"args", args}, {"label", "main"}}.dump();
    req.total_timeout = std::chrono::seconds(10);
    auto res = client.perform(req);
    if (!res) return {{"transport", res.error().text}};
    return base::Json::parse(res->body);
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int port_ = 0;
};

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char tmpl[] = "/tmp/vantrel-harness-test-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

}  // namespace testing_harness

#pragma once
// Pieces shared by the sending benchmarks: the fake service in a child
// process (so that its memory and threads are not the program's), a signed-in
// state pointed at it, and timing of a shell command.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "config/config.h"
#include "fake_service.h"
#include "fake_transfers.h"
#include "state/app_state.h"

namespace bench {

// The fake service with the transfer routes, running in a child process.
class ChildService {
 public:
  // `ca_file`: with TLS, where the certificate is written for clients to trust.
  ChildService(bool tls, const std::string& ca_file) {
    int out[2];
    if (pipe(out) != 0) std::exit(1);
    pid_ = fork();
    if (pid_ == 0) {
      close(out[0]);
      fake::FakeService service(fake::FakeService::Options{0, tls, true});
      fake::FakeTransfers transfers(service);
      transfers.set_part_size(32 * 1024 * 1024);
      transfers.set_hashing(false);
      if (tls) std::ofstream(ca_file) << service.certificate_pem();
      std::string url = service.url() + "\n";
      if (write(out[1], url.data(), url.size()) < 0) _exit(1);
      close(out[1]);
      pause();
      _exit(0);
    }
    close(out[1]);
    char buffer[128] = {};
    ssize_t n = read(out[0], buffer, sizeof buffer - 1);
    close(out[0]);
    if (n <= 1) {
      std::fprintf(stderr, "the fake service did not start\n");
      std::exit(1);
    }
    url_.assign(buffer, static_cast<std::size_t>(n - 1));
  }
  ~ChildService() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

inline state::StatePtr signed_in_state(const std::string& url) {
  config::Config c = config::default_config();
  c.api_url = url;
  c.access_token = "bench-token";
  c.refresh_token = "bench-refresh";
  return std::make_shared<state::AppState>(std::move(c));
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs a shell command; its wall time in seconds, or exits when it fails.
inline double timed_command(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(command.c_str());
  double took = seconds_since(start);
  if (rc != 0) {
    std::fprintf(stderr, "failed (%d): %s\n", rc, command.c_str());
    std::exit(1);
  }
  return took;
}

}  // namespace bench

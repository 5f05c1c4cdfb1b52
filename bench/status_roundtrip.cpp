// `status` round trips per second through vantrel-harness, against an echo
// server on the same loopback and the same HTTP client, in the same run.
//   bench_status_roundtrip <path to vantrel-harness> [calls]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Measures calls per second over one kept-alive connection with Nagle off. For example, 5000 calls
// in 2.5 s gives 2000. Any failed or non-200 call ends the program, so a rate never includes
// errors. Each call makes a new client, so every measurement pays one connection setup.
double calls_per_second(int port, const char* path, const std::string& body, int calls) {
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) {
    auto res = client.Post(path, body, "application/json");
    if (!res || res->status != 200) {
      std::fprintf(stderr, "call %d failed\n", i);
      std::exit(1);
    }
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return calls / took.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <vantrel-harness> [calls]\n", argv[0]);
    return 2;
  }
  int calls = argc > 2 ? std::atoi(argv[2]) : 5000;

  char dir[] = "/tmp/vantrel-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  // The config folder is the temp dir itself. The others are fresh 0700 subfolders; mkdir fails if
  // one already exists.
  setenv("XDG_CONFIG_HOME", dir, 1);
  // Every folder of its own: the harness removes what a killed run left there.
  for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
    std::string own = std::string(dir) + "/" + name;
    if (mkdir(own.c_str(), 0700) != 0) return 1;
    setenv(name, own.c_str(), 1);
  }
  int out[2];
  if (pipe(out) != 0) return 1;
  // The environment is set before the fork, so the harness inherits the temp folders. Its stdout
  // goes to the pipe, and exit code 127 marks a failed exec.
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    execl(argv[1], argv[1], static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* harness = fdopen(out[0], "r");
  int port = 0;
  // The harness must print "PORT <n>" first on stdout; anything else counts as not started.
  if (!harness || std::fscanf(harness, "PORT %d", &port) != 1) {
    std::fprintf(stderr, "harness did not start\n");
    return 1;
  }

  httplib::Server echo;
  echo.set_tcp_nodelay(true);
  // The echo wraps the request body as "value" in a JSON reply with status 200.
  echo.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("{\"ok\":true,\"value\":" + req.body + "}", "application/json");
  });
  // Binds a free loopback port first, so its number is known before the listen loop, which blocks,
  // starts in its own thread.
  int echo_port = echo.bind_to_any_port("127.0.0.1");
  std::thread echo_thread([&] { echo.listen_after_bind(); });

  const std::string status = R"({"cmd":"status","args":{},"label":"main"})";
  // Warm-up: 200 calls to each target, with the rates discarded.
  calls_per_second(port, "/__bridge/invoke", status, 200);  // warm-up
  calls_per_second(echo_port, "/echo", status, 200);
  double harness_rate = calls_per_second(port, "/__bridge/invoke", status, calls);
  double echo_rate = calls_per_second(echo_port, "/echo", status, calls);

  std::printf("status through the harness: %.0f calls/s\n", harness_rate);
  std::printf("echo baseline:              %.0f calls/s\n", echo_rate);
  std::printf("ratio (status / echo):      %.2f\n", harness_rate / echo_rate);

  // stop() makes listen_after_bind return, so the join can finish. The harness is then terminated
  // and reaped, and fclose closes the pipe's read end.
  echo.stop();
  echo_thread.join();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fclose(harness);
  return 0;
}

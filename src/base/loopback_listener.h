#pragma once
// A small HTTP/1.1 listener on 127.0.0.1 with a port chosen by the system.
// Each connection carries one request and gets one answer, then is closed.
// Request heads are bounded in size and must arrive within a read time-out;
// a head that is too long, late or malformed is answered 400 without reaching
// the handler. Every connection is served from one poll loop; when the most
// allowed are open, the oldest is dropped for a new one, so connections that
// send nothing never keep another from being answered. close() may be called from any thread and ends serve() at once.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace base {

struct LoopbackRequest {
  std::string method;  // as sent, e.g. "GET"
  std::string target;  // the request target, e.g. "/cb?code=1"
};

struct LoopbackReply {
  int status = 200;
  std::string reason = "OK";
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  bool done = false;  // serve() returns once this answer is sent
};

struct LoopbackLimits {
  std::size_t max_request = 16 * 1024;  // bytes of the request head
  std::chrono::milliseconds read_timeout{3000};
  std::size_t max_connections = 256;  // open at once; a new one drops the oldest
};

enum class ServeEnd { done, timed_out, closed };

class LoopbackListener {
 public:
  using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;

  // Binds 127.0.0.1:0; errors carry the system's text.
  static Result<std::unique_ptr<LoopbackListener>> open(LoopbackLimits limits = {});
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }

  // Answers connections until an answer with `done` is sent, the deadline
  // passes or close() is called. Fails only when the system refuses to go on
  // (accept or poll failing for lack of resources).
  Result<ServeEnd> serve(const Handler& handler, std::chrono::steady_clock::time_point deadline);

  // Ends a running or later serve(); safe from any thread.
  void close();

 private:
  LoopbackListener(int listen_fd, int wake_fd, std::uint16_t port, LoopbackLimits limits);

  int listen_fd_;
  int wake_fd_;
  std::uint16_t port_;
  LoopbackLimits limits_;
  std::atomic<bool> closed_{false};
};

}  // namespace base

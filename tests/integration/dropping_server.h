/*
 * A loopback HTTP/1.1 server for tests. The constructor binds a kernel-chosen port and starts an
 * acceptor thread. Each accepted connection gets its own thread running serve(), which reads
 * requests back to back on that connection. serve() records each request under one mutex and
 * numbers it across all connections, so the request to drop is counted in global arrival order.
 * The destructor stops accepting first, then shuts down open connections so blocked reads return,
 * joins every thread and only then closes the descriptors.
 */
#pragma once
// A bare HTTP/1.1 server on 127.0.0.1 that keeps its connections open and
// answers every request with 200 "{}", except one: it takes that request
// whole and closes the connection without an answer, as a service does when
// it dies after storing an item.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class DroppingServer {
 public:
  // `drop`: the number (from 1, in arrival order) of the request left without answer.
  explicit DroppingServer(int drop) : drop_(drop) {
    // The address is zeroed, so the port is 0 and the kernel picks a free one. getsockname reads
    // it back into `a`.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // A failed setup aborts, since the constructor has no way to report it.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  // Shutting down the listener makes the blocked accept4 fail, which ends accept_loop. The
  // connections are shut down next so their recv calls return before the joins.
  ~DroppingServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard<std::mutex> l(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
    // Descriptors are closed only after every serve thread has ended, so no thread reads from a
    // closed or reused descriptor.
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // "METHOD target body" of every request taken, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard<std::mutex> l(mutex_);
    return requests_;
  }

  // Counts every connection accepted so far, because finished threads are never removed.
  int connections() const {
    std::lock_guard<std::mutex> l(mutex_);
    return static_cast<int>(connections_.size());
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::lock_guard<std::mutex> l(mutex_);
      // Checked under the lock that the destructor also takes, so a connection accepted during
      // shutdown is closed and not served.
      if (stopping_) {
        ::close(fd);
        return;
      }
      open_.push_back(fd);
      connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  // One whole request, or false when the peer closed.
  static bool read_request(int fd, std::string& pending, std::string& out) {
    // `pending` carries bytes read past one request into the next call, so back-to-back requests
    // on one connection are split correctly.
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
      if (!read_more(fd, pending)) return false;
    std::size_t length = 0;
    std::string head = pending.substr(0, end);
    // The search starts at the first CRLF, which skips the request line. With no Content-Length
    // header the body length stays 0.
    for (std::size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
      at += 2;
      std::string line = head.substr(at, head.find("\r\n", at) - at);
      // The size check needs at least one character after the colon, and strtoull skips the space,
      // so "Content-Length: 12" gives 12.
      if (line.size() > 15 && strncasecmp(line.c_str(), "content-length:", 15) == 0)
        length = std::strtoull(line.c_str() + 15, nullptr, 10);
    }
    // The body starts at end + 4, after the blank line, and the loop reads until all `length`
    // bytes have arrived.
    while (pending.size() < end + 4 + length)
      if (!read_more(fd, pending)) return false;
    std::string first = head.substr(0, head.find("\r\n"));
    first = first.substr(0, first.rfind(' '));  // without " HTTP/1.1"
    // "PUT /x HTTP/1.1" with body "{}" is recorded as "PUT /x {}".
    out = first + " " + pending.substr(end + 4, length);
    pending.erase(0, end + 4 + length);
    return true;
  }

  static bool read_more(int fd, std::string& pending) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Zero (peer closed) and -1 (error) both end the connection.
    if (n <= 0) return false;
    pending.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  void serve(int fd) {
    std::string pending, request;
    while (read_request(fd, pending, request)) {
      int number;
      {
        std::lock_guard<std::mutex> l(mutex_);
        requests_.push_back(request);
        // Numbered under the same lock that appends it, so numbers follow global arrival order
        // across connections.
        number = static_cast<int>(requests_.size());
      }
      // The dropped request is recorded but gets no answer. The connection is then shut down.
      if (number == drop_) break;
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
      // MSG_NOSIGNAL turns a peer that has gone away into an error return instead of SIGPIPE.
      if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) break;
    }
    ::shutdown(fd, SHUT_RDWR);
  }

  const int drop_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> open_;
  std::vector<std::thread> connections_;
};

}  // namespace test_support

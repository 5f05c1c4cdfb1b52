/*
 * Serves one-request HTTP connections on a loopback port from a single thread. open() makes a
 * nonblocking listening socket and an eventfd. Each round of serve() checks close() and the
 * deadline, expires connections, and polls the eventfd, the listening socket and every connection.
 * It then reads request heads, hands complete ones to the handler, and accepts new connections
 * last. Each Connection collects its head until its read time-out; once answered, it drains the
 * client's remaining bytes until DRAIN_TIME or DRAIN_MAX is reached.
 */
#include "base/loopback_listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <netinet/in.h>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "base/atomic_file.h"

namespace base {
namespace {

using Clock = std::chrono::steady_clock;

// After answering, the rest of what the client sent is read and dropped for a
// moment: closing with unread bytes makes the kernel reset the connection,
// and the client may then lose the answer.
constexpr std::chrono::milliseconds DRAIN_TIME{1000};
constexpr std::size_t DRAIN_MAX = 64 * 1024;
constexpr std::chrono::milliseconds WRITE_TIMEOUT{1000};

// An fd of -1 marks a connection closed during a pass, to be erased afterwards. `until` is the
// head deadline while reading and the drain deadline once answer() sets draining.
struct Connection {
  int fd = -1;
  std::string head;
  Clock::time_point until;
  bool draining = false;
  std::size_t drained = 0;
};

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed client an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full send buffer is waited out for up to WRITE_TIMEOUT per stall; a poll that times out or
    // fails gives up on the answer.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(WRITE_TIMEOUT.count())) > 0) continue;
    }
    return;  // the client went away; nothing to tell it
  }
}

std::string render(const LoopbackReply& r) {
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  out += "Content-Type: " + r.content_type + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += r.body;
  return out;
}

LoopbackReply bad_request() {
  LoopbackReply r;
  r.status = 400;
  r.reason = "Bad Request";
  r.content_type = "text/plain; charset=utf-8";
  r.body = "Bad request";
  return r;
}

bool head_complete(std::string_view head) {
  return head.find("\r\n\r\n") != std::string_view::npos ||
         head.find("\n\n") != std::string_view::npos;
}

// Method and target from the first line; words are split at runs of blanks.
bool parse_request_line(std::string_view head, LoopbackRequest& out) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  // Only the first line is read; the version word and any headers are not checked.
  if (words.size() < 2) return false;
  out.method = std::string(words[0]);
  out.target = std::string(words[1]);
  return true;
}

// These errors concern one pending connection or the network, so accept is retried; any other
// error ends serve() with a failure.
bool transient_accept_error(int err) {
  switch (err) {
    case EINTR:
    case EAGAIN:
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

int poll_timeout_ms(Clock::time_point now, Clock::time_point until) {
  if (until <= now) return 0;
  // Rounded up so poll does not wake just before the time point and spin on zero timeouts: 0.4 ms
  // left gives 1, not 0.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::min<long long>(ms, INT_MAX));
}

}  // namespace

LoopbackListener::LoopbackListener(int listen_fd, int wake_fd, std::uint16_t port,
                                   LoopbackLimits limits)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port), limits_(limits) {}

LoopbackListener::~LoopbackListener() {
  ::close(listen_fd_);
  ::close(wake_fd_);
}

Result<std::unique_ptr<LoopbackListener>> LoopbackListener::open(LoopbackLimits limits) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return error(os_error_text(errno));
  auto fail = [&](int err) {
    ::close(fd);
    return error(os_error_text(err));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back for port().
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (::listen(fd, SOMAXCONN) != 0) return fail(errno);
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(errno);
  int wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) return fail(errno);
  return std::unique_ptr<LoopbackListener>(
      new LoopbackListener(fd, wake, ntohs(addr.sin_port), limits));
}

void LoopbackListener::close() {
  // The flag stops a serve() that is not yet polling; the eventfd write wakes one that is, since
  // fds[0] is checked first.
  closed_.store(true);
  std::uint64_t one = 1;
  ssize_t n = ::write(wake_fd_, &one, sizeof one);
  (void)n;  // a full counter already wakes the poll
}

Result<ServeEnd> LoopbackListener::serve(const Handler& handler, Clock::time_point deadline) {
  std::vector<Connection> conns;
  auto drop_all = [&] {
    for (auto& c : conns) ::close(c.fd);
    conns.clear();
  };
  auto answer = [&](Connection& c, const LoopbackReply& reply) {
    send_all(c.fd, render(reply));
    ::shutdown(c.fd, SHUT_WR);
    c.draining = true;
    c.until = Clock::now() + DRAIN_TIME;
  };

  for (;;) {
    if (closed_.load()) {
      drop_all();
      return ServeEnd::closed;
    }
    auto now = Clock::now();
    if (now >= deadline) {
      drop_all();
      return ServeEnd::timed_out;
    }

    // Connections past their time: a late head is refused, a drain just ends.
    for (auto& c : conns) {
      // A reading connection out of time is answered 400, which starts its drain with a fresh
      // DRAIN_TIME; a draining connection is closed.
      if (c.until > now) continue;
      if (c.draining) {
        ::close(c.fd);
        c.fd = -1;
      } else {
        answer(c, bad_request());
      }
    }
    std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });

    // Connection i is polled at fds[i + 2]. conns gains and loses no entries between here and the
    // read loop, which this indexing needs.
    std::vector<pollfd> fds;
    fds.push_back({wake_fd_, POLLIN, 0});
    fds.push_back({listen_fd_, POLLIN, 0});
    Clock::time_point next = deadline;
    for (auto& c : conns) {
      fds.push_back({c.fd, POLLIN, 0});
      next = std::min(next, c.until);
    }

    int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(now, next));
    if (ready < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      drop_all();
      return error(os_error_text(err));
    }
    if (fds[0].revents != 0) {
      drop_all();
      return ServeEnd::closed;
    }

    for (std::size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      if (fds[i + 2].revents == 0) continue;
      char buf[4096];
      std::size_t room = c.draining ? sizeof buf
                                    : std::min(sizeof buf, limits_.max_request + 1 - c.head.size());
      ssize_t n = ::recv(c.fd, buf, room, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {  // the client closed or the connection broke
        ::close(c.fd);
        c.fd = -1;
        continue;
      }
      if (c.draining) {
        c.drained += static_cast<std::size_t>(n);
        if (c.drained > DRAIN_MAX) {
          ::close(c.fd);
          c.fd = -1;
        }
        continue;
      }
      c.head.append(buf, static_cast<std::size_t>(n));
      if (head_complete(c.head)) {
        LoopbackRequest request;
        if (!parse_request_line(c.head, request)) {
          answer(c, bad_request());
          continue;
        }
        LoopbackReply reply = handler(request);
        answer(c, reply);
        // A done answer ends serve() at once; the other open connections are closed unanswered.
        if (reply.done) {
          drop_all();
          return ServeEnd::done;
        }
      } else if (c.head.size() > limits_.max_request) {
        answer(c, bad_request());
      }
    }
    std::erase_if(conns, [](const Connection& c) { return c.fd < 0; });

    if (fds[1].revents != 0) {
      // At most a full set per round: a connection accepted in this round is
      // read at the next poll before a later one can push it out.
      std::size_t limit = std::max<std::size_t>(limits_.max_connections, 1);
      for (std::size_t accepted = 0; accepted < limit;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
          ++accepted;
          // conns is in accept order, so the front is the oldest; it is closed unanswered to make
          // room.
          if (conns.size() >= limit) {
            ::close(conns.front().fd);
            conns.erase(conns.begin());
          }
          conns.push_back({fd, {}, Clock::now() + limits_.read_timeout, false, 0});
          continue;
        }
        int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (transient_accept_error(err)) continue;
        drop_all();
        return error(os_error_text(err));
      }
    }
  }
}

}  // namespace base

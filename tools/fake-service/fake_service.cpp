#include "fake_service.h"

#include "base/ascii.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace fake {
namespace {

// Routes are keyed by method and path joined by a space, so "GET /a" and "POST /a" are separate
// routes, and the query never takes part in matching.
std::string route_key(std::string_view method, std::string_view path) {
  std::string key(method);
  key += ' ';
  key += path;
  return key;
}

// One thread per connection, so that any number of delayed or stalled answers
// can be pending at once; all are joined when the server stops.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(std::atomic<std::size_t>& accepted) : accepted_(accepted) {}

  void enqueue(std::function<void()> fn) override {
    // Counts every accepted connection for connections(). It also joins finished threads on each
    // new connection, so the list does not grow with completed ones.
    accepted_.fetch_add(1);
    std::lock_guard<std::mutex> lock(mutex_);
    reap_finished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([fn = std::move(fn), done] {
                                fn();
                                done->store(true);
                              }),
                              done});
  }

  void shutdown() override {
    // Takes the list under the lock and joins its threads outside it.
    std::list<Worker> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (Worker& w : workers) w.thread.join();
  }

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void reap_finished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = workers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::atomic<std::size_t>& accepted_;
  std::mutex mutex_;
  std::list<Worker> workers_;
};

// The connection whose request this thread is handling: its socket, and the
// request's headers exactly as sent (cpp-httplib drops empty values and
// percent-decodes the others).
struct Connection {
  int sock = -1;
  std::vector<Header> headers;
};
// Set only by RecordingServer for the thread serving one plain-HTTP connection. Under TLS it stays
// null, and record, send and client_connected take their fallback paths.
thread_local Connection* current_connection = nullptr;

// Keeps the header lines between the request line and the blank line, in order and with
// duplicates. Names are kept raw and values are trimmed, so "X-A:  v \r\n" gives name "X-A" and
// value "v". Lines without a colon are skipped, and a head with no blank line gives no headers.
std::vector<Header> parse_head(std::string_view head) {
  std::vector<Header> headers;
  auto end = head.find("\r\n\r\n");
  if (end == std::string_view::npos) return headers;
  // Cutting at end + 2 keeps the last header's CRLF, so every line in the loop ends with one.
  head = head.substr(0, end + 2);
  head.remove_prefix(std::min(head.size(), head.find("\r\n") + 2));  // request line
  auto trim = [](std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
  };
  while (!head.empty()) {
    auto eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    head.remove_prefix(eol + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back(Header{std::string(line.substr(0, colon)),
                             std::string(trim(line.substr(colon + 1)))});
  }
  return headers;
}

// A plain socket stream that keeps the bytes of the request head and gives
// up at once when the service stops (`stop_fd` becomes readable).
class RecordingStream : public httplib::Stream {
 public:
  RecordingStream(int sock, int stop_fd) : sock_(sock), stop_fd_(stop_fd) {}

  // Bytes already buffered count as readable without polling.
  bool is_readable() const override { return pos_ < len_ || wait(POLLIN); }
  bool is_writable() const override { return wait(POLLOUT); }

  ssize_t read(char* ptr, size_t size) override {
    // Fills the whole buffer from the socket but hands out at most size bytes, serving the rest on
    // later calls. Until the blank line has been seen, each piece handed out is also appended to
    // head_.
    if (pos_ == len_) {
      if (!wait(POLLIN)) return -1;
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      // 0 on an orderly close and -1 on an error go straight back to cpp-httplib.
      if (n <= 0) return n;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
    const size_t n = std::min(size, len_ - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    if (!head_complete_) {
      head_.append(ptr, n);
      head_complete_ = head_.find("\r\n\r\n") != std::string::npos;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!wait(POLLOUT)) return -1;
    ssize_t n;
    do {
      // MSG_NOSIGNAL makes a write to a closed peer return an error instead of raising SIGPIPE.
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address(::getsockname, ip, port);
  }
  socket_t socket() const override { return sock_; }

  const std::string& head() const { return head_; }

 private:
  static constexpr int IO_TIMEOUT_MS = 60000;

  bool wait(short events) const {
    pollfd fds[2] = {{sock_, events, 0}, {stop_fd_, POLLIN, 0}};
    int n;
    do {
      n = ::poll(fds, 2, IO_TIMEOUT_MS);
    } while (n < 0 && errno == EINTR);
    // True only when the socket is ready, hung up or failed, and the stop eventfd is not readable.
    // A hang-up or failure counts as ready so the next call reports it. A 60-second silence or a
    // stop both count as failure.
    return n > 0 && fds[1].revents == 0 && (fds[0].revents & (events | POLLHUP | POLLERR));
  }

  template <class F>
  void address(F get, std::string& ip, int& port) const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (get(sock_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
  }

  int sock_;
  int stop_fd_;
  // Large enough that streamed upload bodies cost few system calls.
  std::vector<char> buffer_ = std::vector<char>(256 * 1024);
  size_t pos_ = 0, len_ = 0;
  std::string head_;
  bool head_complete_ = false;
};

// cpp-httplib's server with its own connection handling: one request per
// connection, read through a RecordingStream.
class RecordingServer : public httplib::Server {
 public:
  explicit RecordingServer(int stop_fd) : stop_fd_(stop_fd) {}

 private:
  // Replaces cpp-httplib's per-connection loop with one request and then a shutdown and close of
  // the socket. This is why plain HTTP never offers keep-alive.
  bool process_and_close_socket(socket_t sock) override {
    RecordingStream stream(sock, stop_fd_);
    Connection connection{sock, {}};
    // Published before the request is processed, so record, send and client_connected can reach
    // the raw socket and headers. It is cleared before the socket closes.
    current_connection = &connection;
    bool closed = false;
    bool ok = process_request(stream, /*close_connection=*/true, closed,
                              [&](httplib::Request& req) {
                                // Runs once the head has been read and before the route handler,
                                // so the raw headers are in place when record reads them.
                                connection.headers = parse_head(stream.head());
                                // Answers go out as programmed: cpp-httplib
                                // would cut bodies to a Range header.
                                req.ranges.clear();
                                // A request without either header has no body;
                                // cpp-httplib would read one until the peer closes.
                                if (!req.has_header("Content-Length") &&
                                    !req.has_header("Transfer-Encoding"))
                                  req.set_header("Content-Length", "0");
                              });
    current_connection = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }

  int stop_fd_;
};

// Headers cpp-httplib adds to each request it parses.
bool is_added_header(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// A self-signed certificate for 127.0.0.1 and its key.
struct SelfSigned {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;

  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    if (!key || !cert) return;
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 24 * 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    if (X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  std::string pem() const {
    // Returns the certificate as PEM text for a client to trust, or an empty string when writing
    // it fails.
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) return {};
    std::string out;
    if (PEM_write_bio_X509(bio, cert) == 1) {
      char* data = nullptr;
      long len = BIO_get_mem_data(bio, &data);
      if (len > 0) out.assign(data, static_cast<std::size_t>(len));
    }
    BIO_free(bio);
    return out;
  }
  SelfSigned(const SelfSigned&) = delete;
  SelfSigned& operator=(const SelfSigned&) = delete;
};

}  // namespace

bool client_connected() {
  // Without a raw socket, under TLS or outside a handler, the client is assumed connected.
  // Otherwise a zero-time poll runs: nothing pending means connected, and a hang-up or error means
  // gone. Readable data is peeked without being consumed, and recv returning 0 means the peer has
  // closed.
  if (!current_connection) return true;
  pollfd p{current_connection->sock, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;
  char byte;
  return ::recv(current_connection->sock, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
}

Answer Answer::empty(int status) {
  Answer a;
  a.status = status;
  return a;
}

Answer Answer::json(int status, const nlohmann::json& body) {
  // Invalid UTF-8 in strings is replaced rather than thrown on, so any JSON value can be sent.
  return json_text(status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Answer Answer::json_text(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "application/json";
  return a;
}

Answer Answer::text(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "text/plain";
  return a;
}

Answer Answer::dropped() {
  Answer a;
  a.drop = true;
  return a;
}

Answer Answer::after(std::chrono::milliseconds wait) const {
  // Each builder works on a copy, so a base answer can be reused: Answer::text(503, "x").after(2s)
  // leaves the original without a delay.
  Answer a = *this;
  a.delay = wait;
  return a;
}

Answer Answer::with_header(std::string name, std::string value) const {
  Answer a = *this;
  a.headers.push_back(Header{std::move(name), std::move(value)});
  return a;
}

Answer Answer::stalled(std::size_t bytes_sent,
                       std::optional<std::chrono::milliseconds> hang) const {
  Answer a = *this;
  a.stall_after = bytes_sent;
  a.stall_for = hang;
  return a;
}

Answer Answer::without_length() const {
  Answer a = *this;
  a.chunked = true;
  return a;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  // Ignores ASCII case and returns the first match among repeated headers.
  for (const Header& h : headers)
    if (base::ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::param(std::string_view name) const {
  // Parses the query on every call. With a repeated name, one of its values is returned.
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(std::string(name));
  if (it == params.end()) return std::nullopt;
  return it->second;
}

nlohmann::json RecordedRequest::json() const {
  // An invalid or empty body gives a discarded value instead of throwing, so callers check
  // is_object first.
  return nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
}

struct FakeService::Impl {
  // The queue gives one answer per request before the fallback is consulted. A route made only by
  // enqueue has no fallback, and answers 404 once its queue is empty.
  struct Route {
    std::deque<Answer> queue;
    Handler fallback;
  };

  // The eventfd starts at zero, so it is not readable until the destructor writes to it. If it
  // cannot be made, no plain-HTTP server is created.
  Impl() : stop_fd(::eventfd(0, EFD_CLOEXEC)) {}
  ~Impl() {
    if (stop_fd >= 0) ::close(stop_fd);
  }

  Options options;
  std::string certificate_pem;
  int stop_fd;  // readable once the service stops
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  std::atomic<bool> listen_ended{false};
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;  // a request was recorded, or stopping
  // Wakes delayed and stalled answers once stopping becomes true.
  std::condition_variable stop_cv;
  bool stopping = false;
  std::map<std::string, Route> routes;
  std::optional<Answer> outage;
  std::vector<RecordedRequest> recorded;
  std::function<void(const RecordedRequest&)> observer;
  Streamer streamer;
  std::atomic<std::size_t> accepted{0};

  // Sleeps for `d`; false when the service began stopping first.
  bool sleep_unless_stopping(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mutex);
    return !stop_cv.wait_for(lock, d, [&] { return stopping; });
  }

  void hang_until_stopping() {
    // Used for stalls with no hang time: the connection stays open until the service is destroyed.
    std::unique_lock<std::mutex> lock(mutex);
    stop_cv.wait(lock, [&] { return stopping; });
  }

  RecordedRequest record(const httplib::Request& req) {
    // Splits the target at the first '?' into path and raw query. Under plain HTTP the headers
    // come raw from the socket. Under TLS, cpp-httplib's parsed headers are used, minus the
    // address entries it adds.
    RecordedRequest r;
    r.method = req.method;
    const auto question = req.target.find('?');
    r.path = req.target.substr(0, question);
    if (question != std::string::npos) r.query = req.target.substr(question + 1);
    if (current_connection) {
      r.headers = current_connection->headers;
    } else {
      for (const auto& [name, value] : req.headers)
        if (!is_added_header(name)) r.headers.push_back(Header{name, value});
    }
    r.body = req.body;
    return r;
  }

  std::optional<Answer> queued_answer(const RecordedRequest& r) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = routes.find(route_key(r.method, r.path));
    if (it == routes.end() || it->second.queue.empty()) return std::nullopt;
    Answer a = std::move(it->second.queue.front());
    it->second.queue.pop_front();
    return a;
  }

  Answer answer_for(const RecordedRequest& r) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (outage) return *outage;
    }
    if (auto queued = queued_answer(r)) return std::move(*queued);
    Handler fallback;
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = routes.find(route_key(r.method, r.path));
      // Two 404 cases: no route at all, or a route made only by enqueue whose queue is empty.
      if (it == routes.end()) return Answer::text(404, "Not Found");
      fallback = it->second.fallback;
    }
    if (!fallback) return Answer::text(404, "Not Found");
    return fallback(r);
  }

  void note_arrival(const RecordedRequest& r) {
    // Records the request before any answer is chosen, so waiters see it even if the answer hangs.
    // The observer is copied and called outside the lock, so it may call back into the service.
    std::function<void(const RecordedRequest&)> watch;
    {
      std::lock_guard<std::mutex> lock(mutex);
      recorded.push_back(r);
      watch = observer;
    }
    arrived.notify_all();
    if (watch) watch(r);
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    // GET and OPTIONS have no body to read, so recording and answering run straight through.
    RecordedRequest r = record(req);
    note_arrival(r);
    send(answer_for(r), res);
  }

  // Requests that may carry a body: read here, kept or streamed to a sink.
  void handle_with_body(const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) {
    RecordedRequest r = record(req);
    Streamer pick;
    {
      std::lock_guard<std::mutex> lock(mutex);
      pick = streamer;
    }
    // A streamer may claim the body by returning a sink. Without one, the whole body is read into
    // the request first, so waiters only see the request once its body has arrived.
    std::unique_ptr<BodySink> sink = pick ? pick(r) : nullptr;
    if (!sink) {
      if (!reader([&](const char* data, std::size_t len) {
            r.body.append(data, len);
            return true;
          }))
        return;  // the client went away mid-body
      handle_recorded(std::move(r), res);
      return;
    }
    // With a sink, the request is recorded with an empty body before the body is read. Only the
    // route's queue, not set_outage, can replace the sink's answer here.
    note_arrival(r);
    if (auto queued = queued_answer(r)) {
      // A queued answer first drains the body, unless it drops the connection, so the client is
      // not cut off mid-upload. If the drain fails, nothing is sent.
      if (!queued->drop && !reader([](const char*, std::size_t) { return true; })) return;
      send(std::move(*queued), res);
      return;
    }
    bool complete = reader([&](const char* data, std::size_t len) {
      sink->write(std::string_view(data, len));
      return true;
    });
    // finish learns whether the whole body arrived. Its answer is sent only in that case, since
    // otherwise the client is gone.
    Answer answer = sink->finish(complete);
    if (complete) send(std::move(answer), res);
  }

  void handle_recorded(RecordedRequest r, httplib::Response& res) {
    note_arrival(r);
    send(answer_for(r), res);
  }

  void send(Answer answer, httplib::Response& res) {
    // A delay cut short by stopping turns into a drop, so the destructor never waits out a long
    // delay.
    if (answer.delay.count() > 0 && !sleep_unless_stopping(answer.delay)) answer.drop = true;
    if (answer.drop) {
      // Shutting down the raw socket makes cpp-httplib's writes fail, so the client sees the
      // connection close with no response.
      if (current_connection)
        ::shutdown(current_connection->sock, SHUT_RDWR);
      else
        res.status = 500;  // the TLS server cannot drop
      return;
    }
    play(answer, res);
  }

  // A generated body, cut short like a stored one when the answer stalls.
  void play_source(const Answer& answer, httplib::Response& res) {
    // sent is the stall point clipped to the body size. With body_size 1000, stall_after 400 gives
    // 400, while stall_after 5000 or none gives 1000.
    const std::uint64_t sent = std::min<std::uint64_t>(answer.stall_after.value_or(answer.body_size),
                                                       answer.body_size);
    const auto hang = answer.stall_for;
    const bool stalls = answer.stall_after.has_value();
    auto source = answer.body_source;
    res.set_content_provider(
        answer.body_size,
        answer.content_type.empty() ? std::string("application/octet-stream") : answer.content_type,
        [this, source, sent, hang, stalls](std::size_t offset, std::size_t length,
                                           httplib::DataSink& sink) {
          if (offset < sent) {
            const auto max = static_cast<std::size_t>(std::min<std::uint64_t>(length, sent - offset));
            // Asks the source for at most 256 KiB per call. An empty piece ends the response as a
            // failure.
            std::string piece = source(offset, std::min<std::size_t>(max, 256 * 1024));
            return !piece.empty() && sink.write(piece.data(), piece.size());
          }
          // Past the stall point, it waits for hang or until stopping, then returns false, so the
          // connection closes short of body_size.
          if (!stalls) return false;
          if (hang)
            sleep_unless_stopping(*hang);
          else
            hang_until_stopping();
          return false;
        });
  }

  void play(const Answer& answer, httplib::Response& res) {
    res.status = answer.status;
    for (const Header& h : answer.headers) res.set_header(h.name, h.value);
    if (answer.body_source) return play_source(answer, res);
    // Sends the stored body in 64 KiB chunks with no Content-Length and ends it normally.
    // stall_after is not used on this path.
    if (answer.chunked) {
      auto body = std::make_shared<std::string>(answer.body);
      res.set_chunked_content_provider(
          answer.content_type.empty() ? std::string("application/octet-stream")
                                      : answer.content_type,
          [body](std::size_t offset, httplib::DataSink& sink) {
            constexpr std::size_t PIECE = 64 * 1024;
            if (offset < body->size())
              return sink.write(body->data() + offset, std::min(PIECE, body->size() - offset));
            sink.done();
            return true;
          });
      return;
    }
    // An answer with neither a body nor a content type sets no content, so for example a 204 goes
    // out without a body.
    if (!answer.stall_after) {
      if (!answer.body.empty() || !answer.content_type.empty())
        res.set_content(answer.body, answer.content_type);
      return;
    }
    auto body = std::make_shared<std::string>(answer.body);
    const std::size_t sent = std::min(*answer.stall_after, body->size());
    const auto hang = answer.stall_for;
    res.set_content_provider(
        body->size(),
        answer.content_type.empty() ? std::string("application/octet-stream") : answer.content_type,
        [this, body, sent, hang](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // Writes everything up to the stall point in one call. For a 10-byte body with
          // stall_after 4, 4 bytes go out, and the next call hangs and then fails.
          if (offset < sent) return sink.write(body->data() + offset, sent - offset);
          if (hang)
            sleep_unless_stopping(*hang);
          else
            hang_until_stopping();
          return false;  // closes the connection short of the announced length
        });
  }
};

FakeService::FakeService() : FakeService(Options{}) {}

// If TLS credentials, the eventfd or binding fail, the server is reset. The object then stays
// usable but not listening(), and later calls only edit its state.
FakeService::FakeService(Options options) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.options = options;
  if (options.tls) {
    SelfSigned credentials;
    if (credentials.key && credentials.cert) {
      // The TLS server is cpp-httplib's own, so it has none of RecordingServer's raw headers,
      // stop_fd waits or socket drops.
      s.server = std::make_unique<httplib::SSLServer>(credentials.cert, credentials.key);
      s.certificate_pem = credentials.pem();
    }
  } else if (s.stop_fd >= 0) {
    s.server = std::make_unique<RecordingServer>(s.stop_fd);
  }
  if (!s.server || !s.server->is_valid()) {
    s.server.reset();
    return;
  }

  // Each accepted connection gets its own thread and bumps accepted, which connections() reads.
  s.server->new_task_queue = [&s] { return new ThreadPerConnection(s.accepted); };
  s.server->set_tcp_nodelay(true);
  // One request per connection unless asked: a stopping server never waits
  // for idle keep-alive connections. Kept connections wait one second at most.
  if (options.tls && options.keep_alive) {
    s.server->set_keep_alive_max_count(100000);
    s.server->set_keep_alive_timeout(1);
  } else {
    s.server->set_keep_alive_max_count(1);
  }
  auto handler = [&s](const httplib::Request& req, httplib::Response& res) { s.handle(req, res); };
  auto with_body = [&s](const httplib::Request& req, httplib::Response& res,
                        const httplib::ContentReader& reader) { s.handle_with_body(req, res, reader); };
  // One catch-all regex per method. POST, PUT, PATCH and DELETE use the content-reader form, so
  // their bodies can be streamed to a sink.
  s.server->Get(".*", handler);
  s.server->Post(".*", with_body);
  s.server->Put(".*", with_body);
  s.server->Patch(".*", with_body);
  s.server->Delete(".*", with_body);
  s.server->Options(".*", handler);

  // Built-in defaults that a test can replace with set_handler or override per request with
  // enqueue.
  set_default("POST", "/device/refresh",
              Answer::json(200, {{"access_token", REFRESHED_ACCESS_TOKEN}}));
  set_default("POST", "/device/ping", Answer::empty(204));
  set_default("POST", "/state/media", Answer::empty(204));

  // Port 0 asks the system for a free port. A fixed port that cannot be bound leaves the service
  // not listening.
  int bound = options.port == 0 ? s.server->bind_to_any_port("127.0.0.1")
                                 : (s.server->bind_to_port("127.0.0.1", options.port)
                                        ? options.port
                                        : -1);
  if (bound <= 0) {
    s.server.reset();
    return;
  }
  s.port = static_cast<std::uint16_t>(bound);
  s.listener = std::thread([&s] {
    s.server->listen_after_bind();
    s.listen_ended.store(true);
  });
  // stop() is a no-op until the server runs; wait for it so the destructor
  // always ends the listener.
  while (!s.server->is_running() && !s.listen_ended.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeService::~FakeService() {
  // Order matters here. stopping wakes delayed and stalled answers, arrived wakes waiters, and the
  // eventfd write wakes RecordingStream polls. Only then does stop end the accept loop, and the
  // listener thread is joined last.
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.stopping = true;
  }
  s.stop_cv.notify_all();
  s.arrived.notify_all();
  if (s.stop_fd >= 0) {
    const std::uint64_t one = 1;
    // The eventfd is never read back, so stop_fd stays readable from here on.
    [[maybe_unused]] auto n = ::write(s.stop_fd, &one, sizeof one);
  }
  if (s.server) s.server->stop();
  if (s.listener.joinable()) s.listener.join();
}

// port stays 0 only when setup failed.
bool FakeService::listening() const { return impl_->server != nullptr && impl_->port != 0; }

std::uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::url() const {
  return std::string(impl_->options.tls ? "https" : "http") + "://127.0.0.1:" +
         std::to_string(impl_->port);
}

std::string FakeService::certificate_pem() const { return impl_->certificate_pem; }

void FakeService::set_default(std::string_view method, std::string_view path, Answer answer) {
  // The same Answer is returned for every request, so a default never runs out, unlike enqueue.
  set_handler(method, path, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void FakeService::set_handler(std::string_view method, std::string_view path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Replaces only the fallback and keeps any answers already queued on that route.
  impl_->routes[route_key(method, path)].fallback = std::move(handler);
}

void FakeService::set_outage(std::optional<Answer> answer) {
  // While set, every request gets this answer ahead of queues and handlers, apart from the sink
  // path. nullopt ends the outage.
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->outage = std::move(answer);
}

void FakeService::enqueue(std::string_view method, std::string_view path, Answer answer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Answers queued on one route go out first in, first out, one per request.
  impl_->routes[route_key(method, path)].queue.push_back(std::move(answer));
}

void FakeService::remove_route(std::string_view method, std::string_view path) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  // Drops both the fallback and any queued answers, so the route then answers 404.
  impl_->routes.erase(route_key(method, path));
}

void FakeService::set_streamer(Streamer streamer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->streamer = std::move(streamer);
}

std::size_t FakeService::connections() const { return impl_->accepted.load(); }

void FakeService::set_observer(std::function<void(const RecordedRequest&)> observer) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->observer = std::move(observer);
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->recorded;
}

// The path must match exactly, and the query is ignored.
std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->recorded)
    if (r.path == path) out.push_back(r);
  return out;
}

bool FakeService::wait_for_requests(std::string_view path, std::size_t count,
                                    std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(impl_->mutex);
  // Counts only requests recorded since the last clear_requests. The count is re-checked on every
  // arrival and when stopping.
  return impl_->arrived.wait_for(lock, timeout, [&] {
    return static_cast<std::size_t>(std::count_if(
               impl_->recorded.begin(), impl_->recorded.end(),
               [&](const RecordedRequest& r) { return r.path == path; })) >= count;
  });
}

void FakeService::clear_requests() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace fake

#pragma once
// A fake of the Vantrel service for tests and demos: an HTTP server on
// 127.0.0.1 (port 0 by default) that answers what the test programs and records
// every request it receives.
//
// Life: constructed = listening; destroyed = stopped, even while answers are
// delayed or stalled. Answers are chosen per route (method + path, the query
// ignored): first the route's queue of one-shot answers, then its default
// answer or handler. Unknown routes answer 404.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake {

struct Header {
  std::string name;
  std::string value;
};

// One answer. Steps: wait `delay`; then either drop the connection, or send
// status and headers and the body (all of it, or only `stall_after` bytes
// followed by a hang of `stall_for` and a closed connection).
struct Answer {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  std::string content_type;  // sent as Content-Type when not empty
  std::chrono::milliseconds delay{0};
  // Close the connection after `delay` without answering anything.
  bool drop = false;
  // Announce the whole body (Content-Length) but send only this many bytes.
  std::optional<std::size_t> stall_after;
  // How long the stalled answer hangs before its connection is closed;
  // none: until the service stops.
  std::optional<std::chrono::milliseconds> stall_for;
  // A body made piece by piece instead of `body`: `body_size` bytes, the
  // piece at an offset given by the function (at most `max` bytes, at least
  // one). For large files that are never held whole.
  std::function<std::string(std::uint64_t offset, std::size_t max)> body_source;
  std::uint64_t body_size = 0;
  // Send the body in chunks, without a Content-Length.
  bool chunked = false;

  static Answer empty(int status = 204);
  static Answer json(int status, const nlohmann::json& body);
  static Answer json_text(int status, std::string body);  // body sent as is
  static Answer text(int status, std::string body);       // text/plain
  static Answer dropped();

  // Copies with one step changed, for chaining: Answer::json(200, x).after(2s).
  Answer after(std::chrono::milliseconds wait) const;
  Answer with_header(std::string name, std::string value) const;
  Answer stalled(std::size_t bytes_sent,
                 std::optional<std::chrono::milliseconds> hang = std::nullopt) const;
  Answer without_length() const;
};

struct RecordedRequest {
  std::string method;
  std::string path;   // as sent, percent-encoding kept, without the query
  std::string query;  // as sent, after "?"; empty when none
  std::vector<Header> headers;
  std::string body;

  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
  // The first query parameter of that name, percent-decoded.
  std::optional<std::string> param(std::string_view name) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

using Handler = std::function<Answer(const RecordedRequest&)>;

// Takes a request body piece by piece as it arrives, instead of keeping it.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual void write(std::string_view piece) = 0;
  // The answer once the body ended; `complete` is false when the connection
  // broke first (the answer then goes nowhere).
  virtual Answer finish(bool complete) = 0;
};

// Chooses, from a request's head, a sink for its body; null keeps the body in
// the recorded request as usual.
using Streamer = std::function<std::unique_ptr<BodySink>(const RecordedRequest& head)>;

// Inside a handler: whether the client of the request being answered still
// holds its connection open (always true over TLS).
bool client_connected();

// What the default routes answer to POST "/device/refresh".
inline constexpr const char* REFRESHED_ACCESS_TOKEN = "refreshed-access-token";

class FakeService {
 public:
  struct Options {
    std::uint16_t port = 0;
    // Serve https with a freshly made self-signed certificate that no client
    // trusts: for checking that TLS is verified. Over TLS, recorded headers
    // are cpp-httplib's reading (empty ones lost) and `drop` answers 500.
    bool tls = false;
    // Over TLS: keep connections open between requests, as the service does.
    // The plain server always answers one request per connection.
    bool keep_alive = false;
  };

  // Starts listening with the default routes:
  //   POST /device/refresh → 200 {"access_token": REFRESHED_ACCESS_TOKEN}
  //   POST /device/ping    → 204
  //   POST /state/media    → 204
  FakeService();
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // False when the server could not listen (then port() is 0).
  bool listening() const;
  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" ("https://…" with Options::tls).
  std::string url() const;
  // With Options::tls: the certificate in PEM form, for a client to trust.
  std::string certificate_pem() const;

  // The route's answer once the queue is empty (replaces any handler).
  void set_default(std::string_view method, std::string_view path, Answer answer);
  // Computes the route's answer from the request once the queue is empty.
  // Runs on the server's thread for that connection; may call this service.
  void set_handler(std::string_view method, std::string_view path, Handler handler);
  // Queues a one-shot answer; queued answers go out first, in order.
  void enqueue(std::string_view method, std::string_view path, Answer answer);
  // While set, every request of every route (bodiless ones and those whose body
  // is kept) gets this answer, as a service that is down would give; queues and
  // handlers wait. Requests are still recorded.
  void set_outage(std::optional<Answer> answer);
  // Forgets the route (queue and default): it answers 404 again.
  void remove_route(std::string_view method, std::string_view path);

  // Called for every request as it arrives (before its answer); may not call
  // set_observer. For logging in the demo program.
  void set_observer(std::function<void(const RecordedRequest&)> observer);

  // Streams the bodies of the requests it picks (POST, PUT, PATCH, DELETE) to
  // a sink; such a request is recorded with an empty body. A queued answer of
  // the request's route still goes first: the body is then read and dropped.
  void set_streamer(Streamer streamer);

  // Connections accepted so far.
  std::size_t connections() const;

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  // Waits until at least `count` requests to `path` arrived (any method);
  // false when the time-out passed first.
  bool wait_for_requests(std::string_view path, std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fake

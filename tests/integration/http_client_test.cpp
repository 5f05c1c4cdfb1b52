// The HTTP client against the fake service on 127.0.0.1.

#include "base/http_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/wake_signal.h"
#include "dropping_server.h"
#include "fake_service.h"
#include "temp_dir.h"
#include "unit/updater_support.h"
#include "updater_tls_server.h"

namespace {

using namespace std::chrono_literals;
using base::CancelToken;
using base::HttpClient;
using base::HttpFailure;
using base::HttpRequest;
using base::HttpResult;
using fake::Answer;

// Builds deterministic text for bodies and files. i*7 % 26 cycles every 26 bytes, and i/251 shifts
// that cycle every 251 bytes. For example, byte 1 is 'h', and byte 251 is 'q' where the unshifted
// cycle would give 'p'. A misplaced chunk therefore usually no longer matches.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Names each failure kind for test messages; the trailing "?" covers a value outside the listed
// cases.
const char* kind_name(HttpFailure k) {
  switch (k) {
    case HttpFailure::timeout: return "timeout";
    case HttpFailure::connect: return "connect";
    case HttpFailure::cancelled: return "cancelled";
    case HttpFailure::aborted: return "aborted";
    case HttpFailure::bad_request: return "bad_request";
    case HttpFailure::body_file: return "body_file";
    case HttpFailure::other: return "other";
  }
  return "?";
}

// "ok 200" or "failed <kind>: <text>", so that a failed expectation says why.
std::string outcome(const HttpResult& r) {
  if (r.ok()) return "ok " + std::to_string(r.value().status);
  return std::string("failed ") + kind_name(r.error().kind) + ": " + r.error().text;
}

// Holds only the kind, so expectations do not depend on the wording of libcurl's error text.
std::string failed(HttpFailure k) { return std::string("failed ") + kind_name(k); }

// The outcome without the error text, for comparing with failed(kind).
std::string outcome_kind(const HttpResult& r) {
  return r.ok() ? outcome(r) : failed(r.error().kind);
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// A listener whose accept queue is full, so that new connections hang in the
// handshake until the client gives up.
class FullListener {
 public:
  // A backlog of 0 plus three non-blocking connects that are never accepted fill the accept queue.
  // A further client connection is then not completed, and the client's connect time-out decides
  // the outcome.
  FullListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    for (int i = 0; i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      fillers_.push_back(c);
    }
  }
  ~FullListener() {
    for (int c : fillers_) ::close(c);
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
};

using testing_files::TempDir;

// Writes `bytes` to `name` in `dir`; the file's path.
std::filesystem::path write_in(const TempDir& dir, const std::string& name, const std::string& bytes) {
  // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
  // statement, so the file is complete before the path is returned.
  auto p = dir / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // Builds a request to the fake service with a 5-second connect limit; callers add the fields
  // each test needs.
  HttpRequest request(std::string method, std::string path) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = fake.url() + path;
    r.connect_timeout = 5s;
    return r;
  }

  fake::FakeService fake;
  HttpClient client;
};

TEST_F(HttpClientTest, MethodsHeadersAndBodiesRoundTrip) {
  struct Case {
    std::string method;
    std::string body;
  };
  const Case cases[] = {
      {"GET", ""},
      {"POST", std::string("{\"a\":1}\0tail\r\n", 14)},  // NUL and CR/LF inside a body are data
      {"POST", ""},
      {"PUT", "put body"},
      {"PATCH", "patch body"},
      {"DELETE", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " with " + std::to_string(c.body.size()) + " body bytes");
    fake.clear_requests();
    // Answering 201 with the echoed body and an extra header checks status, body and response
    // headers in one round trip.
    fake.set_handler(c.method, "/echo", [](const fake::RecordedRequest& r) {
      return Answer::text(201, "got " + r.body).with_header("X-Reply", "yes");
    });
    // The query stays encoded in the recorded request, while param() decodes %20 to a space.
    HttpRequest req = request(c.method, "/echo?a=1&b=x%20y");
    req.headers = {{"Authorization", "Bearer abc"}, {"X-Empty", ""}};
    req.body = c.body;

    HttpResult res = client.perform(req);

    ASSERT_EQ(outcome(res), "ok 201");
    EXPECT_EQ(res->body, "got " + c.body);
    EXPECT_EQ(res->header("x-reply"), "yes");
    auto seen = fake.requests_to("/echo");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].query, "a=1&b=x%20y");
    EXPECT_EQ(seen[0].param("b"), "x y");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer abc");
    // A header with an empty value must still arrive as a present header, not be dropped.
    EXPECT_EQ(seen[0].header("X-Empty"), "");
    // curl would otherwise label every body a form.
    EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
    EXPECT_EQ(seen[0].body, c.body);
  }
}

TEST_F(HttpClientTest, ResponseHeaderLookupIgnoresCaseAndTakesTheFirst) {
  fake.set_default("GET", "/h", Answer::text(200, "x")
                                     .with_header("X-Twice", "one")
                                     .with_header("X-Twice", "two")
                                     .with_header("X-Spaced", "  padded  "));
  HttpResult res = client.perform(request("GET", "/h"));
  ASSERT_EQ(outcome(res), "ok 200");
  // Of two headers with the same name, the first one wins, whatever the case of the lookup name.
  EXPECT_EQ(res->header("x-twice"), "one");
  EXPECT_EQ(res->header("X-TWICE"), "one");
  // Spaces around a value are trimmed.
  EXPECT_EQ(res->header("x-spaced"), "padded");
  EXPECT_EQ(res->header("Content-Type"), "text/plain");
  EXPECT_EQ(res->header("X-Missing"), std::nullopt);
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAsked) {
  fake.set_default("GET", "/from",
                   Answer::text(302, "moved").with_header("Location", "/to").with_header("X-Hop", "first"));
  fake.set_default("GET", "/to", Answer::text(200, "arrived").with_header("X-Final", "yes"));

  // Without follow_redirects the 302 itself is the result, body and Location included, and /to is
  // never requested.
  HttpResult kept = client.perform(request("GET", "/from"));
  ASSERT_EQ(outcome(kept), "ok 302");
  EXPECT_EQ(kept->body, "moved");
  EXPECT_EQ(kept->header("Location"), "/to");
  EXPECT_TRUE(fake.requests_to("/to").empty());

  HttpRequest follow = request("GET", "/from");
  follow.follow_redirects = true;
  std::string streamed;
  follow.on_body = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  HttpResult followed = client.perform(follow);
  ASSERT_EQ(outcome(followed), "ok 200");
  // Headers and body of the redirect answer must not leak into the final one.
  EXPECT_EQ(streamed, "arrived");
  EXPECT_EQ(followed->header("X-Final"), "yes");
  EXPECT_EQ(followed->header("X-Hop"), std::nullopt);
  EXPECT_EQ(fake.requests_to("/to").size(), 1u);
}

// A redirect loop must end, and a redirect must not lead to a file: address.
TEST_F(HttpClientTest, FollowedRedirectsStayBoundedAndOnHttp) {
  // /loop redirects to itself without end; /to-file points at a local file.
  fake.set_default("GET", "/loop", Answer::empty(302).with_header("Location", "/loop"));
  fake.set_default("GET", "/to-file", Answer::empty(302).with_header("Location", "file:///etc/hostname"));
  struct Case {
    std::string path;
    HttpFailure expected;
  };
  // The endless loop ends as other, and the redirect to another scheme ends as bad_request.
  for (const Case& c : {Case{"/loop", HttpFailure::other}, Case{"/to-file", HttpFailure::bad_request}}) {
    SCOPED_TRACE(c.path);
    HttpRequest req = request("GET", c.path);
    req.follow_redirects = true;
    HttpResult res = client.perform(req);
    EXPECT_EQ(outcome_kind(res), failed(c.expected)) << outcome(res);
  }
  // The loop stopped after fewer than 20 hops.
  EXPECT_LT(fake.requests_to("/loop").size(), 20u);
}

TEST_F(HttpClientTest, BodyIsStreamedToTheCallbackWhichMayStopIt) {
  const std::string big = pattern(3 * 1024 * 1024);
  fake.set_default("GET", "/big", Answer::text(200, big));

  HttpRequest whole = request("GET", "/big");
  std::string streamed;
  whole.on_body = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  HttpResult res = client.perform(whole);
  ASSERT_EQ(outcome(res), "ok 200");
  // With on_body set, the body goes only to the callback and the result's body stays empty.
  EXPECT_TRUE(res->body.empty());
  EXPECT_TRUE(streamed == big) << "streamed " << streamed.size() << " of " << big.size() << " bytes";

  HttpRequest stopped = request("GET", "/big");
  int calls = 0;
  stopped.on_body = [&](std::string_view) {
    ++calls;
    // Returning false from the first chunk ends the transfer as aborted, and no second chunk is
    // delivered.
    return false;
  };
  EXPECT_EQ(outcome_kind(client.perform(stopped)), failed(HttpFailure::aborted));
  EXPECT_EQ(calls, 1);

  // An exception from the callback must not unwind through curl.
  HttpRequest throwing = request("GET", "/big");
  throwing.on_body = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
  HttpResult thrown = client.perform(throwing);
  ASSERT_FALSE(thrown.ok());
  // The callback's exception becomes a failed result whose text includes the exception's message.
  EXPECT_NE(thrown.error().text.find("disk full"), std::string::npos) << thrown.error().text;
}

TEST_F(HttpClientTest, HeadOfTheFinalAnswerComesBeforeItsBody) {
  fake.set_default("GET", "/part", Answer::text(206, "tail").with_header("Content-Range", "bytes 6-9/10"));
  std::vector<std::string> events;
  HttpRequest req = request("GET", "/part");
  req.on_head = [&](const base::HttpResponse& head) {
    events.push_back("head " + std::to_string(head.status) + " " +
                     head.header("content-range").value_or("-"));
    return true;
  };
  req.on_body = [&](std::string_view chunk) {
    events.push_back("body " + std::string(chunk));
    return true;
  };
  ASSERT_EQ(outcome(client.perform(req)), "ok 206");
  // The head callback sees the status and Content-Range before any body chunk is delivered.
  EXPECT_EQ(events, (std::vector<std::string>{"head 206 bytes 6-9/10", "body tail"}));

  // A receiver that refuses the head never sees a byte of the body.
  events.clear();
  // The same request is sent again, now with a head callback that refuses.
  req.on_head = [](const base::HttpResponse&) { return false; };
  EXPECT_EQ(outcome_kind(client.perform(req)), failed(HttpFailure::aborted));
  EXPECT_TRUE(events.empty());

  // Also for an answer without a body.
  fake.set_default("GET", "/nothing", Answer::empty(204));
  HttpRequest empty = request("GET", "/nothing");
  long seen_status = 0;
  empty.on_head = [&](const base::HttpResponse& head) {
    seen_status = head.status;
    return true;
  };
  ASSERT_EQ(outcome(client.perform(empty)), "ok 204");
  EXPECT_EQ(seen_status, 204);
}

TEST_F(HttpClientTest, MaxBodyLimitsKeptAndStreamedBodies) {
  fake.set_default("GET", "/k", Answer::text(200, pattern(1000)));
  struct Case {
    std::uint64_t max_body;
    bool streamed;
    std::string expected;
  };
  // max_body 0 sets no limit. A limit equal to the 1000-byte body passes, one byte less aborts,
  // and the limit applies whether the body is kept or streamed.
  const Case cases[] = {
      {0, false, "ok 200"},
      {1000, false, "ok 200"},
      {999, false, failed(HttpFailure::aborted)},
      {999, true, failed(HttpFailure::aborted)},
      {1000, true, "ok 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("max " + std::to_string(c.max_body) + (c.streamed ? " streamed" : " kept"));
    HttpRequest req = request("GET", "/k");
    req.max_body = c.max_body;
    if (c.streamed) req.on_body = [](std::string_view) { return true; };
    HttpResult res = client.perform(req);
    EXPECT_EQ(outcome_kind(res), c.expected) << outcome(res);
  }
}

TEST_F(HttpClientTest, FileRangeIsSentExactly) {
  TempDir dir;
  // Over 1 MiB, so that the whole file goes out after "Expect: 100-continue"
  // and its interim answer.
  const std::string bytes = pattern(3 * 1024 * 1024 + 17);
  auto file = write_in(dir, "data.bin", bytes);
  struct Case {
    std::uint64_t offset;
    std::uint64_t length;
  };
  // Covers the whole file, a range in the middle, the last 10 bytes, and an empty range that
  // starts exactly at the end.
  const Case cases[] = {{0, bytes.size()}, {1000, 50000}, {bytes.size() - 10, 10}, {bytes.size(), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("offset " + std::to_string(c.offset) + " length " + std::to_string(c.length));
    fake.clear_requests();
    HttpRequest req = request("POST", "/upload");
    fake.set_default("POST", "/upload", Answer::empty(204));
    req.body_file = HttpRequest::FileRange{file, c.offset, c.length};
    std::vector<std::uint64_t> progress;
    // Each call gets the total number of bytes sent so far, so the last value must equal the range
    // length.
    req.on_upload_progress = [&](std::uint64_t sent) { progress.push_back(sent); };

    ASSERT_EQ(outcome(client.perform(req)), "ok 204");
    auto seen = fake.requests_to("/upload");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].body == bytes.substr(c.offset, c.length))
        << "received " << seen[0].body.size() << " bytes";
    // Content-Length carries the range length, zero included.
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(c.length));
    if (c.length > 0) {
      ASSERT_FALSE(progress.empty());
      EXPECT_EQ(progress.back(), c.length);
      EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
      // Read and handed over in pieces of at most 256 KiB.
      for (std::size_t i = 0; i < progress.size(); ++i)
        EXPECT_LE(progress[i] - (i ? progress[i - 1] : 0), base::FILE_BODY_PIECE);
    }
  }
}

TEST_F(HttpClientTest, UnreadableFileRangeFailsBeforeSending) {
  TempDir dir;
  auto file = write_in(dir, "short.bin", pattern(100));
  struct Case {
    std::string name;
    HttpRequest::FileRange range;
  };
  // The file holds 100 bytes. Offset 50 plus length 51 reaches byte 101, and offset 101 lies past
  // the end even with length 0, so both fail like a missing file or a folder.
  const Case cases[] = {
      {"missing file", {dir.path() / "absent.bin", 0, 10}},
      {"range past the end", {file, 50, 51}},
      {"offset past the end", {file, 101, 0}},
      {"a folder", {dir.path(), 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req = request("POST", "/upload");
    req.body_file = c.range;
    HttpResult res = client.perform(req);
    EXPECT_EQ(outcome_kind(res), failed(HttpFailure::body_file)) << outcome(res);
  }
  // Every case failed before a request reached the service.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpClientTest, FileThatShrinksWhileSentFailsWithoutACompleteRequest) {
  TempDir dir;
  auto file = dir.path() / "shrinking.bin";
  const std::uint64_t size = 8 * 1024 * 1024;
  // resize_file grows the empty file to 8 MiB without writing its bytes.
  std::filesystem::resize_file(write_in(dir, "shrinking.bin", ""), size);
  fake.set_default("POST", "/upload", Answer::empty(204));

  HttpRequest req = request("POST", "/upload");
  req.body_file = HttpRequest::FileRange{file, 0, size};
  // The first progress report truncates the file, so a later read of the range comes up short
  // while the request is still being sent.
  req.on_upload_progress = [&](std::uint64_t) { std::filesystem::resize_file(file, 0); };
  HttpResult res = client.perform(req);
  ASSERT_FALSE(res.ok());
  EXPECT_EQ(res.error().kind, HttpFailure::body_file);
  // The error text names the file.
  EXPECT_NE(res.error().text.find("shrinking.bin"), std::string::npos) << res.error().text;

  // The service never handled the cut request: the next one is the only one.
  HttpRequest next = request("POST", "/upload");
  next.body = "next";
  ASSERT_EQ(outcome(client.perform(next)), "ok 204");
  auto seen = fake.requests_to("/upload");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "next");
}

TEST_F(HttpClientTest, RangeHeaderAsksFromTheOffset) {
  fake.set_default("GET", "/file", Answer::text(200, "whole"));
  // 1234 asks for "bytes=1234-". 0 still sends "bytes=0-" because the optional holds a value. An
  // empty optional sends no Range header at all.
  for (std::optional<std::uint64_t> from : {std::optional<std::uint64_t>(1234),
                                            std::optional<std::uint64_t>(0),
                                            std::optional<std::uint64_t>()}) {
    fake.clear_requests();
    HttpRequest req = request("GET", "/file");
    req.range_from = from;
    HttpResult res = client.perform(req);
    ASSERT_EQ(outcome(res), "ok 200");
    // The answer is passed on as the service sent it.
    EXPECT_EQ(res->body, "whole");
    auto seen = fake.requests_to("/file");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header("Range"),
              from ? std::optional<std::string>("bytes=" + std::to_string(*from) + "-")
                   : std::nullopt);
  }
}

TEST_F(HttpClientTest, TimeOutsAndLostConnectionsFail) {
  FullListener full;
  fake.set_default("GET", "/slow", Answer::text(200, "late").after(20s));
  fake.set_default("GET", "/stall", Answer::text(200, pattern(5000)).stalled(10));
  fake.set_default("GET", "/cut", Answer::text(200, pattern(5000)).stalled(10, 50ms));
  // dropped() ends the connection without any answer; this case and the cut body are both expected
  // to end as other below.
  fake.set_default("GET", "/drop", Answer::dropped());

  struct Case {
    std::string name;
    std::function<HttpRequest()> make;
    HttpFailure expected;
  };
  // Each case builds its request only when it runs, so closed_port() is called just before its own
  // request.
  const Case cases[] = {
      {"connect time-out",
       [&] {
         // The full listener never completes the connection, so the 300 ms connect time-out fires.
         HttpRequest r;
         r.url = full.url();
         r.connect_timeout = 300ms;
         return r;
       },
       HttpFailure::timeout},
      {"refused connection",
       [&] {
         // The closed port refuses the connection at once, which counts as connect, not timeout.
         HttpRequest r;
         r.url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
         return r;
       },
       HttpFailure::connect},
      {"total time-out",
       [&] {
         // The answer is delayed 20 s, far beyond the 300 ms total limit.
         HttpRequest r = request("GET", "/slow");
         r.total_timeout = 300ms;
         return r;
       },
       HttpFailure::timeout},
      {"low-speed time-out",
       [&] {
         HttpRequest r = request("GET", "/stall");
         // Fewer than 100 bytes per second over a whole second ends the transfer as a timeout.
         r.low_speed_bytes = 100;
         r.low_speed_time = 1s;
         return r;
       },
       HttpFailure::timeout},
      {"body cut short", [&] { return request("GET", "/cut"); }, HttpFailure::other},
      {"connection dropped without an answer", [&] { return request("GET", "/drop"); },
       HttpFailure::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult res = client.perform(c.make());
    EXPECT_EQ(outcome_kind(res), failed(c.expected)) << outcome(res);
    if (!res.ok()) {
      // Every failure must carry some text explaining it.
      EXPECT_FALSE(res.error().text.empty());
    }
  }
}

TEST_F(HttpClientTest, CancelEndsARunningRequest) {
  // Finite waits, so that a cancel that does not work fails instead of hanging.
  fake.set_default("GET", "/slow", Answer::text(200, "late").after(30s));
  fake.set_default("GET", "/stall", Answer::text(200, pattern(5000)).stalled(10, 30s));

  struct Case {
    std::string path;
    bool wait_for_body;  // cancel while the body hangs rather than the head
  };
  for (const Case& c : {Case{"/slow", false}, Case{"/stall", true}}) {
    SCOPED_TRACE(c.path);
    // A fresh token and wake signal for each case, so one case's cancel cannot reach the other.
    CancelToken token;
    base::WakeSignal body_started;
    HttpRequest req = request("GET", c.path);
    req.cancel = &token;
    req.on_body = [&](std::string_view) {
      body_started.notify();
      return true;
    };
    std::optional<HttpResult> res;
    std::thread worker([&] { res.emplace(client.perform(req)); });
    // For /stall the cancel waits until the first body chunk has arrived; for /slow it waits until
    // the service has recorded the request. Either way the cancel lands while the transfer is
    // under way.
    if (c.wait_for_body)
      ASSERT_EQ(body_started.wait_for(10s), base::WakeResult::Woken);
    else
      ASSERT_TRUE(fake.wait_for_requests(c.path, 1));
    // Cancelling from this thread must make perform() return on the worker with cancelled, not
    // with the delayed answer.
    token.cancel();
    worker.join();
    ASSERT_TRUE(res.has_value());
    EXPECT_EQ(outcome_kind(*res), failed(HttpFailure::cancelled)) << outcome(*res);
  }
}

// The sockets of this process that a program it starts would inherit.
std::vector<std::string> inheritable_sockets() {
  std::vector<std::string> out;
  // Each entry of /proc/self/fd links to what its descriptor refers to, and sockets show as
  // "socket:...". Only sockets without FD_CLOEXEC are kept, so the directory iterator's own
  // descriptor never counts.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    int fd = std::atoi(entry.path().filename().c_str());
    int flags = ::fcntl(fd, F_GETFD);
    if (!ec && target.starts_with("socket:") && flags >= 0 && !(flags & FD_CLOEXEC))
      out.push_back(std::to_string(fd) + " " + target);
  }
  return out;
}

// While a request waits for its answer, neither its connection nor libcurl's
// own socket pairs would reach a program started meanwhile.
TEST(HttpClientDescriptors, EverySocketOfARunningRequestIsCloseOnExec) {
  // The listener and the accepted socket are themselves opened close-on-exec, so only the client's
  // sockets can appear in the check.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback(0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    HttpClient client;
    CancelToken token;
    HttpRequest req;
    req.url = std::string("http://") + host + ":" + std::to_string(ntohs(a.sin_port)) + "/wait";
    req.cancel = &token;
    req.total_timeout = 30s;
    // res is read only after join, so the worker's write to it is complete by then.
    std::optional<HttpResult> res;
    std::thread worker([&] { res.emplace(client.perform(req)); });
    int server_side = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(server_side, 0);
    char head[256];
    EXPECT_GT(::read(server_side, head, sizeof head), 0);  // the request has been sent
    // The check runs while perform() is still waiting for an answer that never comes.
    EXPECT_EQ(inheritable_sockets(), std::vector<std::string>{});
    // Only the cancel ends the request, because the server never answers.
    token.cancel();
    worker.join();
    ::close(server_side);
    EXPECT_EQ(outcome_kind(*res), failed(HttpFailure::cancelled));
  }
  ::close(listener);
}

// A token that kept only its latest request would leave the first one running.
TEST_F(HttpClientTest, OneCancelEndsEveryRequestUsingTheToken) {
  fake.set_default("GET", "/slow", Answer::text(200, "late").after(30s));
  CancelToken token;
  // The same request, and so the same token, goes out from two threads at once.
  HttpRequest req = request("GET", "/slow");
  req.cancel = &token;
  std::optional<HttpResult> first, second;
  std::thread a([&] { first.emplace(client.perform(req)); });
  std::thread b([&] { second.emplace(client.perform(req)); });
  // Both requests must be waiting at the service before the single cancel.
  ASSERT_TRUE(fake.wait_for_requests("/slow", 2));
  token.cancel();
  a.join();
  b.join();
  EXPECT_EQ(outcome_kind(*first), failed(HttpFailure::cancelled));
  EXPECT_EQ(outcome_kind(*second), failed(HttpFailure::cancelled));
}

TEST_F(HttpClientTest, CancelledTokenStopsRequestsUntilReset) {
  CancelToken token;
  token.cancel();
  HttpRequest req = request("POST", "/device/ping");
  req.cancel = &token;
  EXPECT_EQ(outcome_kind(client.perform(req)), failed(HttpFailure::cancelled));
  // A token cancelled in advance stops the request before anything is sent.
  EXPECT_TRUE(fake.requests().empty());

  // reset() clears the cancel so the same token works again; /device/ping answers 204 by default.
  token.reset();
  EXPECT_EQ(outcome(client.perform(req)), "ok 204");
}

TEST_F(HttpClientTest, OnlyHttpAndHttpsAreSpoken) {
  // The ftp and gopher addresses point at the fake service's own port, so a scheme that got
  // through would show up among its recorded requests.
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(fake.port()) + "/";
  struct Case {
    std::string url;
    bool https_only;
  };
  const Case cases[] = {
      {"file:///etc/hostname", false},
      {ftp, false},
      {"gopher://127.0.0.1:" + std::to_string(fake.port()) + "/", false},
      {"scp://127.0.0.1/etc/hostname", false},
      {fake.url() + "/device/ping", true},  // plain http while https is required
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpRequest req;
    req.method = "POST";
    req.url = c.url;
    req.https_only = c.https_only;
    HttpResult res = client.perform(req);
    EXPECT_EQ(outcome_kind(res), failed(HttpFailure::bad_request)) << outcome(res);
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Guards against TLS verification being off: a self-signed certificate for the
// right address must still be refused.
TEST(HttpClientTls, UntrustedCertificateIsRefused) {
  fake::FakeService tls(fake::FakeService::Options{0, true});
  ASSERT_TRUE(tls.listening());
  HttpClient client;
  for (bool https_only : {false, true}) {
    HttpRequest req;
    req.url = tls.url() + "/device/ping";
    req.method = "POST";
    req.https_only = https_only;
    HttpResult res = client.perform(req);
    // With or without https_only, an unverifiable certificate fails as connect, before any request
    // reaches the service.
    EXPECT_EQ(outcome_kind(res), failed(HttpFailure::connect)) << outcome(res);
  }
  EXPECT_TRUE(tls.requests().empty());
}

// A server the process trusts (through SSL_CERT_FILE, as OpenSSL programs
// do) keeps its connection: every client of the process reuses it.
TEST(HttpClientTls, ConnectionsAreKeptAcrossRequestsAndClients) {
  fake::FakeService tls(fake::FakeService::Options{0, true, true});
  ASSERT_TRUE(tls.listening());
  TempDir dir;
  auto ca = write_in(dir, "fake-ca.pem", tls.certificate_pem());
  ::setenv("SSL_CERT_FILE", ca.c_str(), 1);
  tls.set_default("POST", "/transfers", Answer::json(200, {{"id", "t"}}));
  HttpClient first, second;
  for (int i = 0; i < 6; ++i) {
    HttpRequest req;
    req.method = "POST";
    req.url = tls.url() + "/transfers";
    req.body = "{\"n\":" + std::to_string(i) + "}";
    // Odd rounds use the second client and even rounds the first, so the six requests alternate
    // between them.
    HttpResult res = (i % 2 ? second : first).perform(req);
    ASSERT_EQ(outcome(res), "ok 200");
  }
  ::unsetenv("SSL_CERT_FILE");
  EXPECT_EQ(tls.requests_to("/transfers").size(), 6u);
  // A single connection for all six requests shows that the two clients share it rather than each
  // opening its own.
  EXPECT_EQ(tls.connections(), 1u);
}

TEST_F(HttpClientTest, ErrorBodiesAreCutAt64KiBAndOthersKeptWhole) {
  const std::string big = pattern(1024 * 1024);
  struct Case {
    int status;
    std::size_t kept;
  };
  // Non-2xx answers, the 302 included, keep only the first 64 KiB of the 1 MiB body; a 200 keeps
  // all of it.
  const Case cases[] = {{500, 64 * 1024}, {404, 64 * 1024}, {302, 64 * 1024}, {200, big.size()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    fake.set_default("GET", "/big", Answer::text(c.status, big));
    HttpResult res = client.perform(request("GET", "/big"));
    ASSERT_EQ(outcome(res), "ok " + std::to_string(c.status));
    EXPECT_EQ(res->body.size(), c.kept);
    EXPECT_TRUE(res->body == big.substr(0, c.kept));
  }
}

// A caller that needs only the status of a 2xx answer must not wait for a
// body that may never end; other answers are read as usual.
TEST_F(HttpClientTest, ASuccessEndsAtItsHeadWhenAsked) {
  const std::string big = pattern(256 * 1024);
  for (int status : {200, 201, 404}) {
    SCOPED_TRACE(status);
    fake.set_default("GET", "/head", Answer::text(status, big).stalled(1000));
    HttpRequest r = request("GET", "/head");
    // The 200 and 201 answers return as soon as their head is in, with an empty body. The 404 is
    // read further, up to error_body_limit, so its body is the first 100 bytes.
    r.stop_after_success_head = true;
    r.error_body_limit = 100;
    r.total_timeout = 10s;
    std::string heads;
    r.on_head = [&](const base::HttpResponse& head) {
      heads += std::to_string(head.status);
      return true;
    };
    HttpResult res = client.perform(r);
    ASSERT_EQ(outcome(res), "ok " + std::to_string(status));
    EXPECT_EQ(heads, std::to_string(status));
    EXPECT_EQ(res->body, status == 404 ? big.substr(0, 100) : "");
  }
}

// A CA file given with the request is trusted besides the system's store,
// for that request only; a broken file fails the request.
TEST(HttpClientTls, ExtraCaFileIsTrustedForItsRequestOnly) {
  TempDir dir;
  const auto ca = updater_test::make_test_ca(dir.path());
  updater_test::LoopbackServer server(&ca);
  server.answer("/hello", 200, "hi", "text/plain");
  // A PEM header followed by content that is not base64.
  updater_test::write_all(dir / "broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64\n");
  struct Case {
    std::optional<std::filesystem::path> ca_file;
    std::string expected;
  };
  // Only the case with the test CA succeeds; no file, a broken file and a missing file all fail as
  // connect.
  const Case cases[] = {
      {ca.ca_file, "ok 200"},
      {std::nullopt, failed(HttpFailure::connect)},
      {dir / "broken.pem", failed(HttpFailure::connect)},
      {dir / "missing.pem", failed(HttpFailure::connect)},
  };
  HttpClient client;
  for (const auto& c : cases) {
    HttpRequest req;
    req.url = server.url("/hello");
    req.https_only = true;
    req.extra_ca_file = c.ca_file;
    HttpResult res = client.perform(req);
    // A success is compared by its full text, a failure only by its kind.
    EXPECT_EQ(res ? outcome(res) : outcome_kind(res), c.expected)
        << (c.ca_file ? c.ca_file->string() : "no file") << ": " << outcome(res);
  }
  // Only one request was ever handled, so the failing cases stopped before reaching the handler.
  EXPECT_EQ(server.requests_to("/hello"), 1u);
}

TEST_F(HttpClientTest, RedirectCountIsBoundedAsAsked) {
  // /hop0 to /hop3 each redirect to the next, so /hop4 is reached after four redirects: a limit of
  // 3 fails and a limit of 4 succeeds.
  for (int i = 0; i < 4; ++i)
    fake.set_default("GET", "/hop" + std::to_string(i),
                     Answer::empty(302).with_header("Location", "/hop" + std::to_string(i + 1)));
  fake.set_default("GET", "/hop4", Answer::text(200, "end"));
  for (std::uint32_t limit : {3u, 4u}) {
    HttpRequest req = request("GET", "/hop0");
    req.follow_redirects = true;
    req.max_redirects = limit;
    HttpResult res = client.perform(req);
    EXPECT_EQ(res.ok(), limit == 4) << limit << ": " << outcome(res);
  }
}

// Outside text in a header or method must never add lines to the request.
TEST_F(HttpClientTest, UnsafeHeadersAndMethodsAreRefused) {
  struct Case {
    std::string name;
    std::string method;
    base::HttpHeader header;
  };
  // Line breaks or NUL in a value, and spaces, colons, separators or an empty string as a name,
  // must each be refused before sending.
  const Case cases[] = {
      {"CR LF in a value", "GET", {"X-A", "one\r\nX-Injected: 1"}},
      {"LF in a value", "GET", {"X-A", "one\nX-Injected: 1"}},
      {"CR in a value", "GET", {"X-A", "one\rtwo"}},
      {"NUL in a value", "GET", {"X-A", std::string("one\0two", 7)}},
      {"space in a name", "GET", {"X A", "v"}},
      {"colon in a name", "GET", {"X-A:", "v"}},
      {"empty name", "GET", {"", "v"}},
      {"separator in a name", "GET", {"X(A)", "v"}},
      {"method with a space", "GET /other", {"X-A", "v"}},
      {"method with CR LF", "GET\r\nX-Injected: 1", {"X-A", "v"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest req = request(c.method, "/h");
    req.headers = {c.header};
    HttpResult res = client.perform(req);
    EXPECT_EQ(outcome_kind(res), failed(HttpFailure::bad_request)) << outcome(res);
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpClientTest, OneClientServesManyThreadsAtOnce) {
  fake.set_handler("POST", "/echo", [](const fake::RecordedRequest& r) {
    // The 5 ms delay keeps requests from different threads in flight at the same time.
    return Answer::text(200, r.body).after(5ms);
  });
  constexpr int threads = 8;
  constexpr int each = 15;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < each; ++i) {
        HttpRequest req = request("POST", "/echo");
        req.body = "thread " + std::to_string(t) + " request " + std::to_string(i);
        HttpResult res = client.perform(req);
        // Each thread's body is unique, so an answer delivered to the wrong thread counts as a
        // mismatch.
        if (!res.ok() || res->body != req.body) ++mismatches;
      }
    });
  }
  for (auto& w : workers) w.join();
  EXPECT_EQ(mismatches.load(), 0);
  // 8 threads times 15 requests means 120 requests must have reached the service.
  EXPECT_EQ(fake.requests_to("/echo").size(), static_cast<std::size_t>(threads * each));
}

}  // namespace

namespace {

// What other tests rely on from the fake service.
class FakeServiceTest : public HttpClientTest {};

TEST_F(FakeServiceTest, QueuedAnswersGoFirstThenTheDefault) {
  fake.set_default("GET", "/r", Answer::text(200, "default"));
  // Queued answers are used once each, in order, before the default applies.
  fake.enqueue("GET", "/r", Answer::text(500, "first"));
  fake.enqueue("GET", "/r", Answer::text(401, "second"));
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    // A changing query still reaches the same route.
    HttpResult res = client.perform(request("GET", "/r?n=" + std::to_string(i)));
    seen.push_back(outcome(res) + " " + (res.ok() ? res->body : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"ok 500 first", "ok 401 second", "ok 200 default",
                                            "ok 200 default"}));

  // Method and path both choose the route; unknown and removed routes answer 404.
  EXPECT_EQ(outcome(client.perform(request("POST", "/r"))), "ok 404");
  EXPECT_EQ(outcome(client.perform(request("GET", "/other"))), "ok 404");
  // Removing the route drops its default as well, leaving a 404.
  fake.remove_route("GET", "/r");
  EXPECT_EQ(outcome(client.perform(request("GET", "/r"))), "ok 404");
}

TEST_F(FakeServiceTest, DefaultRoutesAnswerLikeTheService) {
  HttpResult refreshed = client.perform(request("POST", "/device/refresh"));
  ASSERT_EQ(outcome(refreshed), "ok 200");
  // The refresh body is JSON whose access token is the fake's fixed REFRESHED_ACCESS_TOKEN.
  EXPECT_EQ(nlohmann::json::parse(refreshed->body).at("access_token"), fake::REFRESHED_ACCESS_TOKEN);
  EXPECT_EQ(outcome(client.perform(request("POST", "/device/ping"))), "ok 204");
  EXPECT_EQ(outcome(client.perform(request("POST", "/state/media"))), "ok 204");
}

TEST_F(FakeServiceTest, RecordsRequestsAsSent) {
  HttpRequest req = request("POST", "/device/ping?cursor=a%2Fb&x=1");
  req.headers = {{"X-Percent", "a%20b+c"}, {"X-Empty", ""}, {"x-lower", "v"}};
  req.body = "{\"k\":true}";
  ASSERT_EQ(outcome(client.perform(req)), "ok 204");
  auto seen = fake.requests_to("/device/ping");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/device/ping");
  EXPECT_EQ(seen[0].query, "cursor=a%2Fb&x=1");
  EXPECT_EQ(seen[0].param("cursor"), "a/b");
  // Neither decoded nor dropped: tests check headers byte for byte.
  EXPECT_EQ(seen[0].header("X-Percent"), "a%20b+c");
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].header("X-LOWER"), "v");
  // Only headers that were actually sent are recorded; no server-side variables are added.
  EXPECT_EQ(seen[0].header("REMOTE_ADDR"), std::nullopt);
  EXPECT_EQ(seen[0].json(), nlohmann::json({{"k", true}}));
  EXPECT_TRUE(fake.requests_to("/device/refresh").empty());
}

TEST_F(FakeServiceTest, WaitingForRequestsEndsWhenTheyArriveOrTheTimeOutPasses) {
  // Nothing has been sent yet, so the 50 ms wait answers false.
  EXPECT_FALSE(fake.wait_for_requests("/device/ping", 1, 50ms));
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) (void)client.perform(request("POST", "/device/ping"));
  });
  EXPECT_TRUE(fake.wait_for_requests("/device/ping", 3));
  sender.join();
  // A fourth request never comes, so waiting for 4 fails once the limit passes.
  EXPECT_FALSE(fake.wait_for_requests("/device/ping", 4, 50ms));
}

TEST(FakeServiceStop, StopsWhileAnswersAreDelayedOrStalled) {
  // The client and threads outlive the service, which is destroyed at the end of the inner block.
  HttpClient client;
  std::vector<std::thread> pending;
  std::atomic<int> failures{0};
  {
    fake::FakeService fake;
    // A 10-minute delay would outlast the test if the destructor waited for it.
    fake.set_default("GET", "/slow", Answer::text(200, "late").after(10min));
    fake.set_default("GET", "/stall", Answer::text(200, pattern(100)).stalled(5));
    for (const char* path : {"/slow", "/stall"}) {
      pending.emplace_back([&, url = fake.url() + path] {
        HttpRequest req;
        req.url = url;
        if (!client.perform(req).ok()) ++failures;
      });
    }
    // Both requests must be in flight before the service is destroyed at the end of the block.
    ASSERT_TRUE(fake.wait_for_requests("/slow", 1));
    ASSERT_TRUE(fake.wait_for_requests("/stall", 1));
  }  // a destructor that waited for the answers would hang here
  for (auto& t : pending) t.join();
  // Each pending request fails once the service stops, and both threads finish.
  EXPECT_EQ(failures.load(), 2);
}

// The service takes a request on a kept connection and dies before it
// answers. libcurl re-sends such a request on a fresh connection by itself;
// a POST must arrive once and fail, while a GET may still be repeated.
TEST(HttpClientResend, PostsAreSentOnceWhenTheKeptConnectionDiesBeforeTheAnswer) {
  TempDir dir;
  const auto file = write_in(dir, "item.bin", pattern(20 * 1024));
  struct Case {
    const char* name;
    std::string method;
    std::string body;
    bool from_file;
    std::size_t arrivals;  // of the second request
  };
  const Case cases[] = {
      {"text body", "POST", "{\"kind\":\"text\"}", false, 1},
      {"file body", "POST", "", true, 1},
      {"no body", "POST", "", false, 1},
      {"patch", "PATCH", "{\"a\":1}", false, 1},
      {"get", "GET", "", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::DroppingServer server(2);
    HttpClient client;
    HttpRequest first;
    first.url = server.url() + "/first";
    // The first request is answered, leaving its connection open for the second request to reuse.
    ASSERT_EQ(outcome(client.perform(first)), "ok 200");

    HttpRequest second;
    second.method = c.method;
    second.url = server.url() + "/items";
    second.body = c.body;
    // 20 KiB taken from the file, to check that the rule also holds when the body comes from a
    // file.
    if (c.from_file) second.body_file = HttpRequest::FileRange{file, 0, 20 * 1024};
    HttpResult res = client.perform(second);
    std::size_t arrivals = 0;
    // Counts recorded request texts that start with the method followed by " /items"; rfind at
    // position 0 is a prefix test.
    for (const std::string& r : server.requests())
      if (r.rfind(c.method + " /items", 0) == 0) ++arrivals;
    EXPECT_EQ(arrivals, c.arrivals);
    // A single arrival must end in failure, while the GET that was sent twice gets its answer.
    if (c.arrivals == 1) {
      EXPECT_FALSE(res.ok()) << outcome(res);
    } else {
      EXPECT_EQ(outcome(res), "ok 200");
    }
  }
}

// Refusing the re-send keeps kept connections for requests that are answered.
TEST(HttpClientResend, AnsweredPostsKeepOneConnection) {
  test_support::DroppingServer server(0);
  HttpClient client;
  for (int i = 0; i < 5; ++i) {
    HttpRequest r;
    r.method = "POST";
    r.url = server.url() + "/transfers";
    r.body = "{\"n\":" + std::to_string(i) + "}";
    ASSERT_EQ(outcome(client.perform(r)), "ok 200");
  }
  EXPECT_EQ(server.requests().size(), 5u);
  // All five answered POSTs travel on a single connection.
  EXPECT_EQ(server.connections(), 1);
}

}  // namespace

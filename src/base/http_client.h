#pragma once
// One HTTP client over libcurl: http and https only, TLS always verified,
// no redirects unless asked, connect/total/low-speed time-outs, request bodies
// from memory or streamed from a file range, response bodies kept in memory or
// streamed to a callback, and cancellation that ends a running request at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Ends a running request at once when cancel() is called from any thread.
// One token may serve several requests in turn; cancel() also ends every later
// request that uses it until reset().
class CancelToken {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(); }
  void reset() { cancelled_.store(false); }

 private:
  friend class HttpClient;
  void attach(void* multi);
  void detach(void* multi);
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<void*> multis_;  // the requests running with this token now
};

struct HttpResponse;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;

  // The request body: `body`, or a range of a file streamed from disk.
  // A POST or PATCH is sent at most once: libcurl's own re-send on a kept
  // connection that died before the answer is refused, and the request fails.
  std::string body;
  struct FileRange {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    // An open descriptor of the file, read in place of opening `path`; the
    // caller keeps it open until perform() returns.
    int fd = -1;
  };
  std::optional<FileRange> body_file;
  // Called as request body bytes go out (total sent so far); for a file body,
  // once per piece read from the file and handed over.
  std::function<void(std::uint64_t)> on_upload_progress;

  // "Range: bytes=<first>-" when set.
  std::optional<std::uint64_t> range_from;

  bool follow_redirects = false;
  std::uint32_t max_redirects = 5;
  // Speak https only, to the first address and every redirect.
  bool https_only = false;
  // A file of CA certificates (PEM) trusted besides the system's.
  std::optional<std::filesystem::path> extra_ca_file;

  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{0};  // 0: none
  // Abort when fewer than low_speed_bytes per second flow for low_speed_time.
  std::uint32_t low_speed_bytes = 0;
  std::chrono::seconds low_speed_time{0};

  // Called once with the status and headers of the final response (body
  // empty), before any of its body is delivered; return false to abort.
  std::function<bool(const HttpResponse&)> on_head;
  // Streams the response body instead of keeping it; return false to abort.
  // Called only for the body of the final response.
  std::function<bool(std::string_view)> on_body;
  // Largest body kept in memory or streamed; a longer one fails the request.
  // 0: no limit.
  std::uint64_t max_body = 0;
  // A kept body of an answer whose status is not 2xx ends after this many
  // bytes: the answer is given back with that much of its body.
  std::uint64_t error_body_limit = 64 * 1024;
  // A 2xx answer ends as soon as its head has arrived: its body is neither
  // read nor waited for, and the answer comes back with an empty body.
  bool stop_after_success_head = false;

  CancelToken* cancel = nullptr;
};

struct HttpResponse {
  long status = 0;
  std::vector<HttpHeader> headers;  // of the final response
  std::string body;                 // empty when streamed
  // The first header of that name, compared without case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class HttpFailure {
  timeout,     // connect, total or low-speed time-out
  connect,     // no connection (refused, unknown host, TLS failure)
  cancelled,   // the cancel token ended it
  aborted,     // on_body returned false, or the body was too long
  bad_request, // refused before sending: scheme, bad header
  body_file,   // the body's file could not be opened or read, or ended early
  other,
};

struct HttpError {
  HttpFailure kind = HttpFailure::other;
  std::string text;
};

class HttpResult {
 public:
  HttpResult(HttpResponse r) : response_(std::move(r)) {}
  HttpResult(HttpError e) : error_(std::move(e)) {}
  bool ok() const { return response_.has_value(); }
  explicit operator bool() const { return ok(); }
  HttpResponse& value() { return *response_; }
  const HttpResponse& value() const { return *response_; }
  HttpResponse* operator->() { return &*response_; }
  const HttpError& error() const { return *error_; }

 private:
  std::optional<HttpResponse> response_;
  std::optional<HttpError> error_;
};

// Largest piece of a file body read and handed over at once.
inline constexpr std::size_t FILE_BODY_PIECE = 256 * 1024;

// Thread-safe: one client may run requests from several threads at once.
// Every client of the process shares one cache of connections, DNS answers and
// TLS sessions, so a request reuses an idle connection to the same server.
class HttpClient {
 public:
  HttpClient();
  // Trusts only the certificates of `trusted_ca_pem` (PEM text) in place of
  // the system's: for tests against a local https server.
  explicit HttpClient(std::string trusted_ca_pem);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult perform(const HttpRequest& request);

 private:
  std::string trusted_ca_pem_;
};

}  // namespace base

#include "base/http_client.h"

#include "base/ascii.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

namespace base {
namespace {

// The longest a poll sleeps. curl's own timers and CancelToken::cancel() wake
// it sooner; nothing relies on this bound.
constexpr int POLL_MS = 60000;
constexpr long STREAM_BUFFER_SIZE = 256 * 1024;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The process's one cache of connections, DNS answers and TLS sessions, used
// by every request of every client. Never freed: requests may run on other
// threads until the process ends.
class SharedCache {
 public:
  static CURLSH* handle() {
    static SharedCache* cache = new SharedCache;
    return cache->share_;
  }

 private:
  SharedCache() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }

  std::mutex& mutex_for(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return mutexes_[i < std::size(mutexes_) ? i : 0];
  }
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCache*>(user)->mutex_for(data).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<SharedCache*>(user)->mutex_for(data).unlock();
  }

  CURLSH* share_;
  std::mutex mutexes_[CURL_LOCK_DATA_LAST];
};

// No program this process starts may hold a connection of it: sockets are
// made close-on-exec as they are made.
curl_socket_t open_close_on_exec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// libcurl makes socket pairs of its own (the multi handle's wake-up, the
// resolver's) without close-on-exec. Nothing this process opens is meant to
// outlive an exec, so every descriptor is marked once curl may have made one.
void mark_descriptors_close_on_exec() {
#ifndef CLOSE_RANGE_CLOEXEC
  constexpr unsigned CLOSE_RANGE_CLOEXEC = 1U << 2;
#endif
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

HttpError failure(HttpFailure kind, std::string text) {
  return HttpError{kind, std::move(text)};
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' ||
                        s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<HttpError> check_request(const HttpRequest& r) {
  if (!is_http_token(r.method))
    return failure(HttpFailure::bad_request, "Invalid request method.");
  if (r.url.empty() || has_line_break_or_nul(r.url))
    return failure(HttpFailure::bad_request, "Invalid address.");
  for (const HttpHeader& h : r.headers) {
    if (!is_http_token(h.name))
      return failure(HttpFailure::bad_request, "Invalid header name.");
    if (has_line_break_or_nul(h.value))
      return failure(HttpFailure::bad_request,
                     "Invalid value for header " + h.name + ".");
  }
  if (r.body_file && !r.body.empty())
    return failure(HttpFailure::bad_request, "A request has one body.");
  return std::nullopt;
}

// The request body handed to curl piece by piece: a byte range of an open
// file, or a text in memory.
struct FileBody {
  int fd = -1;
  bool owns_fd = true;
  std::string_view memory;  // read from here when fd < 0
  std::string path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t sent = 0;
  std::string failure;  // why reading stopped early
  bool once = false;            // never rewound once bytes went out
  bool resend_refused = false;  // curl wanted to send it again
  const std::function<void(std::uint64_t)>* on_progress = nullptr;

  FileBody() = default;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody() {
    if (fd >= 0 && owns_fd) ::close(fd);
  }
};

// POST and PATCH are not safe to repeat.
bool sent_at_most_once(const HttpRequest& r) { return r.method == "POST" || r.method == "PATCH"; }

std::optional<HttpError> open_body_file(const HttpRequest::FileRange& range,
                                        FileBody& body) {
  body.path = range.path.string();
  body.offset = range.offset;
  body.length = range.length;
  if (range.fd >= 0) {
    body.fd = range.fd;
    body.owns_fd = false;
  } else {
    // Non-blocking: a FIFO put in the file's place must not hang the open.
    body.fd = ::open(body.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  }
  if (body.fd < 0)
    return failure(HttpFailure::body_file,
                   "Couldn't open " + body.path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(body.fd, &st) != 0)
    return failure(HttpFailure::body_file,
                   "Couldn't read " + body.path + ": " + std::strerror(errno));
  if (!S_ISREG(st.st_mode))
    return failure(HttpFailure::body_file, body.path + " is not a file.");
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (range.offset > size || range.length > size - range.offset)
    return failure(HttpFailure::body_file,
                   body.path + " is shorter than the part to send.");
  return std::nullopt;
}

// Everything one transfer's callbacks touch.
struct Transfer {
  explicit Transfer(const HttpRequest& r) : request(r) {}
  const HttpRequest& request;
  HttpResponse response;
  std::uint64_t body_bytes = 0;
  std::uint64_t upload_reported = 0;
  bool head_delivered = false;
  bool error_body_cut = false;  // the kept error body reached its limit
  bool ended_at_head = false;   // a 2xx head arrived and stop_after_success_head was set
  std::optional<HttpError> stopped;  // why a callback ended the transfer
  char error_buffer[CURL_ERROR_SIZE] = {};
};

long parse_status(std::string_view status_line) {
  // "HTTP/1.1 200 OK", "HTTP/2 204"
  auto space = status_line.find(' ');
  if (space == std::string_view::npos) return 0;
  long code = 0;
  for (std::size_t i = space + 1; i < status_line.size() && i < space + 4; ++i) {
    char c = status_line[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

// At the blank line that ends a head: whether the transfer stops there.
bool ends_at_head(Transfer& t) {
  const long status = t.response.status;
  if (!t.request.stop_after_success_head || status < 200 || status > 299) return false;
  t.ended_at_head = true;
  return true;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  if (line.substr(0, 5) == "HTTP/") {
    t->response.headers.clear();
    t->response.status = parse_status(trim(line));
    return len;
  }
  if (trim(line).empty()) return ends_at_head(*t) ? 0 : len;
  if ((line[0] == ' ' || line[0] == '\t') && !t->response.headers.empty()) {
    std::string& value = t->response.headers.back().value;
    value += ' ';
    value += trim(line);
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->response.headers.push_back(
      HttpHeader{std::string(trim(line.substr(0, colon))),
                 std::string(trim(line.substr(colon + 1)))});
  return len;
}

// Runs a caller's callback; a thrown exception ends the transfer instead of
// unwinding through curl.
template <class F>
bool call_guarded(Transfer& t, const char* what, F&& f) {
  try {
    return f();
  } catch (const std::exception& e) {
    t.stopped = failure(HttpFailure::other, std::string(what) + " failed: " + e.what());
  } catch (...) {
    t.stopped = failure(HttpFailure::other, std::string(what) + " failed.");
  }
  return false;
}

bool deliver_head(Transfer& t) {
  if (t.head_delivered) return true;
  t.head_delivered = true;
  if (!t.request.on_head) return true;
  bool go_on = call_guarded(t, "The response handler",
                            [&] { return t.request.on_head(t.response); });
  if (!go_on && !t.stopped)
    t.stopped = failure(HttpFailure::aborted, "Stopped by the receiver.");
  return go_on;
}

size_t write_error() {
#ifdef CURL_WRITEFUNC_ERROR
  return CURL_WRITEFUNC_ERROR;
#else
  return 0;
#endif
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t len = size * count;
  if (!deliver_head(*t)) return write_error();
  const long status = t->response.status;
  const std::uint64_t cut = t->request.error_body_limit;
  if (!t->request.on_body && cut != 0 && (status < 200 || status > 299) &&
      t->body_bytes + len > cut) {
    t->response.body.append(data, static_cast<size_t>(cut - t->body_bytes));
    t->body_bytes = cut;
    t->error_body_cut = true;
    return write_error();
  }
  t->body_bytes += len;
  if (t->request.max_body != 0 && t->body_bytes > t->request.max_body) {
    t->stopped = failure(HttpFailure::aborted,
                         "The answer is longer than " +
                             std::to_string(t->request.max_body) + " bytes.");
    return write_error();
  }
  if (!t->request.on_body) {
    t->response.body.append(data, len);
    return len;
  }
  bool go_on = call_guarded(*t, "The body handler", [&] {
    return t->request.on_body(std::string_view(data, len));
  });
  if (!go_on) {
    if (!t->stopped) t->stopped = failure(HttpFailure::aborted, "Stopped by the receiver.");
    return write_error();
  }
  return len;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* f = static_cast<FileBody*>(user);
  const std::uint64_t left = f->length - f->sent;
  if (left == 0) return 0;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(size * count, left));
  ssize_t got;
  if (f->fd < 0) {
    std::memcpy(buffer, f->memory.data() + f->sent, want);
    got = static_cast<ssize_t>(want);
  } else {
    do {
      got = ::pread(f->fd, buffer, want, static_cast<off_t>(f->offset + f->sent));
    } while (got < 0 && errno == EINTR);
  }
  if (got < 0) {
    f->failure = "Couldn't read " + f->path + ": " + std::strerror(errno);
    return CURL_READFUNC_ABORT;
  }
  if (got == 0) {
    f->failure = f->path + " ended before all of it was sent.";
    return CURL_READFUNC_ABORT;
  }
  f->sent += static_cast<std::uint64_t>(got);
  if (f->on_progress && *f->on_progress) {
    try {
      (*f->on_progress)(f->sent);
    } catch (const std::exception& e) {
      f->failure = std::string("The progress handler failed: ") + e.what();
      return CURL_READFUNC_ABORT;
    }
  }
  return static_cast<size_t>(got);
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* f = static_cast<FileBody*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > f->length)
    return CURL_SEEKFUNC_FAIL;
  // curl rewinds to send the body again on a fresh connection when a kept
  // one died before the answer: the first copy may have been taken.
  if (f->once && static_cast<std::uint64_t>(offset) < f->sent) {
    f->resend_refused = true;
    return CURL_SEEKFUNC_FAIL;
  }
  f->sent = static_cast<std::uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request.on_upload_progress && ulnow > 0 &&
      static_cast<std::uint64_t>(ulnow) > t->upload_reported) {
    t->upload_reported = static_cast<std::uint64_t>(ulnow);
    bool ok = call_guarded(*t, "The progress handler", [&] {
      t->request.on_upload_progress(t->upload_reported);
      return true;
    });
    if (!ok) return 1;
  }
  return 0;
}

// Adds the request's extra CA file to the store curl has filled from the system.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto* path = static_cast<const std::filesystem::path*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (!store || X509_STORE_load_file(store, path->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

HttpFailure failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailure::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return HttpFailure::connect;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return HttpFailure::bad_request;
    default:
      return HttpFailure::other;
  }
}

// The easy and multi handles of one request, released in the right order.
class Handles {
 public:
  Handles() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  ~Handles() {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (multi_) curl_multi_cleanup(multi_);
    if (easy_) curl_easy_cleanup(easy_);
    if (headers_) curl_slist_free_all(headers_);
  }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;

  bool valid() const { return easy_ && multi_; }
  CURL* easy() const { return easy_; }
  CURLM* multi() const { return multi_; }

  bool add_header(const std::string& line) {
    curl_slist* next = curl_slist_append(headers_, line.c_str());
    if (!next) return false;
    headers_ = next;
    return true;
  }
  curl_slist* headers() const { return headers_; }

  bool start() {
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    return added_;
  }

 private:
  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  bool added_ = false;
};

std::optional<HttpError> configure(Handles& h, Transfer& t, FileBody* file) {
  const HttpRequest& r = t.request;
  CURL* e = h.easy();
  const char* protocols = r.https_only ? "https" : "http,https";
  const long connect_ms = static_cast<long>(r.connect_timeout.count());
  const long total_ms = static_cast<long>(r.total_timeout.count());

  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (r.extra_ca_file) {
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, &*r.extra_ca_file);
    if (curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca) != CURLE_OK)
      return failure(HttpFailure::bad_request, "This build cannot add a CA file.");
  }
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, open_close_on_exec_socket);
  // A connection, session or cached CA store made under other trust must not
  // serve a request that trusts an extra CA, nor the other way round.
  if (r.extra_ca_file) {
    curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  } else if (CURLSH* share = SharedCache::handle()) {
    curl_easy_setopt(e, CURLOPT_SHARE, share);
  }
  // Without body bytes curl re-sends with no rewind to refuse: such a request
  // that must go once never goes over a kept connection.
  if (sent_at_most_once(r) && !file && r.body.empty()) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  // OpenSSL's own variable for the trusted certificates, honoured as OpenSSL
  // programs do (used by the benchmarks' private service).
  if (const char* ca = std::getenv("SSL_CERT_FILE"); ca && *ca) curl_easy_setopt(e, CURLOPT_CAINFO, ca);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total_ms);
  if (r.low_speed_bytes > 0 && r.low_speed_time.count() > 0) {
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(r.low_speed_bytes));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(r.low_speed_time.count()));
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  // A proxy's "200 Connection established" is not the server's answer.
  if (r.stop_after_success_head) curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Streamed bodies are large: fewer, larger pieces.
  if (r.on_body) curl_easy_setopt(e, CURLOPT_BUFFERSIZE, STREAM_BUFFER_SIZE);
  if (r.on_upload_progress && !file) {
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }

  const bool has_body = file != nullptr || !r.body.empty();
  if (r.method == "HEAD" && !has_body) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (has_body || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    if (file) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(file->length));
      if (file->fd >= 0) curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(FILE_BODY_PIECE));
      file->on_progress = &r.on_upload_progress;
      curl_easy_setopt(e, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, file);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, file);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
    }
    if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  } else if (r.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  std::string range;
  if (r.range_from) {
    range = std::to_string(*r.range_from) + "-";
    curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());  // curl copies it
  }

  // Without this curl would label every body a form.
  const bool typed = std::any_of(r.headers.begin(), r.headers.end(), [](const HttpHeader& h) {
    return ascii_iequals(h.name, "Content-Type");
  });
  if (!typed && !h.add_header("Content-Type:")) return failure(HttpFailure::other, "Out of memory.");
  for (const HttpHeader& header : r.headers) {
    // "Name;" is curl's way to send a header with an empty value.
    std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!h.add_header(line)) return failure(HttpFailure::other, "Out of memory.");
  }
  if (h.headers()) curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers());
  return std::nullopt;
}

HttpError transfer_failure(CURLcode code, Transfer& t, const FileBody* file) {
  if (t.stopped) return *t.stopped;
  if (file && file->resend_refused)
    return failure(HttpFailure::other, "The connection closed before the answer came.");
  if (file && !file->failure.empty()) return failure(HttpFailure::body_file, file->failure);
  std::string text = t.error_buffer[0] ? std::string(t.error_buffer) : curl_easy_strerror(code);
  return failure(failure_kind(code), std::move(text));
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const HttpHeader& h : headers)
    if (ascii_iequals(h.name, name)) return h.value;
  return std::nullopt;
}

void CancelToken::cancel() {
  cancelled_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  for (void* multi : multis_) curl_multi_wakeup(static_cast<CURLM*>(multi));
}

void CancelToken::attach(void* multi) {
  std::lock_guard<std::mutex> lock(mutex_);
  multis_.push_back(multi);
}

void CancelToken::detach(void* multi) {
  std::lock_guard<std::mutex> lock(mutex_);
  multis_.erase(std::remove(multis_.begin(), multis_.end(), multi), multis_.end());
}

HttpClient::HttpClient() { init_curl_once(); }

HttpClient::HttpClient(std::string trusted_ca_pem) : trusted_ca_pem_(std::move(trusted_ca_pem)) {
  init_curl_once();
}

HttpClient::~HttpClient() = default;

HttpResult HttpClient::perform(const HttpRequest& request) {
  init_curl_once();
  CancelToken* token = request.cancel;
  if (token && token->cancelled()) return failure(HttpFailure::cancelled, "Cancelled.");
  if (auto bad = check_request(request)) return *bad;

  std::optional<FileBody> file;
  if (request.body_file) {
    file.emplace();
    if (auto bad = open_body_file(*request.body_file, *file)) return *bad;
    file->once = sent_at_most_once(request);
  } else if (!request.body.empty() && sent_at_most_once(request)) {
    // Streamed from memory so that a re-send has to ask (and is refused).
    file.emplace();
    file->memory = request.body;
    file->length = request.body.size();
    file->once = true;
  }

  Transfer transfer(request);
  Handles handles;
  if (!handles.valid()) return failure(HttpFailure::other, "Couldn't start a request.");
  mark_descriptors_close_on_exec();
  FileBody* body_file = file ? &*file : nullptr;
  if (auto bad = configure(handles, transfer, body_file)) return *bad;
  if (!trusted_ca_pem_.empty()) {
    curl_blob blob{trusted_ca_pem_.data(), trusted_ca_pem_.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(handles.easy(), CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(handles.easy(), CURLOPT_CAPATH, nullptr);
  }

  // Attached before the first look at the flag: a cancel() from now on either
  // is seen by that look or wakes the poll.
  struct Attachment {
    CancelToken* token;
    void* multi;
    ~Attachment() {
      if (token) token->detach(multi);
    }
  } attachment{token, handles.multi()};
  if (token) token->attach(handles.multi());
  if (!handles.start()) return failure(HttpFailure::other, "Couldn't start a request.");

  CURLcode code = CURLE_OK;
  for (;;) {
    if (token && token->cancelled()) return failure(HttpFailure::cancelled, "Cancelled.");
    int running = 0;
    CURLMcode mc = curl_multi_perform(handles.multi(), &running);
    mark_descriptors_close_on_exec();
    if (mc != CURLM_OK) return failure(HttpFailure::other, curl_multi_strerror(mc));
    if (running == 0) break;
    mc = curl_multi_poll(handles.multi(), nullptr, 0, POLL_MS, nullptr);
    if (mc != CURLM_OK) return failure(HttpFailure::other, curl_multi_strerror(mc));
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(handles.multi(), &queued)) {
    if (msg->msg == CURLMSG_DONE) code = msg->data.result;
  }
  if (code != CURLE_OK && !transfer.error_body_cut && !transfer.ended_at_head)
    return transfer_failure(code, transfer, body_file);

  long status = 0;
  curl_easy_getinfo(handles.easy(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 0) transfer.response.status = status;
  if (!deliver_head(transfer)) return *transfer.stopped;
  return std::move(transfer.response);
}

}  // namespace base

/*
 * Downloads one announced file through the service into an open file descriptor, resuming from the
 * bytes already kept with a Range request and retrying when the body breaks off. Download::run
 * loops over attempts. Each attempt installs on_head and on_body callbacks that share status,
 * acceptance and a stop outcome with the loop; the body callback writes to the descriptor and
 * reports progress to the job. Before each request the download is checked against the current
 * sign-in. Test hooks such as the writer, the clock, the stall time and the client come from one
 * process-wide ReceiveOptions, guarded by a mutex.
 */
#include "send/fetch.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/atomic_file.h"
#include "base/utf8.h"
#include "send/download_queue.h"
#include "send/file_names.h"
#include "send/jobs.h"
#include "service/service_request.h"
#include "service/sign_in_digest.h"

namespace sending {
namespace {

constexpr const char* BROKE_OFF = "The download broke off. Try again.";
constexpr const char* KEPT_BREAKING = "The download kept breaking off. Try again.";
constexpr const char* NOT_ANNOUNCED = "It wasn't the file that was announced.";
// Caps how much of a rejected answer's body is gathered for service::http_error_message.
constexpr std::size_t ERROR_BODY_LIMIT = 64 * 1024;

// set_receive_options replaces these whole, and receive_options returns a copy, so no caller holds
// the lock while using them.
std::mutex g_options_mutex;
ReceiveOptions g_options;

// A write that failed for lack of space may work once space is freed.
bool space_may_return(int err) { return err == ENOSPC || err == EDQUOT; }

// "bytes START-END/TOTAL" whose START is `offset`.
bool range_starts_at(const std::optional<std::string>& header, std::uint64_t offset) {
  // Accepts only a START with at least one digit followed by '-'. Example: "bytes 500-999/1000"
  // with offset 500 is true, and with offset 0 it is false. A START too long for 64 bits fails
  // instead of wrapping.
  if (!header) return false;
  std::string_view v = *header;
  if (v.substr(0, 6) != "bytes ") return false;
  v.remove_prefix(6);
  std::uint64_t start = 0;
  std::size_t digits = 0;
  while (digits < v.size() && v[digits] >= '0' && v[digits] <= '9') {
    if (start > (UINT64_MAX - 9) / 10) return false;
    start = start * 10 + static_cast<std::uint64_t>(v[digits] - '0');
    ++digits;
  }
  return digits > 0 && digits < v.size() && v[digits] == '-' && start == offset;
}

// A write may take fewer bytes than offered, so the loop goes on until the piece is empty. EINTR
// is retried, and any other error leaves errno in `err`. The opts.write hook stands in for
// ::write.
bool write_all(const ReceiveOptions& o, int fd, std::string_view piece, int& err) {
  while (!piece.empty()) {
    long n = o.write ? o.write(fd, piece.data(), piece.size())
                     : static_cast<long>(::write(fd, piece.data(), piece.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// No request went out for want of a sign-in.
bool signed_out(const base::Result<base::HttpResponse>& answer) {
  return !answer.ok() && answer.error() == service::SIGN_IN_FIRST;
}

// Carries the bytes received so far, so a later try can resume from them.
Outcome unreachable(std::uint64_t received) {
  Outcome o;
  o.unreachable = true;
  o.received = received;
  return o;
}

// The download time-out, the low-speed abort and the Range from `offset`.
void apply_limits(base::HttpRequest& r, std::uint64_t offset, const ReceiveOptions& o) {
  r.total_timeout = DOWNLOAD_REQUEST_TIMEOUT;
  r.low_speed_bytes = service::STALL_BYTES_PER_SECOND;
  r.low_speed_time = o.stall_time.value_or(service::STALL_TIME);
  r.max_body = 0;  // the announced size bounds the body
  // A fresh download sends no Range and so must be answered with 200.
  if (offset != 0) r.range_from = offset;
}

}  // namespace

void set_receive_options(ReceiveOptions o) {
  std::lock_guard<std::mutex> l(g_options_mutex);
  g_options = std::move(o);
}

ReceiveOptions receive_options() {
  std::lock_guard<std::mutex> l(g_options_mutex);
  return g_options;
}

Announced read_announced(const base::Json& a) {
  Announced out;
  const base::Json* file = nullptr;
  if (a.is_object()) {
    auto it = a.find("file");
    if (it != a.end() && it->is_object()) file = &*it;
  }
  std::string raw_name;
  if (file) {
    auto n = file->find("name");
    if (n != file->end() && n->is_string()) raw_name = n->get<std::string>();
    auto s = file->find("size");
    // A negative, fractional or missing size leaves `size` empty, and the body is then bounded
    // only by RECEIVE_SIZE_LIMIT.
    if (s != file->end() && s->is_number_unsigned()) out.size = s->get<std::uint64_t>();
    else if (s != file->end() && s->is_number_integer() && s->get<std::int64_t>() >= 0)
      out.size = static_cast<std::uint64_t>(s->get<std::int64_t>());
  }
  out.name = sanitize_file_name(base::trim_unicode(raw_name));
  if (a.is_object()) {
    auto t = a.find("transfer");
    if (t != a.end() && t->is_string()) out.transfer = std::string(base::trim_unicode(t->get_ref<const std::string&>()));
  }
  return out;
}

Outcome failed(std::string message, bool offer_retry) {
  Outcome o;
  o.message = std::move(message);
  o.offer_retry = offer_retry;
  return o;
}

std::string saved_failure(int err) { return "It couldn't be saved (" + base::os_error_text(err) + ")."; }

// A retry is offered only when the error was lack of space or quota.
Outcome write_failed(int err) { return failed(saved_failure(err), space_may_return(err)); }

std::chrono::steady_clock::time_point Download::now() const {
  return opts.now ? opts.now() : std::chrono::steady_clock::now();
}

Outcome Download::cancelled() {
  Outcome o;
  o.cancelled = true;
  return o;
}

Outcome Download::run(const RetryWait& wait) {
  const auto start = now();
  // `kept` bytes are already in the file, so the first request resumes after them.
  std::uint64_t received = kept;
  for (int attempt = 1;; ++attempt) {
    // Fixed for this attempt's Range and header check, while `received` moves on with each piece.
    const std::uint64_t offset = received;
    // What the callbacks learn of the current answer.
    long status = 0;
    bool head = false, accepted = false;
    std::string error_body;
    std::optional<Outcome> stop;

    auto edit = [&](base::HttpRequest& r) {
      apply_limits(r, offset, opts);
      r.cancel = token.get();
      r.on_head = [&](const base::HttpResponse& answer) {
        head = true;
        status = answer.status;
        error_body.clear();
        // A 200 is taken only for a fresh start, and a 206 only when its range begins exactly at
        // `offset`. A 200 to a resume would resend the file from byte zero on top of the kept
        // bytes, so it stops with BROKE_OFF. Any other status goes on, so that its body can be
        // gathered.
        accepted = (status == 200 && offset == 0) ||
                   (status == 206 && offset != 0 &&
                    range_starts_at(answer.header("Content-Range"), offset));
        if ((status == 200 || status == 206) && !accepted) {
          stop = failed(BROKE_OFF, true);
          return false;
        }
        return true;
      };
      r.on_body = [&](std::string_view piece) {
        if (!accepted) {
          if (error_body.size() < ERROR_BODY_LIMIT)
            error_body.append(piece.substr(0, ERROR_BODY_LIMIT - error_body.size()));
          return true;
        }
        // The limit counts from the first attempt, across all retries.
        if (now() - start > DOWNLOAD_TIME_LIMIT) {
          stop = failed("It took too long.", true);
          return false;
        }
        const std::uint64_t after = received + piece.size();
        // A body longer than announced means another file, so no retry is offered.
        if (after > RECEIVE_SIZE_LIMIT || (size && after > *size)) {
          stop = failed(NOT_ANNOUNCED, false);
          return false;
        }
        int err = 0;
        if (!write_all(opts, fd, piece, err)) {
          stop = write_failed(err);
          return false;
        }
        received = after;
        set_job_received(state, job, received);
        return true;
      };
    };

    // Read again on each attempt, so a sign-in that changed during a wait is seen before the next
    // request.
    const config::Config settings = state->config.copy();
    if (ended_for_another_sign_in(id, service::sign_in_digest(settings.refresh_token))) {
      Outcome o;
      o.other_sign_in = true;
      return o;
    }
    service::ApiRequest request;
    request.path = path;
    request.timeout = DOWNLOAD_REQUEST_TIMEOUT;
    auto answer = service::send_api_request_as(*state, settings, request, edit, opts.client);
    // Set by a callback that aborted the transfer, so it comes before the answer's own error.
    if (stop) return *stop;
    if (token->cancelled()) {
      Outcome o;
      o.cancelled = true;
      return o;
    }
    // No head means no answer arrived. Only a missing sign-in is retried here, waiting 2, 4, 6…
    // seconds. Example: attempt 1 waits 2 s, attempt 2 waits 4 s, up to DOWNLOAD_ATTEMPTS.
    if (!head) {
      if (!signed_out(answer)) return unreachable(received);
      if (attempt >= DOWNLOAD_ATTEMPTS) return failed(answer.error(), true);
      if (!wait(std::chrono::seconds(2 * attempt))) return cancelled();
      continue;
    }
    // A 5xx is treated like no answer, keeping `received` for a resume.
    if (!accepted && status >= 500) return unreachable(received);
    if (!accepted) {
      if (status == 404) return failed("It was deleted.", false);
      if (status == 410) return failed("It has expired: files are only kept for a while.", false);
      base::HttpResponse with_body;
      with_body.status = status;
      with_body.body = std::move(error_body);
      return failed(service::http_error_message(with_body), true);
    }
    // Done when the answer ended cleanly and matches the announced size, or when no size was
    // announced. Otherwise the body broke off, and the next attempt resumes at `received`.
    if (answer.ok() && (!size || received == *size)) break;
    if (attempt >= DOWNLOAD_ATTEMPTS) return failed(KEPT_BREAKING, true);
    if (!wait(std::chrono::seconds(2 * attempt))) return cancelled();
  }
  // The data must reach the disk before the outcome reports success.
  if (::fsync(fd) != 0) return write_failed(errno);
  Outcome o;
  o.ok = true;
  o.received = received;
  return o;
}

// Builds the same request that run sends, with the limits taken from the current options.
base::HttpRequest build_download_request(const std::string& path, std::uint64_t offset,
                                         const config::Config& settings) {
  service::ApiRequest request;
  request.path = path;
  request.timeout = DOWNLOAD_REQUEST_TIMEOUT;
  base::HttpRequest r = service::build_api_request(request, settings);
  apply_limits(r, offset, receive_options());
  return r;
}

}  // namespace sending

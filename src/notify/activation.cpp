/*
 * Carries out toast clicks. activation_button turns a click key into a button index, and
 * on_toast_activated sends the click to run_body_click or run_button; its result tells the caller
 * whether the toast should be cleared. A button with a toast command runs that command; otherwise
 * the button acts by its kind, opening a link, copying text or sending an HTTP request as a pool
 * task. run_http_action checks the method, URL scheme and headers before building the request, and
 * turns each failure into an error toast through show_action_error.
 */
#include "notify/activation.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "base/http_client.h"
#include "base/task_pool.h"
#include "notify/toasts.h"
#include "send/toast_commands.h"

namespace notify {
namespace {

// Every action error toast is shown under this one tag.
constexpr const char* ACTION_ERROR_TAG = "vantrel-action-error";
// Nothing of an answer's body is shown: a 2xx answer ends at its head, an
// error answer's body is read no further than this.
constexpr std::uint64_t ACTION_ERROR_BODY_LIMIT = 1024;

using base::ascii_istarts_with;
using base::ascii_upper;
using base::has_line_break_or_nul;

// Only http(s) requests with well-formed headers leave the program: a button
// from the service must not reach files or smuggle extra header lines.
bool is_sendable(const Action& button) {
  if (!ascii_istarts_with(button.url, "http://") &&
      !ascii_istarts_with(button.url, "https://"))
    return false;
  // A CR, LF or NUL in the URL could break the request line, so such URLs are refused outright.
  if (has_line_break_or_nul(button.url)) return false;
  // Header names must be HTTP tokens and values may not contain line breaks or NUL; a button
  // without headers passes this check.
  return std::all_of(button.headers.begin(), button.headers.end(), [](const auto& h) {
    return base::is_http_token(h.first) && !has_line_break_or_nul(h.second);
  });
}

// Codes not listed here fall back to a fixed placeholder, so 299 reads "299 <unknown status
// code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

// "404 Not Found": the code and its standard reason phrase.
std::string status_text(long status) {
  return std::to_string(status) + " " + std::string(reason_phrase(status));
}

void run_body_click(const ActivationContext& context) {
  // A toast command takes precedence over the click URL. A URL that is not openable, or a missing
  // opener, makes the click do nothing.
  if (context.click) {
    sending::run_toast_command(*context.click);
  } else if (context.click_url && is_openable_link(*context.click_url)) {
    if (auto opener = opener_part()) (void)opener->open_url(*context.click_url);
  }
}

void run_button(const Action& b) {
  if (b.command) {
    sending::run_toast_command(*b.command);
  } else if (b.action == "view") {
    if (!is_openable_link(b.url)) return;
    if (auto opener = opener_part()) (void)opener->open_url(b.url);
  } else if (b.action == "http") {
    // The button is copied into the task, so it outlives the context; the blocking request then
    // does not hold up the notification thread.
    base::TaskPool::shared().spawn([b] { run_http_action(b); });
  } else if (b.action == "copy") {
    auto copied = copy_text_to_clipboard(b.value);
    // A failed copy is reported in an error toast that carries the clipboard's own error text.
    if (!copied) show_action_error(b.label, copied.error());
  }
}

}  // namespace

std::optional<std::uint64_t> activation_button(std::string_view key) {
  // Traces: "a+12" reads as 12, "a7" as 7, while "a", "a+", "a-1", "b1" and "" give none.
  if (key.empty() || key[0] != 'a') return std::nullopt;
  std::string_view digits = key.substr(1);
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  constexpr auto max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // The check passes only while n*10+d still fits in 64 bits, because n ≤ (max-d)/10 exactly
    // when 10n+d ≤ max. So "a18446744073709551615" is accepted and "a18446744073709551616" gives
    // none.
    if (n > (max - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

bool on_toast_activated(const ActivationContext& context, bool button, std::uint64_t index) {
  // A body click always asks for the toast to be cleared.
  if (!button) {
    run_body_click(context);
    return true;
  }
  // An index past the buttons runs nothing and keeps the toast.
  if (index >= context.buttons.size()) return false;
  const Action& b = context.buttons[static_cast<std::size_t>(index)];
  run_button(b);
  return b.clear;
}

void run_http_action(const Action& button, std::chrono::milliseconds timeout) {
  // An empty method defaults to POST, and the method is upper-cased, so "get" is sent as "GET".
  std::string method = button.method.empty() ? "POST" : button.method;
  std::transform(method.begin(), method.end(), method.begin(), ascii_upper);
  if (!base::is_http_token(method)) return show_action_error(button.label, "unknown method");
  if (!is_sendable(button)) return show_action_error(button.label, "the request failed");

  base::HttpRequest request;
  request.method = method;
  request.url = button.url;
  request.connect_timeout = timeout;
  request.total_timeout = timeout;
  for (const auto& [name, value] : button.headers) request.headers.push_back({name, value});
  request.body = button.body;
  // Only the status is used, so reading stops at a 2xx head and an error body is capped at
  // ACTION_ERROR_BODY_LIMIT bytes.
  request.stop_after_success_head = true;
  request.error_body_limit = ACTION_ERROR_BODY_LIMIT;

  base::HttpClient client;
  base::HttpResult result = client.perform(request);
  // Transport failures map to three messages: timeout, connect, and everything else.
  if (!result) {
    switch (result.error().kind) {
      case base::HttpFailure::timeout: return show_action_error(button.label, "it timed out");
      case base::HttpFailure::connect: return show_action_error(button.label, "couldn't connect");
      default: return show_action_error(button.label, "the request failed");
    }
  }
  // Any status outside 200–299, 3xx included, counts as a failure. For example, 404 shows "the
  // server answered 404 Not Found".
  if (result->status < 200 || result->status > 299)
    show_action_error(button.label, "the server answered " + status_text(result->status));
}

void show_action_error(const std::string& label, const std::string& reason) {
  Toast t;
  t.tag = ACTION_ERROR_TAG;
  // The label is wrapped in curly quotes, for example “Open” didn't work.
  t.title = "\u201C" + label + "\u201D didn't work";
  t.body = reason;
  t.priority = 3;
  show_toast(std::move(t));
}

bool is_openable_link(std::string_view text) {
  return ascii_istarts_with(text, "https://") ||
         ascii_istarts_with(text, "http://") || ascii_istarts_with(text, "mailto:");
}

}  // namespace notify

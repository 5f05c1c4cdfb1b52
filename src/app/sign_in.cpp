/*
 * Signs in through the browser. browser_sign_in opens a loopback listener and sends the browser to
 * the service's sign-in page, with the listener's address as the redirect. It then serves requests
 * until handle_callback accepts one with both tokens, the deadline passes, or a stop closes the
 * listener. sign_in stores the tokens under the config lock, saves, and wakes the notify, send and
 * automations loops; sign_out empties them the same way.
 */
#include "app/sign_in.h"

#include <cctype>
#include <climits>
#include <optional>
#include <unistd.h>

#include "automations/automations.h"
#include "base/ascii.h"
#include "base/percent.h"
#include "base/utf8.h"
#include "config/config.h"
#include "service/service_url.h"
#include "service/token_refresh.h"

namespace app {
namespace {

constexpr std::string_view SIGNED_IN_PAGE =
    "<!doctype html><html><body style=\"font-family:system-ui,sans-serif;background:#131118;"
    "color:#f4f1f9;display:grid;place-content:center;height:100vh;margin:0;text-align:center\">"
    "<div><h2>Signed in to Vantrel</h2><p>You can close this window.</p></div></body></html>";

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// decode_value treats as no escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// For example, "a+b%20c" becomes "a b c", while "%zz" stays as it is. Decoded bytes can form
// invalid UTF-8, which is why the result goes through a lossy UTF-8 pass at the end.
std::string decode_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '+') {
      out += ' ';
    } else if (v[i] == '%' && i + 2 < v.size() && hex_value(v[i + 1]) >= 0 &&
               hex_value(v[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(v[i + 1]) * 16 + hex_value(v[i + 2]));
      i += 2;
    } else {
      out += v[i];
    }
  }
  return base::utf8_lossy(out);
}

// An http or https address with something after the scheme.
bool is_http_address(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (base::ascii_istarts_with(url, scheme) && url.size() > scheme.size()) return true;
  }
  return false;
}

std::string host_name() {
  // The buffer is zeroed and gethostname gets one byte less than its size, so the name always ends
  // in a zero byte; on failure the device name is sent empty.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return base::utf8_lossy(buf);
}

std::string sign_in_page_address(std::string_view api_url, std::string_view redirect,
                                 std::string_view host) {
  std::string out = service::join_api_path(api_url, "/auth/discord/start?redirect=");
  out += base::url_encode(redirect);
  out += "&device=desktop&device_name=";
  out += base::url_encode(host);
  return out;
}

// Builds a 400 plain-text reply that does not set done, so serving continues.
base::LoopbackReply refused(std::string body) {
  base::LoopbackReply r;
  r.status = 400;
  r.reason = "Bad Request";
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

// Only a GET of the callback path with both tokens ends the sign-in.
base::LoopbackReply handle_callback(const base::LoopbackRequest& request,
                                    std::optional<SignInTokens>& tokens) {
  std::string_view target = request.target;
  // Only the part before "?" must equal the callback path, so "/cb?x=1" matches and "/cb/" does
  // not.
  if (request.method != "GET" || target.substr(0, target.find('?')) != SIGN_IN_CALLBACK_PATH)
    return refused("Not a sign-in address");
  auto query = parse_query(target);
  auto access = query.find("access_token");
  auto refresh = query.find("refresh_token");
  if (access == query.end() || refresh == query.end())
    return refused("sign-in did not return tokens");
  // Tokens that service::usable_token rejects are refused, and `tokens` stays empty.
  if (!service::usable_token(access->second) || !service::usable_token(refresh->second))
    return refused("sign-in returned tokens that cannot be used");
  // The tokens are set before done is returned, so browser_sign_in finds them when serve ends with
  // done.
  tokens = SignInTokens{access->second, refresh->second};
  base::LoopbackReply r;
  r.body = std::string(SIGNED_IN_PAGE);
  r.done = true;
  return r;
}

}  // namespace

std::map<std::string, std::string> parse_query(std::string_view path) {
  std::map<std::string, std::string> map;
  std::string text = base::utf8_lossy(path);
  std::string_view rest = text;
  auto q = rest.find('?');
  if (q == std::string_view::npos) return map;
  rest = rest.substr(q + 1);
  // Anything after a second "?" is ignored. For example, "/cb?a=1&b&c=x%20y" gives {a: "1", c: "x
  // y"}, and "b" is skipped because it has no "=".
  rest = rest.substr(0, rest.find('?'));
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    if (eq != std::string_view::npos)
      map[std::string(piece.substr(0, eq))] = decode_value(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return map;
}

base::Result<SignInTokens> browser_sign_in(const std::string& api_url, platform::Opener& opener,
                                           const SignInOptions& options) {
  if (!is_http_address(api_url)) return base::error("api_url must be an http or https address");
  auto listener = base::LoopbackListener::open(options.listener);
  if (!listener) return base::error(listener.error());
  // The redirect names the port the listener actually got, followed by the callback path.
  std::string redirect = "http://127.0.0.1:" + std::to_string((*listener)->port()) +
                         std::string(SIGN_IN_CALLBACK_PATH);
  auto opened = opener.open_url(sign_in_page_address(api_url, redirect, host_name()));
  if (!opened) return base::error("couldn't open browser: " + opened.error());

  std::optional<SignInTokens> tokens;
  // A stop request closes the listener, so serve ends with closed and the result is "sign-in
  // cancelled"; the callback is removed when this scope ends.
  std::stop_callback on_stop(options.stop, [&] { (*listener)->close(); });
  auto end = (*listener)->serve(
      [&](const base::LoopbackRequest& r) { return handle_callback(r, tokens); },
      std::chrono::steady_clock::now() + options.limit);
  if (!end) return base::error(end.error());
  switch (*end) {
    case base::ServeEnd::done:
      return std::move(*tokens);
    case base::ServeEnd::timed_out:
      return base::error("sign-in timed out");
    case base::ServeEnd::closed:
      break;
  }
  return base::error("sign-in cancelled");
}

base::Status sign_in(const state::AppHandle& app, state::StatePtr state) {
  return sign_in(app, std::move(state), SignInOptions{});
}

base::Status sign_in(const state::AppHandle& app, state::StatePtr state, const SignInOptions& options) {
  // The config lock is released at the end of this statement, before the long browser wait.
  std::string api_url = state->config.lock()->api_url;
  if (!app.platform || !app.platform->opener)
    return base::error("couldn't open browser: no browser is available");
  auto tokens = browser_sign_in(api_url, *app.platform->opener, options);
  if (!tokens) return base::error(tokens.error());
  // Answers given under the sign-in being replaced are reported under it first.
  automations::let_answered_reports_out(state, automations::SIGN_OUT_REPORT_WAIT);
  base::Status saved;
  {
    auto c = state->config.lock();
    c->access_token = tokens->access_token;
    c->refresh_token = tokens->refresh_token;
    // The notification cursor is emptied along with the tokens it belonged to.
    c->notify_cursor.clear();
    saved = config::save_config(*c);
  }
  // The sign-in change is ended whether or not the save worked.
  automations::end_sign_in_change(state);
  // The loops are woken only when the save succeeded.
  if (!saved) return saved;
  state->notify_wake.notify();
  state->send_wake.notify();
  state->automations_wake.notify();
  return base::Status::success();
}

base::Status sign_out(state::StatePtr state) {
  automations::let_answered_reports_out(state, automations::SIGN_OUT_REPORT_WAIT);
  base::Status saved;
  {
    auto c = state->config.lock();
    c->access_token.clear();
    c->refresh_token.clear();
    c->notify_cursor.clear();
    // Woken while the lock is held: a loop that reads the settings waits for it
    // and so sees the emptied tokens.
    state->notify_wake.notify();
    state->send_wake.notify();
    state->automations_wake.notify();
    saved = config::save_config(*c);
  }
  // Signed out in memory even when the save failed: the questions end.
  automations::end_sign_in_change(state);
  return saved;
}

}  // namespace app

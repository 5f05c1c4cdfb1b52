/*
 * Builds the JSON bodies of the small sends (text or link, clipboard, ring start and stop), posts
 * each to "/transfers" with call_api under a 30-second time-out, and turns the outcome into a
 * success text or the failure text. The *_task functions report that result through
 * show_send_result, and the spawn_* functions run those tasks on the shared task pool.
 */
#include "send/transfers.h"

#include "base/task_pool.h"
#include "base/utf8.h"
#include "notify/notify.h"
#include "send/devices.h"
#include "send/send.h"
#include "send/send_app.h"
#include "service/service_request.h"

namespace sending {
namespace {

constexpr std::chrono::milliseconds TRANSFER_TIMEOUT{30000};

// White space is judged per Unicode scalar decoded from the UTF-8, not per byte.
bool has_white_space(std::string_view text) {
  for (char32_t c : base::utf8_to_scalars(text))
    if (base::is_unicode_white_space(c)) return true;
  return false;
}

bool is_link(std::string_view text) {
  bool scheme = text.rfind("https://", 0) == 0 || text.rfind("http://", 0) == 0;
  return scheme && !has_white_space(text);
}

base::Json addressed(const std::string& kind, const std::string& to) {
  return base::Json{{"kind", kind}, {"to", base::Json::array({to})}};
}

}  // namespace

std::string device_label(const state::StatePtr& state, const std::string& to, bool web_as_browser) {
  auto device = find_device(state, to);
  if (!device) return "your device";
  if (web_as_browser && device->kind == "web") return "your browser";
  return device->name;
}

base::Json text_payload(const std::string& text, const std::string& to) {
  std::string trimmed(base::trim_unicode(text));
  if (is_link(trimmed)) {
    base::Json body = addressed("link", to);
    body["url"] = trimmed;
    return body;
  }
  base::Json body = addressed("text", to);
  body["text"] = trimmed;
  return body;
}

base::Result<base::Json> post_transfer(const state::StatePtr& state, const base::Json& body) {
  service::ApiRequest request{
      "POST", "/transfers",
      body.dump(-1, ' ', false, base::Json::error_handler_t::replace), TRANSFER_TIMEOUT};
  auto answer = service::call_api(*state, request);
  if (!answer) return base::error(answer.error());
  auto parsed = base::parse_json_strict(answer->body);
  // A 2xx answer whose body is not strict JSON still counts as sent, with a null value.
  return parsed ? std::move(*parsed) : base::Json(nullptr);
}

base::Result<std::string> send_text(const state::StatePtr& state, const std::string& to,
                                    const std::string& text) {
  // Text of only white space is refused before any device lookup or request.
  if (base::trim_unicode(text).empty()) return base::error("Type something to send first.");
  std::string label = device_label(state, to, true);
  auto sent = post_transfer(state, text_payload(text, to));
  if (!sent) return base::error(sent.error());
  return "Sent to " + label;
}

base::Result<std::string> send_clipboard(const state::StatePtr& state, const std::string& to) {
  auto read = notify::read_clipboard_text();
  // A failed clipboard read is treated as empty text and gets the same empty-clipboard message.
  std::string text = read ? std::move(*read) : std::string();
  if (base::trim_unicode(text).empty()) return base::error("Your clipboard is empty (or isn't text).");
  // Longer clipboard text is cut to its first CLIPBOARD_MAX_CHARS characters instead of being
  // refused.
  std::string kept(base::utf8_prefix(text, CLIPBOARD_MAX_CHARS));
  std::string label = device_label(state, to, true);
  base::Json body = addressed("clipboard", to);
  body["text"] = std::move(kept);
  auto sent = post_transfer(state, body);
  if (!sent) return base::error(sent.error());
  return "Sent your clipboard to " + label;
}

base::Result<std::string> send_clipboard_to(const state::StatePtr& state, const std::string& to) {
  return send_clipboard(state, to);
}

base::Result<std::string> send_ring(const state::StatePtr& state, const std::string& to, bool stop) {
  // Ring texts keep a web device's own name, since web_as_browser is false here.
  std::string label = device_label(state, to, false);
  auto sent = post_transfer(state, addressed(stop ? "ring_stop" : "ring", to));
  if (!sent) return base::error(sent.error());
  return (stop ? "Stopped ringing " : "Ringing ") + label;
}

base::Result<std::string> ring_device(const state::StatePtr& state, const std::string& to, bool stop) {
  return send_ring(state, to, stop);
}

base::Status send_refresh(const state::StatePtr& state) {
  // The fetched list is not used here; only whether fetching it failed matters.
  auto list = fetch_devices(state);
  if (!list) return base::error(list.error());
  return base::Status::success();
}

void send_clipboard_task(const state::StatePtr& state, const std::string& to) {
  auto sent = send_clipboard(state, to);
  if (sent)
    show_send_result(*sent, "", true);
  else
    show_send_result("Couldn't send your clipboard", sent.error(), false);
}

void ring_task(const state::StatePtr& state, const std::string& to) {
  auto sent = send_ring(state, to, false);
  if (sent)
    show_send_result(*sent, "Stop it from that device, or here in the window.", true);
  else
    show_send_result("Couldn't ring it", sent.error(), false);
}

void spawn_clipboard_task(const state::StatePtr& state, const std::string& to) {
  // The lambda copies the state pointer and the id, since the task may run after the caller's
  // references are gone.
  base::TaskPool::shared().spawn([state, to] { send_clipboard_task(state, to); });
}

void spawn_ring_task(const state::StatePtr& state, const std::string& to) {
  base::TaskPool::shared().spawn([state, to] { ring_task(state, to); });
}

}  // namespace sending

/*
 * Reads the fields of a send announcement and acts on it by its kind. Ring kinds start or stop the
 * ring; clipboard, link and text items go into the received list and get a toast; files are handed
 * to start_receive_file. handle_send_event reads the id, age, sender, title and time once and
 * passes them to the handler for each kind. An announcement without a usable id is dropped,
 * whatever its kind. The received list lives in the shared state under its lock, newest first, and
 * add_received trims it to RECEIVED_LIMIT.
 */
#include "send/received.h"

#include <chrono>
#include <limits>

#include "base/utf8.h"
#include "notify/notify.h"
#include "send/receive.h"
#include "send/ring.h"
#include "send/save_folder.h"
#include "send/send.h"
#include "send/send_app.h"

namespace sending {
namespace {

using notify::ToastCommand;

// Returns null when the value is not an object or lacks the key, so every reader below treats a
// malformed event as a missing field.
const base::Json* member(const base::Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const base::Json& object, const char* key) {
  const base::Json* v = member(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> int64_member(const base::Json& object, const char* key) {
  const base::Json* v = member(object, key);
  if (!v) return std::nullopt;
  // Unsigned JSON numbers are accepted only up to INT64_MAX. Larger ones, floats and non-numbers
  // give none.
  if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::string trimmed(const std::string& s) { return std::string(base::trim_unicode(s)); }

ToastCommand command(ToastCommand::Kind kind, std::string text = {}) {
  ToastCommand c;
  c.kind = kind;
  c.text = std::move(text);
  return c;
}

ReceivedItem item_of(const std::string& id, const std::string& kind, const std::string& from,
                     const std::string& title, std::int64_t time) {
  ReceivedItem item;
  item.id = id;
  item.kind = kind;
  item.from = from;
  item.title = title;
  item.time = time;
  return item;
}

void receive_clipboard(const state::StatePtr& state, const base::Json& event, ReceivedItem item,
                       std::int64_t age) {
  auto text = string_member(event, "text");
  // An empty or missing text adds nothing to the list and shows no toast.
  if (!text || text->empty()) return;
  item.text = *text;
  add_received(state, item);
  notify::Toast toast;
  toast.tag = item.id;
  toast.title = "Clipboard from " + item.from;
  // The text is copied straight to the clipboard only when it is fresh (age at most
  // CLIPBOARD_MAX_AGE) and the copy succeeds. Otherwise the toast carries a longer preview, a Copy
  // button and a higher priority value.
  if (age <= CLIPBOARD_MAX_AGE && notify::copy_text_to_clipboard(*text).ok()) {
    toast.body = "Copied: " + preview_text(*text, 200);
    toast.priority = 2;
  } else {
    toast.body = preview_text(*text, 600);
    toast.buttons.push_back(notify::command_button("Copy", command(ToastCommand::Kind::CopyText, *text)));
    toast.priority = 3;
  }
  notify::show_toast(std::move(toast));
}

bool open_fresh_link(const state::StatePtr& state, const std::string& url, std::int64_t age) {
  const bool open_links = state->config.lock()->open_links;
  // Returns false whenever the link is not opened here, and receive_link then shows its toast
  // instead. That happens when links are turned off in config, the link is older than
  // LINK_MAX_AGE, the platform has no opener, or open_url fails.
  if (!open_links || age > LINK_MAX_AGE) return false;
  const SendApp* cell = send_app();
  if (!cell || !cell->app.platform || !cell->app.platform->opener) return false;
  return cell->app.platform->opener->open_url(url).ok();
}

void receive_link(const state::StatePtr& state, const base::Json& event, ReceivedItem item,
                  std::int64_t age) {
  auto raw = string_member(event, "url");
  if (!raw) return;
  std::string url = trimmed(*raw);
  if (url.empty() || !is_web_address(url)) return;
  item.url = url;
  // The link is listed even when it is opened at once.
  add_received(state, item);
  if (open_fresh_link(state, url, age)) return;
  notify::Toast toast;
  toast.tag = item.id;
  toast.title = "Link from " + item.from;
  toast.body = item.title.empty() ? url : item.title + "\n" + url;
  toast.buttons.push_back(notify::command_button("Open", command(ToastCommand::Kind::OpenUrl, url)));
  toast.buttons.push_back(notify::command_button("Copy", command(ToastCommand::Kind::CopyText, url)));
  toast.click = command(ToastCommand::Kind::OpenUrl, url);
  toast.priority = 4;
  notify::show_toast(std::move(toast));
}

void receive_text(const state::StatePtr& state, const base::Json& event, ReceivedItem item) {
  auto raw = string_member(event, "text");
  if (!raw) return;
  std::string text = trimmed(*raw);
  if (text.empty()) return;
  item.text = text;
  add_received(state, item);
  notify::Toast toast;
  toast.tag = item.id;
  toast.title = item.title.empty() ? "Text from " + item.from
                                   : item.title + " (from " + item.from + ")";
  toast.body = preview_text(text, 600);
  toast.buttons.push_back(notify::command_button("Copy", command(ToastCommand::Kind::CopyText, text)));
  toast.click = command(ToastCommand::Kind::ShowWindow);
  toast.priority = 4;
  notify::show_toast(std::move(toast));
}

}  // namespace

std::optional<std::string> announcement_id(const base::Json& event) {
  const base::Json* id = member(event, "id");
  if (!id) return std::nullopt;
  if (id->is_string()) {
    auto s = id->get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  // A numeric id is kept as its JSON text, so 42 becomes "42".
  if (id->is_number()) return id->dump();
  return std::nullopt;
}

std::int64_t announcement_age(const base::Json& event) {
  return int64_member(event, "age").value_or(0);
}

std::string sender_label(const base::Json& event) {
  const base::Json* from = member(event, "from");
  if (from && from->is_object()) {
    auto kind = string_member(*from, "kind");
    // The web and api kinds take precedence over any name. A name that trims to empty falls
    // through to "another device".
    if (kind == "web") return "your browser";
    if (kind == "api") return "a script";
    auto name = string_member(*from, "name");
    if (name && !base::trim_unicode(*name).empty()) return *name;
  }
  return "another device";
}

std::string announcement_title(const base::Json& event) {
  auto title = string_member(event, "title");
  return title ? trimmed(*title) : std::string();
}

std::int64_t announcement_time(const base::Json& event) {
  if (auto t = int64_member(event, "time")) return *t;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // A clock before the epoch is clamped to 0.
  return now < 0 ? 0 : static_cast<std::int64_t>(now);
}

std::string preview_text(const std::string& text, std::size_t max) {
  if (base::utf8_length(text) <= max) return text;
  return std::string(base::utf8_prefix(text, max)) + "\u2026";
}

void add_received(const state::StatePtr& state, ReceivedItem item) {
  auto received = state->received.lock();
  // Dropping any old item with the same id first keeps ids unique. The new item goes to the front,
  // and the oldest items fall off past RECEIVED_LIMIT.
  std::erase_if(*received, [&](const ReceivedItem& r) { return r.id == item.id; });
  received->push_front(std::move(item));
  while (received->size() > RECEIVED_LIMIT) received->pop_back();
}

void remove_received_from(state::AppState& state, const std::string& id) {
  auto received = state.received.lock();
  // File items stay in place; only items of other kinds with this id are removed.
  std::erase_if(*received, [&](const ReceivedItem& r) { return r.id == id && r.kind != "file"; });
}

void remove_received(const std::string& id) {
  // Does nothing when send_app() gives no cell.
  if (const SendApp* cell = send_app()) remove_received_from(*cell->state, id);
}

ReceivedItem file_item(const std::string& id, const base::Json& event) {
  return item_of(id, "file", sender_label(event), announcement_title(event), announcement_time(event));
}

void handle_send_event(const state::StatePtr& state, base::Json event) {
  auto id = announcement_id(event);
  if (!id) return;
  const std::int64_t age = announcement_age(event);
  const std::string from = sender_label(event);
  const std::string title = announcement_title(event);
  const std::int64_t time = announcement_time(event);
  const std::string kind = string_member(event, "kind").value_or("");

  // A ring is acted on only when its age is at most RING_MAX_AGE. A ring_stop stops whatever is
  // ringing, and unknown kinds are ignored.
  if (kind == "ring") {
    if (age <= RING_MAX_AGE) start_ringing(from);
  } else if (kind == "ring_stop") {
    stop_ring();
  } else if (kind == "clipboard") {
    receive_clipboard(state, event, item_of(*id, "clipboard", from, title, time), age);
  } else if (kind == "link") {
    receive_link(state, event, item_of(*id, "link", from, title, time), age);
  } else if (kind == "text") {
    receive_text(state, event, item_of(*id, "text", from, title, time));
  } else if (kind == "file") {
    ReceivedItem item = file_item(*id, event);
    // The event is moved here, because it is the announcement the download keeps.
    start_receive_file(std::move(item), std::move(event), state);
  }
}

}  // namespace sending
